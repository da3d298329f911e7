#include "Runtime/ChannelError.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <system_error>

using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using JumpTarget = EmbeddedSSHTransport::JumpTarget;

namespace {

TEST(EmbeddedSSHTransportJump, ParsesUserHostAndPort)
{
    struct Case {
        const char* text;
        JumpTarget expected;
    };
    const Case cases[] = {
        {"hop@bastion:2200", {"hop", "bastion", 2200}},
        {"bastion", {"me", "bastion", 22}},
        {"a@b@bastion", {"a@b", "bastion", 22}},
        {"bastion:", {"me", "bastion:", 22}},
        {"bastion:ssh", {"me", "bastion:ssh", 22}},
        {" \thop@bastion:2200\t ", {"hop", "bastion", 2200}},
        {"@bastion", {"", "bastion", 22}},
        {"[::1]:2222", {"me", "[::1]", 2222}},
        {"bastion: 22", {"me", "bastion: 22", 22}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSSHTransport::parseJump(QString::fromUtf8(c.text), "me"), c.expected) << c.text;
}

TEST(EmbeddedSSHTransportJump, JumpHostGetsDefaultKeysAndNoStoredPassword)
{
    EmbeddedTransportConfig target;
    target.host = "db.internal";
    target.port = 2022;
    target.user = "ops";
    target.auth = tavik::AuthMethod::keyFile;
    target.identityFile = "~/.ssh/db_key";
    target.passwordSourceID = QUuid::createUuid();
    target.skipsHostKeyCheck = true;
    target.jumpHost = "hop@bastion:2200";

    const auto jump = EmbeddedSSHTransport::jumpConfig(target);
    EXPECT_EQ(jump.host, "bastion");
    EXPECT_EQ(jump.port, 2200);
    EXPECT_EQ(jump.user, "hop");
    EXPECT_EQ(jump.auth, tavik::AuthMethod::automatic);
    EXPECT_FALSE(jump.identityFile.has_value());
    EXPECT_FALSE(jump.jumpHost.has_value());
    EXPECT_FALSE(jump.passwordSourceID.has_value());
    EXPECT_TRUE(jump.skipsHostKeyCheck);
}

TEST(EmbeddedSSHTransportReason, SentencesForNetworkFailures)
{
    using Kind = runtime::ChannelError::Kind;
    const QString timeout =
        "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지, 주소·포트가 맞는지 확인하십시오";
    const QString silent = "서버가 응답하지 않습니다 — 주소·포트가 맞는지, 방화벽이 막지 않는지 확인하십시오";
    const QString failed =
        "연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오";
    const QString refused = "연결이 거부되었습니다 — 그 포트에서 SSH가 실행 중인지 확인하십시오";
    const QString unreachable = "서버에 닿지 못했습니다 — 네트워크와 주소를 확인하십시오";
    const QString timedOut =
        "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지 확인하십시오";
    auto sys = [](int code) {
        return std::make_exception_ptr(std::system_error(code, std::system_category()));
    };

    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"connect time-out", std::make_exception_ptr(runtime::ChannelError(Kind::connectTimeout)), timeout},
        {"closed channel", std::make_exception_ptr(runtime::ChannelError(Kind::ioOnClosedChannel)), silent},
        {"already closed", std::make_exception_ptr(runtime::ChannelError(Kind::alreadyClosed)), silent},
        {"output closed", std::make_exception_ptr(runtime::ChannelError(Kind::outputClosed)), silent},
        {"input closed", std::make_exception_ptr(runtime::ChannelError(Kind::inputClosed)), silent},
        {"end of file", std::make_exception_ptr(runtime::ChannelError(Kind::eof)), silent},
        {"other channel error", std::make_exception_ptr(runtime::ChannelError(Kind::operationUnsupported)),
         failed},
        {"refused", sys(ECONNREFUSED), refused},
        {"host unreachable", sys(EHOSTUNREACH), unreachable},
        {"network unreachable", sys(ENETUNREACH), unreachable},
        {"timed out", sys(ETIMEDOUT), timedOut},
        {"reset", sys(ECONNRESET), failed},
        {"name not found", std::make_exception_ptr(std::system_error(asio::error::host_not_found)), failed},
        {"other error", std::make_exception_ptr(std::runtime_error("protocol violation")), std::nullopt},
        {"transport error",
         std::make_exception_ptr(tavik::EmbeddedTransportError::unknownHost("alpha", "SHA256:x")),
         std::nullopt},
        {"no error", nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSSHTransport::connectionReason(c.error), c.expected) << c.name;
}

TEST(EmbeddedTransportErrorText, Sentences)
{
    using tavik::EmbeddedTransportError;
    struct Case {
        EmbeddedTransportError error;
        const char* expected;
    };
    const Case cases[] = {
        {EmbeddedTransportError::encryptedKey("~/.ssh/id_ed25519"),
         "패스워드가 걸린 키는 아직 열지 못합니다: ~/.ssh/id_ed25519"},
        {EmbeddedTransportError::unknownHost("alpha%1", "SHA256:abc"),
         "처음 보는 서버입니다: alpha%1 — 호스트 키 지문 SHA256:abc"},
        {EmbeddedTransportError::hostKeyChanged("alpha", "SHA256:abc"),
         "서버의 호스트 키가 바뀌었습니다: alpha — 새 지문 SHA256:abc"},
        {EmbeddedTransportError::revokedHostKey("alpha", "SHA256:abc"),
         "폐기된 호스트 키입니다: alpha — 지문 SHA256:abc"},
        {EmbeddedTransportError::connectionFailed("alpha", 2222, "이유"),
         "alpha:2222 에 연결할 수 없습니다 — 이유"},
        {EmbeddedTransportError::noCredentials(), "쓸 수 있는 키나 패스워드가 없습니다."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.expected));
        EXPECT_STREQ(c.error.what(), c.expected);
    }
}

} // namespace
