/*
 * Tests the transport that carries commands, folder listings and file transfers over one SSH
 * connection, and the Korean sentences its errors turn into. The plain tests call stateless
 * functions with tables of cases. The fixture tests give the transport a connect callback that,
 * for each attempt, hands out a scripted fake connection, fails, or leaves the attempt pending.
 * That callback reads the fixture's fields when an attempt starts, so a test sets them before the
 * first operation, and sets the configuration before the transport is made. Fakes answer on the
 * fixture's event loop while the test waits for results on its own thread.
 */
#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/SFTPError.h"
#include "RendoSSH/RendoSSHEncryptablePayload.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "Runtime/ChannelError.h"
#include "Tavik/Embedded/EmbeddedSSHConnection.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/ErrorDescription.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/QuestionOwner.h"

#include "Support/AwaitFuture.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <asio/error.hpp>
#include <cerrno>
#include <system_error>

using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
namespace tt = tavik::test;
using JumpTarget = EmbeddedSSHTransport::JumpTarget;

namespace {

// The second argument is the user to fall back on when the text names none, and 22 is the port
// when none can be read. The result is compared as a whole, so a wrong split shows up in whichever
// field it lands in.
TEST(EmbeddedSSHTransportJump, ParsesUserHostAndPort)
{
    struct Case {
        const char* text;
        JumpTarget expected;
    };
    // The last @ ends the user, so "a@b@bastion" gives user "a@b". A colon counts as a port
    // separator when a plain number follows: "bastion:", "bastion:ssh" and "bastion: 22" stay
    // whole as host names with port 22. "@bastion" has an empty user, which is kept and not
    // replaced by "me". Brackets stay on an IPv6 host, and blanks are trimmed at the ends alone.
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

// Each hop is another machine with its own rule: the target's stored password and its leave to skip
// the host-key check never reach a hop (a target set not to check once skipped the bastion's check).
TEST(EmbeddedSSHTransportJump, EachHopKeepsItsOwnKeysAndHostKeyRule)
{
    // The target carries a value in each field that must not leak into a hop: a key file, a
    // password source and the leave to skip the host-key check. Each is asserted absent or false
    // on the hop below.
    EmbeddedTransportConfig target;
    target.host = "db.internal";
    target.port = 2022;
    target.user = "ops";
    target.auth = tavik::AuthMethod::keyFile;
    target.identityFile = "~/.ssh/db_key";
    target.passwordSourceID = QUuid::createUuid();
    target.skipsHostKeyCheck = true;
    target.jumpHost = "hop@bastion:2200";

    // With no resolved hops, the text in jumpHost is parsed into a single configuration. The hop
    // starts with automatic authentication and no key of its own, although the target uses a key
    // file.
    const auto text = EmbeddedSSHTransport::jumpConfigs(target);
    ASSERT_EQ(text.size(), 1u);
    const auto& jump = text[0];
    EXPECT_EQ(jump.host, "bastion");
    EXPECT_EQ(jump.port, 2200);
    EXPECT_EQ(jump.user, "hop");
    EXPECT_EQ(jump.auth, tavik::AuthMethod::automatic);
    EXPECT_FALSE(jump.identityFile.has_value());
    EXPECT_FALSE(jump.jumpHost.has_value());
    EXPECT_FALSE(jump.passwordSourceID.has_value());
    EXPECT_FALSE(jump.skipsHostKeyCheck) << "the target's skip is not the hop's";

    // Resolved hops, first dialled first, each with its own keys and rule.
    target.jumps = {tavik::JumpHop{"gw.example", 22, "gwuser", {}, false, {}, true},
                    tavik::JumpHop{"bastion.example", 2223, "b", {"/k/b1", "/k/b2"}, true, {}, true}};
    // The text in jumpHost is still set here, yet the chain has two entries and not three:
    // resolved hops replace the text and do not add to it.
    const auto chain = EmbeddedSSHTransport::jumpConfigs(target);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].host, "gw.example");
    EXPECT_EQ(chain[0].user, "gwuser");
    EXPECT_FALSE(chain[0].skipsHostKeyCheck);
    EXPECT_FALSE(chain[0].identityFile.has_value());
    EXPECT_EQ(chain[1].port, 2223);
    // A hop's list of keys is split: the first path becomes identityFile and the rest go to
    // moreIdentityFiles, so {"/k/b1", "/k/b2"} gives "/k/b1" and {"/k/b2"}. The first hop has an
    // empty list and so no identityFile.
    EXPECT_EQ(chain[1].identityFile, "/k/b1");
    EXPECT_EQ(chain[1].moreIdentityFiles, QStringList{"/k/b2"});
    EXPECT_TRUE(chain[1].skipsHostKeyCheck);
    // A hop's configuration holds no chain of its own. The order of dialling is kept by the list
    // that jumpConfigs returns.
    EXPECT_TRUE(chain[1].jumps.empty());
}

// connectionReason returns just the reason, without host or port, and nothing at all for an error
// that is not a network failure. The caller that knows the target puts its address in front, as
// the tests of failed attempts further down show.
TEST(EmbeddedSSHTransportReason, SentencesForNetworkFailures)
{
    using Kind = runtime::ChannelError::Kind;
    // This sentence and the one for ETIMEDOUT differ: the connect time-out of the channel also
    // asks the user to check address and port. The two have to stay separate constants.
    const QString timeout =
        "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지, 주소·포트가 맞는지 확인하십시오";
    const QString silent = "서버가 응답하지 않습니다 — 주소·포트가 맞는지, 방화벽이 막지 않는지 확인하십시오";
    const QString failed =
        "연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오";
    const QString refused = "연결이 거부되었습니다 — 그 포트에서 SSH가 실행 중인지 확인하십시오";
    const QString unreachable = "서버에 닿지 못했습니다 — 네트워크와 주소를 확인하십시오";
    const QString timedOut =
        "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지 확인하십시오";
    const QString unknownName = "서버 이름을 찾지 못했습니다 — 주소가 맞는지 확인하십시오";
    // Wraps an errno value the way a failed socket call reports it, as a system_error in the
    // system category.
    auto sys = [](int code) {
        return std::make_exception_ptr(std::system_error(code, std::system_category()));
    };

    struct Case {
        const char* name;
        std::exception_ptr error;
        // No value means that the error has no network reason, so its own text has to be used.
        // That holds for a null exception pointer too, which must not be rethrown.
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
        // A name that does not resolve is said to be one.
        {"name not found", std::make_exception_ptr(std::system_error(asio::error::host_not_found)),
         unknownName},
        {"name not found for now",
         std::make_exception_ptr(std::system_error(asio::error::host_not_found_try_again)), unknownName},
        {"name without an address",
         std::make_exception_ptr(std::system_error(asio::error::service_not_found)), unknownName},
        {"other error", std::make_exception_ptr(std::runtime_error("protocol violation")), std::nullopt},
        {"transport error",
         std::make_exception_ptr(tavik::EmbeddedTransportError::unknownHost("alpha", "SHA256:x")),
         std::nullopt},
        {"no error", nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSSHTransport::connectionReason(c.error), c.expected) << c.name;
}

// Pins the exact wording of each error built by the factory functions. A change to a sentence in
// the application has to be repeated here.
TEST(EmbeddedTransportErrorText, Sentences)
{
    using tavik::EmbeddedTransportError;
    struct Case {
        EmbeddedTransportError error;
        const char* expected;
    };
    // The host "alpha%1" guards the way values are filled in. If the host were inserted first and
    // the fingerprint by a second pass over the result, the %1 inside the host name would be
    // replaced as well.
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
        {EmbeddedTransportError::authenticationRefused("ops", "alpha", EmbeddedTransportError::Refused::keys),
         "서버가 키를 받아들이지 않았습니다: ops@alpha — 서버의 authorized_keys에 공개키가 있는지 "
         "확인하십시오"},
        {EmbeddedTransportError::authenticationRefused("ops", "alpha",
                                                       EmbeddedTransportError::Refused::password),
         "서버가 패스워드를 받아들이지 않았습니다: ops@alpha — 사용자 이름과 패스워드를 확인하십시오"},
        {EmbeddedTransportError::authenticationRefused("ops", "alpha",
                                                       EmbeddedTransportError::Refused::passwordThreeTimes),
         "패스워드가 세 번 틀렸습니다: ops@alpha — 사용자 이름과 패스워드를 확인하십시오"},
        {EmbeddedTransportError::authenticationRefused("ops", "alpha",
                                                       EmbeddedTransportError::Refused::interactive),
         "서버가 로그인을 받아들이지 않았습니다: ops@alpha — 사용자 이름과 입력한 답을 확인하십시오"},
        {EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::keyPassphrase,
                                                   "~/.ssh/id_rsa"),
         "키 패스워드를 입력하지 않아 접속하지 않았습니다: ~/.ssh/id_rsa"},
        {EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::login, "ops@alpha"),
         "로그인 질문을 닫아 접속하지 않았습니다: ops@alpha"},
        {EmbeddedTransportError::keyFileMissing("~/.ssh/work"),
         "키 파일이 없습니다: ~/.ssh/work — 사이트 설정의 키 파일 경로를 확인하십시오"},
        {EmbeddedTransportError::keyFileUnreadable("~/.ssh/work", "읽을 권한이 없습니다."),
         "키 파일을 읽지 못했습니다: ~/.ssh/work — 읽을 권한이 없습니다."},
        {EmbeddedTransportError::notAKey("~/.ssh/work.pub"),
         "키 파일이 아닙니다: ~/.ssh/work.pub — OpenSSH 개인 키 파일을 고르십시오"},
        {EmbeddedTransportError::unsupportedKeyType("~/.ssh/work", "ECDSA P-256"),
         "이 종류의 키는 쓸 수 없습니다: ~/.ssh/work (ECDSA P-256) — Ed25519나 RSA 키를 쓰십시오"},
        {EmbeddedTransportError::unsupportedKeyFormat("~/.ssh/work.pem"),
         "이 형식의 키 파일은 읽지 못합니다: ~/.ssh/work.pem — ssh-keygen -p -f 로 OpenSSH 형식으로 "
         "바꾸십시오"},
        {EmbeddedTransportError::wrongPassphrase("~/.ssh/work"),
         "키 패스워드가 세 번 틀렸습니다: ~/.ssh/work"},
        {EmbeddedTransportError::terminalRefused(),
         "서버가 터미널을 열어 주지 않았습니다 — 서버의 PermitTTY 설정을 확인하십시오"},
        {EmbeddedTransportError::shellRefused(),
         "서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오"},
        {EmbeddedTransportError::failed("문장 그대로"), "문장 그대로"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.expected));
        // what() has to hold the same sentence as UTF-8, so code that catches a plain
        // std::exception shows the same text as code that knows the type.
        EXPECT_STREQ(c.error.what(), c.expected);
    }
}

// What a server printed, byte for byte, and how the command ended.
struct RawAnswer {
    int exitStatus = 0;
    QByteArray stdout;
    QByteArray stderr;
};

// A connection whose commands answer from a script; it can be closed "by the server".
class FakeConnection final : public tavik::EmbeddedSSHConnection {
public:
    using Script = std::function<tavik::CommandResult(const QString&)>;
    // The loop is held by reference, and the futures below are made on it, so the loop has to
    // outlive the connection. The fixture waits for its transports before its loop goes.
    FakeConnection(runtime::EventLoop& loop, Script script) : m_loop(loop), m_script(std::move(script)) {}

    bool isActive() const override { return m_active; }
    // The script speaks UTF-8 text; `raw`, when set, answers with the server's bytes instead.
    // Both go to the answer in pieces of `piece` bytes, as a server's output arrives.
    runtime::Future<tavik::CommandEnding> execute(const QByteArray& command,
                                                  std::shared_ptr<tavik::CommandAnswer> answer) override
    {
        {
            // The lists are written by whichever thread runs the command and read by the test, so
            // both sides take the lock. The block ends before the answer is made, which keeps the
            // script and the answer's consumer from running under the lock.
            std::lock_guard lock(m_mutex);
            m_commands.append(QString::fromUtf8(command));
            // The command is kept twice: as text for the UTF-8 tests, and as the exact bytes for
            // the test of another encoding, where decoding as UTF-8 would lose them.
            m_sent.append(command);
        }
        RawAnswer said;
        if (raw) {
            said = raw(command);
        } else {
            const tavik::CommandResult result = m_script(QString::fromUtf8(command));
            said = RawAnswer{result.exitStatus, result.stdout.toUtf8(), result.stderr.toUtf8()};
        }
        using Stream = tavik::CommandAnswer::Stream;
        // The whole of standard output is delivered before standard error. An empty stream makes
        // no call to take at all, because the inner loop has nothing to step over.
        for (const auto& [stream, bytes] :
             {std::pair{Stream::output, said.stdout}, std::pair{Stream::error, said.stderr}}) {
            // The last piece is cut to what remains. With pieces of 7 bytes, an output of 10 bytes
            // is delivered as 7 and then 3.
            for (qsizetype at = 0; at < bytes.size(); at += piece) {
                // The consumer may refuse a piece by returning a text. Delivery stops there, and
                // the command fails with that text as a transport error instead of ending with a
                // status.
                if (const auto refusal = answer->take(
                        stream, QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at))))
                    return m_loop.makeFailedFuture<tavik::CommandEnding>(
                        std::make_exception_ptr(tavik::TransportError::commandFailed(*refusal)));
            }
        }
        // A non-zero exit status is still a successful future: the command ran and ended. Judging
        // the status is left to the caller.
        return m_loop.makeSucceededFuture(tavik::CommandEnding{said.exitStatus});
    }
    runtime::Future<std::shared_ptr<tavik::TerminalChannel>> openShell(const QString&, int, int) override
    {
        return m_loop.makeFailedFuture<std::shared_ptr<tavik::TerminalChannel>>(
            std::make_exception_ptr(std::runtime_error("no shell here")));
    }
    // The count goes up before the failure is returned, so a test can tell one refused opening
    // from a repeated one. No SFTP client is ever handed out, which means the transfers tested
    // here stop before any copying.
    runtime::Future<std::shared_ptr<korvane::SFTPClient>> openSFTP() override
    {
        ++m_sftpOpens;
        return m_loop.makeFailedFuture<std::shared_ptr<korvane::SFTPClient>>(
            std::make_exception_ptr(sftpFailure));
    }
    // Each call is counted, even on a connection that is already inactive. A test that expects
    // exactly one close therefore also catches a second one.
    runtime::Future<void> close() override
    {
        m_active = false;
        ++m_closes;
        return m_loop.makeSucceededVoidFuture();
    }

    QStringList commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    QByteArrayList sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // While this is empty the script answers. Once set it takes over completely, and receives the
    // command as sent, without decoding.
    std::function<RawAnswer(const QByteArray&)> raw;
    // Small on purpose for the reader of the answer: "total 8" plus its newline is 8 bytes, so
    // even that line is spread over two pieces and has to be put together again.
    qsizetype piece = 7;
    // Unlike close(), this leaves the count of closes alone. A count of 1 afterwards therefore
    // comes from the transport clearing up the dead connection.
    void serverCloses() { m_active = false; }
    int closes() const { return m_closes; }
    int sftpOpens() const { return m_sftpOpens; }
    korvane::SFTPError sftpFailure = korvane::SFTPError::subsystemRefused();

private:
    runtime::EventLoop& m_loop;
    Script m_script;
    std::atomic<bool> m_active{true};
    std::atomic<int> m_closes{0};
    std::atomic<int> m_sftpOpens{0};
    mutable std::mutex m_mutex;
    QStringList m_commands;
    QByteArrayList m_sent;
};

// The loop is the first member and so the last to be destroyed, after the connections and promises
// that refer to it.
struct TransportFixture : ::testing::Test {
    runtime::EventLoop loop;
    EmbeddedTransportConfig config = [] {
        EmbeddedTransportConfig c;
        c.host = "alpha";
        c.port = 2222;
        c.user = "ops";
        return c;
    }();
    // The default answer succeeds with "out" for any command, a listing included. Each fake
    // connection gets a copy when it is made, so a later change reaches new connections but not
    // existing ones.
    FakeConnection::Script script = [](const QString&) { return tavik::CommandResult{0, "out", ""}; };
    // When set, the server answers with these bytes.
    std::function<RawAnswer(const QByteArray&)> raw;
    std::atomic<int> attempts{0};
    std::vector<std::shared_ptr<FakeConnection>> made;
    // When set, attempts wait for the test to complete them.
    bool holdAttempts = false;
    // Promises of attempts that are still open. Completing one decides when "its" connection comes
    // up, which lets a test act while an attempt is under way.
    std::vector<runtime::Promise<std::shared_ptr<tavik::EmbeddedSSHConnection>>> heldAttempts;
    // When set, each attempt fails with this error. It takes precedence over holdAttempts.
    std::exception_ptr failWith;
    // Whom each attempt asks its questions for, in the order of the attempts.
    std::mutex ownersLock;
    std::vector<std::shared_ptr<tavik::QuestionOwner>> owners;

    // The transports made: one still held by a task of its loop when the case ends closes its
    // connection from there, and that connection runs on this fixture's loop.
    std::vector<std::weak_ptr<EmbeddedSSHTransport>> transports;

    // Runs after the test body, whose own references to the transports are gone by then. What may
    // still hold one is unfinished work, so the wait happens here, before any member is destroyed.
    ~TransportFixture() override
    {
        const auto alive = [this] {
            return std::any_of(transports.begin(), transports.end(),
                               [](const auto& t) { return !t.expired(); });
        };
        // Events are processed in each round, because work that has to finish on this thread would
        // otherwise never release its transport. With 30,000 rounds of at least a millisecond the
        // wait lasts 30 seconds or more, then the check below fails the case instead of hanging.
        for (int waited = 0; alive() && waited < 30'000; ++waited) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(alive()) << "a transport outlived its case";
    }

    // Returns null for an attempt that has not started, so a test can poll it until the owner
    // appears. It hands out a shared pointer, which stays valid when the vector grows.
    std::shared_ptr<tavik::QuestionOwner> ownerOf(std::size_t attempt)
    {
        const std::lock_guard lock(ownersLock);
        return attempt < owners.size() ? owners[attempt] : nullptr;
    }

    std::shared_ptr<EmbeddedSSHTransport> makeTransport()
    {
        auto transport = EmbeddedSSHTransport::create(
            config, [this](const EmbeddedTransportConfig& given, EmbeddedSSHTransport::SignInBegun,
                           std::shared_ptr<tavik::QuestionOwner> questions) {
                // Compared at each attempt and not just at creation, so config must stay as it was
                // for as long as the transport may connect.
                EXPECT_EQ(given, config);
                {
                    // The owner is recorded before the attempt is counted or held. Seeing an owner
                    // therefore does not mean that the promise is already in heldAttempts; a test
                    // that needs the promise waits for it separately.
                    const std::lock_guard lock(ownersLock);
                    owners.push_back(std::move(questions));
                }
                ++attempts;
                runtime::Promise<std::shared_ptr<tavik::EmbeddedSSHConnection>> promise(loop);
                if (failWith) {
                    promise.fail(failWith);
                } else if (holdAttempts) {
                    heldAttempts.push_back(promise);
                } else {
                    // The test keeps a reference of its own, so it can still read the commands and
                    // the closes after the transport has dropped the connection.
                    made.push_back(std::make_shared<FakeConnection>(loop, script));
                    made.back()->raw = raw;
                    promise.succeed(made.back());
                }
                return promise.future();
            });
        // Kept as a weak reference: a strong one would keep the transport alive and make the wait
        // in the destructor run out.
        transports.push_back(transport);
        return transport;
    }
    // Has to run on the loop, which is why tests submit it and wait for it. Each pending attempt
    // gets a separate connection that answers from the script; the raw answer is not passed on
    // here.
    void releaseAttempts()
    {
        for (auto& promise : heldAttempts) {
            made.push_back(std::make_shared<FakeConnection>(loop, script));
            promise.succeed(made.back());
        }
        heldAttempts.clear();
    }
};

using EmbeddedSSHTransportConnection = TransportFixture;

TEST_F(EmbeddedSSHTransportConnection, OneConnectionIsHeldAndShared)
{
    auto transport = makeTransport();
    // Asking whether there is a connection does not open one: the count of attempts is still 1
    // after the two commands that follow.
    EXPECT_FALSE(tt::awaitResult(transport->isConnected()));
    EXPECT_EQ(tt::awaitResult(transport->run("true")).stdout, "out");
    EXPECT_TRUE(tt::awaitResult(transport->isConnected()));
    tt::awaitResult(transport->run("true"));
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->commands(), (QStringList{"true", "true"}));
}

// Three operations start before any connection exists. They must wait for the same attempt and
// then all run on the connection it brings.
TEST_F(EmbeddedSSHTransportConnection, OverlappingFirstConnectsShareOneAttempt)
{
    holdAttempts = true;
    auto transport = makeTransport();
    auto first = transport->run("one");
    auto second = transport->run("two");
    auto listing = transport->listDirectory("/srv");
    // Both conditions are needed, since the attempt is counted a moment before its promise is
    // stored. Releasing in between would complete nothing and leave the operations waiting.
    ASSERT_TRUE(tt::processEventsUntil([&] { return attempts == 1 && heldAttempts.size() == 1; }));
    loop.submit([this] { releaseAttempts(); }).wait();
    tt::awaitResult(first);
    tt::awaitResult(second);
    tt::awaitResult(listing);
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(made.size(), 1u);
    // Two commands and one listing make three. The listing's first form ended with status 0, so it
    // needed no second command, even though "out" holds no entry.
    EXPECT_EQ(made[0]->commands().size(), 3);
}

// The transport notices a dead connection when the next operation starts, and opens a new one for
// it. The command that already succeeded is not sent again on the new connection.
TEST_F(EmbeddedSSHTransportConnection, ConnectionClosedByTheServerIsReplaced)
{
    auto transport = makeTransport();
    tt::awaitResult(transport->run("one"));
    made[0]->serverCloses();
    EXPECT_FALSE(tt::awaitResult(transport->isConnected()));
    tt::awaitResult(transport->run("two"));
    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->commands(), QStringList{"one"});
    EXPECT_EQ(made[1]->commands(), QStringList{"two"});
    // The replaced connection is closed by the transport although the server had already ended it,
    // and exactly once.
    EXPECT_EQ(made[0]->closes(), 1);
}

// A disconnection is not final. It drops the held connection, and the next operation makes a new
// attempt on the same transport.
TEST_F(EmbeddedSSHTransportConnection, DisconnectClosesAndTheNextOperationConnectsAgain)
{
    auto transport = makeTransport();
    tt::awaitVoid(transport->disconnect()); // nothing held: nothing happens
    EXPECT_EQ(attempts, 0);
    tt::awaitResult(transport->run("one"));
    tt::awaitVoid(transport->disconnect());
    EXPECT_EQ(made[0]->closes(), 1);
    EXPECT_FALSE(tt::awaitResult(transport->isConnected()));
    tt::awaitResult(transport->run("two"));
    EXPECT_EQ(attempts, 2);
}

// The disconnection completes while the attempt is still open and does not wait for it. The
// connection that arrives too late must be neither used nor kept.
TEST_F(EmbeddedSSHTransportConnection, DisconnectDuringAnAttemptKeepsNothing)
{
    holdAttempts = true;
    auto transport = makeTransport();
    auto pending = transport->run("one");
    ASSERT_TRUE(tt::processEventsUntil([&] { return heldAttempts.size() == 1; }));
    tt::awaitVoid(transport->disconnect());
    loop.submit([this] { releaseAttempts(); }).wait();
    // The waiting command fails with notConnected instead of running on the late connection. Its
    // caller gets an answer and is not left waiting.
    try {
        tt::awaitResult(pending);
        ADD_FAILURE() << "the attempt outlived the disconnect";
    } catch (const tavik::TransportError& error) {
        EXPECT_EQ(error.kind(), tavik::TransportError::Kind::notConnected);
    }
    // The late connection was opened for real, so dropping the pointer is not enough: it has to be
    // closed, or the session would stay open on the server.
    EXPECT_EQ(made[0]->closes(), 1);
    EXPECT_FALSE(tt::awaitResult(transport->isConnected()));
}

TEST_F(EmbeddedSSHTransportConnection, ADisconnectionWithdrawsTheQuestionsOfTheAttemptItEnds)
{
    // Each attempt asks the user for an owner of its own. A disconnection withdraws the owner of
    // the attempt it ends: what that attempt asks afterwards is refused without reaching the user.
    // The next attempt's questions are put as ever.
    using tavik::EmbeddedTransportRegistry;
    // Counts the questions that reach the user. Each call of asks below puts two, one prompt and
    // one host-key question, which gives the expected steps of 2, 2 and 4.
    int put = 0;
    EmbeddedTransportRegistry::interactivePrompt = [&put](const tavik::InteractivePrompt&) {
        ++put;
        return QtFuture::makeReadyFuture(std::optional<QStringList>(QStringList{"answer"}));
    };
    EmbeddedTransportRegistry::hostKeyDecision = [&put](const tavik::HostKeyQuestion&) {
        ++put;
        return QtFuture::makeReadyFuture(true);
    };
    // The hooks are shared by the whole process and refer to the local counter. They have to be
    // taken out on each way out of the test, a failed assertion included, before the counter is
    // gone.
    const auto unhook = qScopeGuard([] {
        EmbeddedTransportRegistry::interactivePrompt = {};
        EmbeddedTransportRegistry::hostKeyDecision = {};
    });
    // Puts both kinds of question for one owner. A withdrawn owner gets no answers and a host that
    // is not trusted, the refusing result in both cases, and not an exception.
    const auto asks = [](const std::shared_ptr<tavik::QuestionOwner>& owner) {
        const auto answers = tt::awaitResult(EmbeddedTransportRegistry::askInteractivePrompt({}, owner));
        const bool trusts = tt::awaitResult(EmbeddedTransportRegistry::askHostKeyDecision({}, owner));
        return std::pair{answers.has_value(), trusts};
    };

    holdAttempts = true;
    auto transport = makeTransport();
    auto abandoned = transport->run("one");
    ASSERT_TRUE(tt::processEventsUntil([&] { return ownerOf(0) != nullptr; }));
    EXPECT_EQ(asks(ownerOf(0)), std::pair(true, true));
    EXPECT_EQ(put, 2);

    tt::awaitVoid(transport->disconnect());
    EXPECT_EQ(asks(ownerOf(0)), std::pair(false, false));
    EXPECT_EQ(put, 2) << "the ended attempt's questions are not put";

    auto next = transport->run("two");
    ASSERT_TRUE(tt::processEventsUntil([&] { return ownerOf(1) != nullptr; }));
    // A fresh owner for each attempt is what makes withdrawal possible: with a shared one, the
    // disconnection would silence the questions of the next attempt as well.
    EXPECT_NE(ownerOf(1), ownerOf(0));
    EXPECT_EQ(asks(ownerOf(1)), std::pair(true, true));
    EXPECT_EQ(put, 4);
    // Both attempts are still held, the abandoned one too. Waiting for the second promise makes
    // sure that the release completes them together.
    ASSERT_TRUE(tt::processEventsUntil([&] { return heldAttempts.size() == 2; }));
    loop.submit([this] { releaseAttempts(); }).wait();
    EXPECT_EQ(tt::awaitResult(next).stdout, "out");
    // The old command still fails although its connection came up in the same release as the new
    // one. A later attempt does not bring back an operation that a disconnection ended.
    EXPECT_THROW(tt::awaitResult(abandoned), tavik::TransportError);
}

// Network failures become "cannot connect" with the target's host, port and reason. An error that
// is already the application's own passes unchanged, and library errors become a sentence without
// the address.
TEST_F(EmbeddedSSHTransportConnection, FailuresAreTranslatedAndNotHeld)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected; // the description of the EmbeddedTransportError that arrives
    };
    const Case cases[] = {
        {"time-out names the target",
         std::make_exception_ptr(runtime::ChannelError(runtime::ChannelError::Kind::connectTimeout)),
         "alpha:2222 에 연결할 수 없습니다 — 연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 "
         "않는지, "
         "주소·포트가 맞는지 확인하십시오"},
        {"refused", std::make_exception_ptr(std::system_error(ECONNREFUSED, std::system_category())),
         "alpha:2222 에 연결할 수 없습니다 — 연결이 거부되었습니다 — 그 포트에서 SSH가 실행 중인지 "
         "확인하십시오"},
        {"host key refusal unchanged",
         std::make_exception_ptr(tavik::EmbeddedTransportError::unknownHost("alpha", "SHA256:x")),
         "처음 보는 서버입니다: alpha — 호스트 키 지문 SHA256:x"},
        // Every other error reaches the user as a sentence, never as a bare case name.
        {"library error as a sentence",
         std::make_exception_ptr(korvane::KorvaneError::channelCreationFailed()),
         "서버가 새 채널을 열어 주지 않았습니다 — 서버의 세션 수 제한(MaxSessions)을 확인하십시오"},
        {"engine error as a sentence",
         std::make_exception_ptr(rendossh::RendoSSHError::protocolViolation("transport", "x")),
         "서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by the cases of the loop, so the count starts again for each of
        // them, while the transport is made anew.
        attempts = 0;
        failWith = c.error;
        auto transport = makeTransport();
        // Two rounds on the same transport: the second must start an attempt of its own and not
        // receive the stored failure of the first. That makes 2 attempts for each case.
        for (int round = 0; round < 2; ++round) {
            try {
                tt::awaitResult(transport->run("x"));
                ADD_FAILURE() << "connected";
            } catch (const tavik::EmbeddedTransportError& error) {
                EXPECT_EQ(error.errorDescription(), c.expected);
                EXPECT_STREQ(error.what(), c.expected.toUtf8().constData());
            }
        }
        EXPECT_EQ(attempts, 2) << "a failed attempt is not held";
    }
}

// The fake connection completes its futures on the loop, while callers expect to touch user
// interface objects in their continuations. The transport has to carry the result over to the
// application's thread.
TEST_F(EmbeddedSSHTransportConnection, ResultsFinishOnTheMainThread)
{
    auto transport = makeTransport();
    QThread* finishedOn = nullptr;
    // The continuation names no thread to run on, so the thread it records is the one the
    // transport chose for finishing the result.
    auto done =
        transport->run("x").then([&](const tavik::CommandResult&) { finishedOn = QThread::currentThread(); });
    tt::awaitVoid(done);
    EXPECT_EQ(finishedOn, QCoreApplication::instance()->thread());
}

using EmbeddedSSHTransportListing = TransportFixture;

// A listing first asks ls for times as seconds since 1970. If that answer cannot be used, the
// plain form with month and day is sent as a second command. The transport also remembers whether
// the server refused the option.
TEST_F(EmbeddedSSHTransportListing, EpochFormFallsBackToThePlainForm)
{
    // The entries "." and ".." and the application's two folders are left out of the result. The
    // match is on the whole name, as .tavik-trash-not has to stay. The name "a file" shows that a
    // space does not end a name.
    const QString epochListing = "total 8\n"
                                 "drwxr-xr-x 2 ops ops 4096 1700000000 .\n"
                                 "drwxr-xr-x 9 ops ops 4096 1700000000 ..\n"
                                 "drwxr-xr-x 2 ops ops 4096 1700000000 .tavik-backup\n"
                                 "drwxr-xr-x 2 ops ops 4096 1700000000 .tavik-trash\n"
                                 "drwxr-xr-x 2 ops ops 4096 1700000000 .tavik-trash-not\n"
                                 "-rw-r--r-- 1 ops ops   12 1700000000 a file\n";
    // A different file name from the one in the epoch listing, so the result shows which of the
    // two answers was used.
    const QString plainListing = "total 8\n"
                                 "-rw-r--r-- 1 ops ops   12 Nov 14 22:13 b file\n";
    struct Case {
        const char* name;
        // What the server's ls does with each form: status, stdout, stderr.
        tavik::CommandResult epoch;
        tavik::CommandResult plain;
        std::optional<QStringList> names; // none: the listing fails
        // When both forms fail, the words come from the plain form: "gone" is expected, and not
        // "No such file". Standard error goes before standard output, and if both are empty the
        // message names the path as the caller wrote it.
        std::optional<QString> failure;
        // Goes to false when ls complains about the option itself. A missing or partly readable
        // folder says nothing about the option, so the epoch form must be tried again, even if the
        // plain form did succeed.
        bool epochStillTried; // by the next listing
    };
    // The exit status alone does not decide. Status 1 with readable rows is a listing, since ls
    // also reports single entries it could not open. Status 1 with text that holds no row is a
    // failure, and that text, trimmed, becomes the reason.
    const Case cases[] = {
        {"epoch form works",
         {0, epochListing, ""},
         {0, plainListing, ""},
         QStringList{".tavik-trash-not", "a file"},
         std::nullopt,
         true},
        {"time style refused",
         {2, "", "ls: unrecognized option '--time-style=+%s'"},
         {0, plainListing, ""},
         QStringList{"b file"},
         std::nullopt,
         false},
        {"illegal option",
         {1, "", "ls: illegal option -- -"},
         {0, plainListing, ""},
         QStringList{"b file"},
         std::nullopt,
         false},
        {"missing folder",
         {2, "", "ls: cannot access '/x': No such file"},
         {2, "", "ls: cannot access '/x': gone"},
         std::nullopt,
         "명령이 실패했다: ls: cannot access '/x': gone",
         true},
        {"failure without a word",
         {2, "", ""},
         {2, "", ""},
         std::nullopt,
         "명령이 실패했다: 경로를 읽지 못했다: ~/x y",
         true},
        {"partly readable folder",
         {1, "", "ls: cannot open"},
         {1, plainListing, "ls: cannot open"},
         QStringList{"b file"},
         std::nullopt,
         true},
        // Rows of "?" are entries ls could not look at: the folder is listed, and fails.
        {"folder whose entries cannot be looked at",
         {1, "total 0\n-????????? ? ? ? ? ? a\n", "ls: cannot access 'a': Permission denied"},
         {1, "total 0\n-????????? ? ? ? ?            ? a\n", "ls: cannot access 'a': Permission denied"},
         QStringList{"a"},
         std::nullopt,
         true},
        // An account without a shell answers on its output, and that is no listing.
        {"account without a shell",
         {1, "This account is currently not available.\n", ""},
         {1, "This account is currently not available.\n", ""},
         std::nullopt,
         "명령이 실패했다: This account is currently not available.",
         true},
        {"account for SFTP only",
         {1, "\nThis service allows sftp connections only.\n\n", ""},
         {1, "\nThis service allows sftp connections only.\n\n", ""},
         std::nullopt,
         "명령이 실패했다: This service allows sftp connections only.",
         true},
        {"the error stream is said first",
         {1, "a greeting", "no such folder"},
         {1, "a greeting", "no such folder"},
         std::nullopt,
         "명령이 실패했다: no such folder",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tells the two forms apart by the option, so each case can give them different answers
        // whatever their order.
        script = [&c](const QString& command) {
            return command.contains("--time-style") ? c.epoch : c.plain;
        };
        // Drops the connections of earlier cases, so that made[0] below is the one of this case.
        made.clear();
        auto transport = makeTransport();
        // Failing cases use a home path with a space and the others an absolute one, which covers
        // both ways of quoting in one table. The failure without a word needs this path in its
        // expected text.
        const QString path = c.failure ? "~/x y" : "/srv/a b";
        if (c.names) {
            QStringList names;
            for (const auto& entry : tt::awaitResult(transport->listDirectory(path)))
                names.append(entry.name);
            EXPECT_EQ(names, *c.names);
        } else {
            try {
                tt::awaitResult(transport->listDirectory(path));
                ADD_FAILURE() << "listed";
            } catch (const tavik::TransportError& error) {
                EXPECT_EQ(error.kind(), tavik::TransportError::Kind::commandFailed);
                EXPECT_EQ(error.localizedDescription(), *c.failure);
            }
        }
        EXPECT_EQ(transport->supportsEpochListing(), c.epochStillTried);
        // The tilde is replaced by $HOME in double quotes, which the shell expands, while the rest
        // stands in single quotes. If "~/x y" were quoted as a whole, the shell would look for a
        // folder named "~".
        const QString quoted = path.startsWith('~') ? "\"$HOME\"/'x y'" : "'/srv/a b'";
        const QStringList first = made[0]->commands();
        ASSERT_FALSE(first.isEmpty());
        // LC_ALL=C keeps the messages and dates of ls in one known form whatever the account's
        // language, and the -- keeps a path that begins with a dash from being read as an option.
        EXPECT_EQ(first.front(), "LC_ALL=C ls -Aln --time-style=+%s --quoting-style=escape -- " + quoted);
        // The next listing of the same transport tries the epoch form only while it is believed.
        try {
            // The outcome does not matter here, just the command that is sent. Cases with a
            // failing folder throw again, which is why the error is swallowed.
            tt::awaitResult(transport->listDirectory(path));
        } catch (const tavik::TransportError&) {
        }
        const QStringList all = made[0]->commands();
        // Skips the commands of the first listing, so front() is the first command of the second.
        // After a refused option the first listing sent 2 commands, and the third must be the
        // plain form.
        EXPECT_EQ(all.mid(first.size()).front().contains("--time-style"), c.epochStillTried);
    }
}

// The site's encoding applies in both directions: to paths and commands on the way out, and to
// names and messages on the way back. Bytes are compared, as the same text in UTF-8 would name
// another file.
TEST_F(EmbeddedSSHTransportListing, ACP949SiteSendsAndReadsCP949)
{
    config.encoding = tavik::RemoteTextEncoding::cp949;
    // "자료" and "한글.txt" in CP949, and a name in bytes that are no CP949 at all.
    const QByteArray folder = "/srv/\xC0\xDA\xB7\xE1";
    const QByteArray korean = "\xC7\xD1\xB1\xDB.txt";
    // 0xFF starts no character in CP949, so this name cannot be decoded in the normal way. It must
    // still survive the trip through a QString and back.
    const QByteArray stray = "odd\xFF.txt";
    raw = [&](const QByteArray& command) {
        // The listing and the removal get different answers. Both hold CP949 bytes, one on
        // standard output and one on standard error, so decoding is checked for both streams.
        if (command.startsWith("LC_ALL=C ls"))
            return RawAnswer{0,
                             "total 8\n-rw-r--r-- 1 ops ops 12 1700000000 " + korean +
                                 "\n-rw-r--r-- 1 ops ops 3 1700000000 " + stray + "\n",
                             ""};
        return RawAnswer{1, "", "rm: cannot remove '" + folder + "/" + korean + "'"};
    };
    auto transport = makeTransport();
    const QString path = QStringLiteral("/srv/자료");
    QStringList names;
    for (const auto& entry : tt::awaitResult(transport->listDirectory(path)))
        names.append(entry.name);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], QStringLiteral("한글.txt"));
    // Just the readable beginning is checked, because how the stray byte looks as text does not
    // matter. What matters is that it turns back into the same byte, which the removal below
    // proves.
    EXPECT_TRUE(names[1].startsWith(QStringLiteral("odd")));
    EXPECT_EQ(made[0]->sent().front(),
              "LC_ALL=C ls -Aln --time-style=+%s --quoting-style=escape -- '" + folder + "'");

    // A name from the listing, sent back in a command, names the same bytes, and the answer is
    // read as CP949 too; the stray name goes back byte for byte.
    const auto removed =
        tt::awaitResult(transport->run("rm -- '" + path + "/" + names[0] + "' '" + names[1] + "'"));
    EXPECT_EQ(made[0]->sent().last(), "rm -- '" + folder + "/" + korean + "' '" + stray + "'");
    // The command ended with status 1, yet run returned a result and did not throw. Its message is
    // decoded with the site's encoding.
    EXPECT_EQ(removed.stderr, QStringLiteral("rm: cannot remove '/srv/자료/한글.txt'"));

    // Text the encoding cannot write is never sent in another form.
    const qsizetype before = made[0]->sent().size();
    try {
        tt::awaitResult(transport->run(QStringLiteral("rm -- 'café.txt'")));
        ADD_FAILURE() << "sent";
    } catch (const tavik::TransportError& error) {
        EXPECT_EQ(error.kind(), tavik::TransportError::Kind::commandFailed);
    }
    // The count is unchanged, so the text was refused before anything reached the connection. A
    // replacement character in its place could have made rm act on a different file.
    EXPECT_EQ(made[0]->sent().size(), before);
}

} // namespace

namespace {

using korvane::SFTPError;
using korvane::SFTPMessage;
using korvane::SFTPStatusCode;

// describe gives the one line shown for a failed transfer. A status from the server gives the same
// sentence bare or wrapped in a library error, so callers need not unwrap it first.
TEST(EmbeddedSSHTransportDescribe, FailedTransfersGetOneLine)
{
    // The server's words are dropped for this code, as they add nothing to "no such file". For the
    // other codes used here they follow in brackets.
    const SFTPMessage::Status missing(7, SFTPStatusCode::noSuchFile, "No such file", "en");
    const SFTPMessage::Status denied(7, SFTPStatusCode::permissionDenied, "Permission denied", "en");
    const SFTPMessage::Status failure(7, SFTPStatusCode::failure, "Failure", "en");
    const SFTPMessage::Status policy(7, SFTPStatusCode::permissionDenied,
                                     "denied by site policy: /srv/secret", "en");
    // A message of blanks counts as none. Without that rule the sentence would end in an empty
    // pair of brackets.
    const SFTPMessage::Status silent(7, SFTPStatusCode::permissionDenied, " ", "en");
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected;
    };
    const Case cases[] = {
        {"missing path", std::make_exception_ptr(missing), "그런 파일이나 폴더가 없습니다"},
        {"missing path, wrapped", std::make_exception_ptr(SFTPError::errorStatus(missing)),
         "그런 파일이나 폴더가 없습니다"},
        // A refusal for lack of rights keeps the server's words: they may say more than the code.
        {"no rights", std::make_exception_ptr(denied), "권한이 없습니다 (Permission denied)"},
        {"no rights, wrapped", std::make_exception_ptr(SFTPError::errorStatus(policy)),
         "권한이 없습니다 (denied by site policy: /srv/secret)"},
        {"no rights, no words", std::make_exception_ptr(silent), "권한이 없습니다"},
        // The server's generic refusal is a sentence too, never its code name.
        {"other refusal", std::make_exception_ptr(failure), "서버가 요청을 처리하지 못했습니다 (Failure)"},
        {"other refusal, wrapped", std::make_exception_ptr(SFTPError::errorStatus(failure)),
         "서버가 요청을 처리하지 못했습니다 (Failure)"},
        {"no sftp on the server", std::make_exception_ptr(SFTPError::subsystemRefused()),
         "이 서버는 SFTP를 제공하지 않습니다 — 서버의 sftp 서브시스템 설정을 확인하십시오"},
        {"no VERSION in time", std::make_exception_ptr(SFTPError::missingResponse()),
         "서버가 SFTP 요청에 응답하지 않습니다"},
        // A library error says what happened, never its case name.
        {"library case", std::make_exception_ptr(SFTPError::connectionClosed()),
         "파일을 주고받는 중에 연결이 끊겼습니다"},
        {"worker failure",
         std::make_exception_ptr(tavik::TransportError::commandFailed("읽을 수 없습니다: /x")),
         "읽을 수 없습니다: /x"},
        {"connection failure",
         std::make_exception_ptr(tavik::EmbeddedTransportError::connectionFailed("alpha", 22, "이유")),
         "alpha:22 에 연결할 수 없습니다 — 이유"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSSHTransport::describe(c.error), c.expected) << c.name;
}

// Covers a file service that started and ended before it could be used. The sentence is built from
// four parts: the fixed beginning, the exit code in brackets if there is one, a colon with the
// server's line if there is one, and the advice at the end.
TEST(EmbeddedSSHTransportDescribe, AFileServiceThatCouldNotStartIsToldInTheServersWords)
{
    // Its last line with something to read, without control characters, after the exit status.
    const QString start = "서버의 파일 서비스(SFTP)를 시작하지 못했습니다";
    const QString check = " — 서버의 sftp 서브시스템과 ForceCommand 설정을 확인하십시오";
    struct Case {
        const char* name;
        std::string standardError;
        std::optional<std::uint32_t> exitStatus;
        QString expected;
    };
    // In the second case the blank lines at the end are passed over and the escape, bell and
    // carriage return characters are taken out. The printable rest of the colour code stays,
    // giving "[31mlast line". In the last case 500 letters are cut to 200 and an ellipsis.
    const Case cases[] = {
        {"words and status", "sh: 1: /usr/lib/sftp-server: not found\n", 127u,
         start + " (종료 코드 127): sh: 1: /usr/lib/sftp-server: not found" + check},
        {"the last line that says something", "first line\n\x1b[31mlast\x07 line\r\n\n  \n", std::nullopt,
         start + ": [31mlast line" + check},
        {"a status alone", "", 1u, start + " (종료 코드 1)" + check},
        {"a long line is cut", std::string(500, 'w'), 2u,
         start + " (종료 코드 2): " + QString(200, 'w') + QChar(u'…') + check},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSSHTransport::describe(
                      std::make_exception_ptr(SFTPError::subsystemEnded(c.standardError, c.exitStatus))),
                  c.expected)
            << c.name;
}

// A transfer reports trouble as a result with status 1 and the sentence in stderr, and does not
// throw. The same goes for a refused SFTP session and for a failed connection.
TEST_F(EmbeddedSSHTransportConnection, TransfersFailAsResultsBeforeAnyCopy)
{
    tavik::FileTransferRequest request{tavik::TransferDirection::upload, "/tmp/none", "~/x", false};
    int progressCalls = 0;
    auto progress = [&progressCalls](double) { ++progressCalls; };

    auto transport = makeTransport();
    const tavik::CommandResult noSftp = tt::awaitResult(transport->transfer(request, progress));
    EXPECT_EQ(noSftp, (tavik::CommandResult{1, "",
                                            EmbeddedSSHTransport::describe(
                                                std::make_exception_ptr(SFTPError::subsystemRefused()))}));
    ASSERT_EQ(made.size(), 1u);
    // The connection itself worked, so the refusal of SFTP is taken as the answer and the session
    // is not asked for a second time.
    EXPECT_EQ(made[0]->sftpOpens(), 1);

    // A second transport is needed, because the first already holds a working connection and would
    // not make a new attempt.
    failWith = std::make_exception_ptr(tavik::EmbeddedTransportError::noCredentials());
    auto unreachable = makeTransport();
    const tavik::CommandResult noConnection = tt::awaitResult(unreachable->transfer(request, progress));
    EXPECT_EQ(noConnection, (tavik::CommandResult{1, "", "쓸 수 있는 키나 패스워드가 없습니다."}));
    EXPECT_EQ(made.size(), 1u) << "no SFTP session without a connection";
    // Progress is not reported for either failure, as no byte was copied. A caller must therefore
    // not wait for a first progress call.
    EXPECT_EQ(progressCalls, 0);
}

// The transport remembers a declined sign-in until endTransfers is called, so a caller has to mark
// the end of each run. Without that memory, a user who closes the login question would see it
// again for each file in the queue.
TEST_F(EmbeddedSSHTransportConnection, ASignInTheUserDeclinedIsNotAskedForAgainByTheNextTransfer)
{
    // Three transfers of one run meet a failed sign-in. One the user declined fails them all with
    // its sentence from the one attempt; any other failure is tried again by each.
    using tavik::EmbeddedTransportError;
    const tavik::FileTransferRequest request{tavik::TransferDirection::upload, "/tmp/none", "/srv/x", false};
    struct Case {
        const char* name;
        std::exception_ptr error;
        // Attempts made by three transfers: 1 if the refusal is remembered, 3 if each of them
        // tries again. An unknown host key belongs to the first kind, missing credentials to the
        // second.
        int attemptsInTheRun;
    };
    const Case cases[] = {
        {"login question closed",
         std::make_exception_ptr(
             EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::login, "ops@alpha")),
         1},
        {"passphrase question closed",
         std::make_exception_ptr(EmbeddedTransportError::questionDismissed(
             EmbeddedTransportError::Question::keyPassphrase, "~/.ssh/id_ed25519")),
         1},
        {"host key not trusted",
         std::make_exception_ptr(EmbeddedTransportError::unknownHost("alpha", "SHA256:x")), 1},
        {"nothing to offer", std::make_exception_ptr(EmbeddedTransportError::noCredentials()), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attempts = 0;
        failWith = c.error;
        auto transport = makeTransport();
        // The remembered failure gives the same result as the first one. The second and third
        // transfers are not reported as skipped.
        const tavik::CommandResult failed{1, "", EmbeddedSSHTransport::describe(c.error)};
        for (int item = 0; item < 3; ++item)
            EXPECT_EQ(tt::awaitResult(transport->transfer(request, nullptr)), failed);
        EXPECT_EQ(attempts, c.attemptsInTheRun);
        // A new run asks again.
        transport->endTransfers();
        EXPECT_EQ(tt::awaitResult(transport->transfer(request, nullptr)), failed);
        // The fourth transfer makes one more attempt in both kinds of case: 1 becomes 2 and 3
        // becomes 4.
        EXPECT_EQ(attempts, c.attemptsInTheRun + 1);
    }
}

} // namespace

namespace {

// A packet that fails its integrity check is one failure whatever protects the connection: the
// same sentence for an AES-GCM tag, the engine's AES-CTR MAC and the library's aes128-ctr MAC (it
// is no malformed message from the server). Each error is the one its scheme really throws.
TEST(EmbeddedErrorDescription, EveryFailedPacketAuthenticationIsToldAlike)
{
    using namespace rendossh;
    // Both directions get the same vector, key and MAC key, so a second object built from the same
    // sizes can open what the first one sealed. The sizes have to suit the scheme, for instance 12
    // bytes of vector for GCM and 16 for CTR.
    auto keys = [](std::size_t iv, std::size_t key, std::size_t mac) {
        const std::vector<std::uint8_t> ivBytes(iv, 5), keyBytes(key, 1), macBytes(mac, 3);
        return RendoSSHSessionKeys{ivBytes,
                                   ivBytes,
                                   SymmetricKey(keyBytes),
                                   SymmetricKey(keyBytes),
                                   SymmetricKey(macBytes),
                                   SymmetricKey(macBytes)};
    };
    // Seals one packet, flips a bit of its last byte (tag or MAC) and opens it with a twin.
    auto tamperedOpen = [](RendoSSHTransportProtection& sender, RendoSSHTransportProtection& receiver) {
        ByteBuffer wire;
        sender.encryptPacket(RendoSSHEncryptablePayload{SSHMessage(SSHMessage::ServiceRequestMessage{"x"})},
                             wire, 0);
        // The last byte belongs to the tag or MAC. The length at the front stays intact, so the
        // receiver reads a well-formed packet and fails at the integrity check, not earlier on a
        // senseless length.
        wire.mutableBytes(wire.writerIndex() - 1, 1)[0] ^= 1;
        try {
            receiver.decryptFirstBlock(wire);
            // The sequence number matches the one used for sealing. With another number the MAC
            // would be wrong for that reason and the flipped bit would prove nothing.
            receiver.decryptAndVerifyRemainingPacket(wire, 0);
        } catch (...) {
            return std::current_exception();
        }
        // A null pointer means that the altered packet was accepted. The assertion in the loop
        // below turns that into a failure before the error is described.
        return std::exception_ptr();
    };
    AES256GCMOpenSSHTransportProtection gcmOut(keys(12, 32, 16), std::nullopt),
        gcmIn(keys(12, 32, 16), std::nullopt);
    AESCTRTransportProtection ctrOut(keys(16, 32, 32), "hmac-sha2-256"),
        ctrIn(keys(16, 32, 32), "hmac-sha2-256");
    // The MAC key has 20 bytes here to fit HMAC-SHA1, against 32 for HMAC-SHA2-256 above. Sender
    // and receiver are separate objects, as each keeps its own cipher state.
    korvane::AES128CTR aesOut(keys(16, 16, 20), "hmac-sha1"), aesIn(keys(16, 16, 20), "hmac-sha1");
    const struct {
        const char* name;
        std::exception_ptr error;
    } cases[] = {
        {"aes256-gcm", tamperedOpen(gcmOut, gcmIn)},
        {"aes256-ctr", tamperedOpen(ctrOut, ctrIn)},
        {"aes128-ctr", tamperedOpen(aesOut, aesIn)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error);
        EXPECT_EQ(tavik::describeError(c.error).toStdString(),
                  "암호 처리에 실패해 연결을 끊었습니다 — 다시 접속하십시오");
    }
}

// Errors of the library, the engine and the network that reach a session after its connection is
// up: each becomes a sentence of the application's own, never the bare case name its what() gives.
TEST(EmbeddedErrorDescription, LibraryAndEngineErrorsBecomeSentences)
{
    using K = korvane::KorvaneError;
    using C = korvane::SSHClientError;
    const QString channel =
        "서버가 새 채널을 열어 주지 않았습니다 — 서버의 세션 수 제한(MaxSessions)을 확인하십시오";
    const QString protocol = "서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다";
    struct Case {
        const char* name;
        std::exception_ptr error;
        // An empty value leaves the wording free, but the general checks after the comparison
        // still apply to the case.
        QString expected; // empty: any sentence that does not show the error's own text
    };
    // Some sentences carry values from the error: 768 bits for the short key, status 3 for the
    // command, both algorithm lists for the negotiation. The login time-out of 10 seconds does not
    // appear in its sentence; the step that was reached decides the wording. In the MAC list the
    // escape character is removed and "[2J" stays as harmless text.
    const Case cases[] = {
        {"channel creation", std::make_exception_ptr(K::channelCreationFailed()), channel},
        {"client channel creation", std::make_exception_ptr(C::channelCreationFailed()), channel},
        {"channel failure", std::make_exception_ptr(K::channelFailure()), "서버가 요청을 거절했습니다"},
        {"output too large", std::make_exception_ptr(K::commandOutputTooLarge()),
         "명령의 출력이 너무 큽니다"},
        {"cryptography", std::make_exception_ptr(K::invalidMac()), {}},
        {"server limit", std::make_exception_ptr(K::resourceLimitReached()), {}},
        {"offers exhausted", std::make_exception_ptr(C::allAuthenticationOptionsFailed()), {}},
        {"negotiation",
         std::make_exception_ptr(
             rendossh::RendoSSHError(rendossh::RendoSSHError::ErrorType::keyExchangeNegotiationFailure)),
         "서버와 함께 쓸 수 있는 암호 방식이 없습니다 — 서버의 알고리즘 설정을 확인하십시오"},
        // With the lists known, the kind and both lists, as sshd logs them; names sent by the server
        // are shown without their control characters.
        {"negotiation with the lists",
         std::make_exception_ptr(rendossh::RendoSSHError::keyExchangeNegotiationFailure(
             {rendossh::RendoSSHError::NegotiationFailure::Algorithm::mac,
              {"hmac-sha2-512-etm@openssh.com", "umac-128-etm@openssh.com\x1b[2J"},
              {"hmac-sha2-256", "hmac-sha2-512"}})),
         "서버와 함께 쓸 수 있는 MAC 방식이 없습니다 — 서버가 제시한 것: hmac-sha2-512-etm@openssh.com, "
         "umac-128-etm@openssh.com[2J / 이 앱이 쓰는 것: hmac-sha2-256, hmac-sha2-512 — 서버의 알고리즘 "
         "설정을 "
         "확인하십시오"},
        {"no common key exchange",
         std::make_exception_ptr(rendossh::RendoSSHError::keyExchangeNegotiationFailure(
             {rendossh::RendoSSHError::NegotiationFailure::Algorithm::keyExchange,
              {"diffie-hellman-group1-sha1"},
              {"curve25519-sha256"}})),
         "서버와 함께 쓸 수 있는 키 교환 방식이 없습니다 — 서버가 제시한 것: diffie-hellman-group1-sha1 / 이 "
         "앱이 "
         "쓰는 것: curve25519-sha256 — 서버의 알고리즘 설정을 확인하십시오"},
        // A login that ran out of time after the connection was made is no connect time-out.
        {"login timed out in the key exchange",
         std::make_exception_ptr(
             korvane::LoginTimedOut(std::chrono::seconds(10), korvane::LoginTimedOut::Step::keyExchange)),
         "서버가 키 교환을 마치기 전에 멈췄습니다 — 잠시 뒤에 다시 접속하고, 되풀이되면 서버의 sshd 로그를 "
         "확인하십시오"},
        {"login timed out in the authentication",
         std::make_exception_ptr(
             korvane::LoginTimedOut(std::chrono::seconds(10), korvane::LoginTimedOut::Step::authentication)),
         "서버가 인증을 끝내지 않아 로그인 시간이 다 되었습니다 — 서버의 인증 설정(AuthenticationMethods)과 "
         "sshd "
         "로그를 확인하십시오"},
        {"short RSA host key", std::make_exception_ptr(korvane::RSAKeyTooShort(768)),
         "서버의 RSA 호스트 키가 768비트로 너무 짧아 믿을 수 없습니다 — 1024비트 이상이어야 합니다. 서버 "
         "관리자에게 "
         "호스트 키를 새로 만들도록 알리십시오"},
        {"violation", std::make_exception_ptr(rendossh::RendoSSHError::protocolViolation("userauth", "x")),
         protocol},
        {"channel refused",
         std::make_exception_ptr(rendossh::RendoSSHError::channelSetupRejected(1, "no")),
         {}},
        {"connection gone",
         std::make_exception_ptr(rendossh::RendoSSHError(rendossh::RendoSSHError::ErrorType::tcpShutdown)),
         "연결이 끊겼습니다 — 다시 접속하십시오"},
        {"disconnected", std::make_exception_ptr(korvane::ClientHandshakeHandler::Disconnected{}),
         "서버가 연결을 끊었습니다 — 다시 접속하십시오"},
        {"sftp without the subsystem", std::make_exception_ptr(korvane::SFTPError::subsystemRefused()),
         "이 서버는 SFTP를 제공하지 않습니다 — 서버의 sftp 서브시스템 설정을 확인하십시오"},
        {"sftp closed", std::make_exception_ptr(korvane::SFTPError::connectionClosed()),
         "파일을 주고받는 중에 연결이 끊겼습니다"},
        {"command failed", std::make_exception_ptr(korvane::SSHClientCommandFailed(3)),
         "명령이 실패했습니다 — 종료 코드 3"},
        {"closed channel", std::make_exception_ptr(runtime::ChannelError(runtime::ChannelError::Kind::eof)),
         "서버가 응답하지 않습니다 — 주소·포트가 맞는지, 방화벽이 막지 않는지 확인하십시오"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sentence = tavik::describeError(c.error);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(sentence, c.expected);
        }
        // The error's own what() is taken by rethrowing it, since an exception_ptr cannot be read
        // directly. An error in this table has to derive from std::exception, or it would escape
        // from the test here.
        std::string own;
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            own = e.what();
        }
        // The error's own text must not show up anywhere in the sentence, not even as an addition.
        // A new case needs a what() that is not empty, because an empty string is contained in any
        // text.
        EXPECT_FALSE(sentence.contains(QString::fromStdString(own))) << sentence.toStdString();
        // Has to stay before the next check, which reads the first character and needs one to be
        // there. The assertion leaves the test at once if the sentence is empty.
        ASSERT_FALSE(sentence.isEmpty());
        // U+AC00 is the first Hangul syllable in Unicode. A sentence that begins with a Latin
        // letter, such as a type or case name, lies far below it and fails.
        EXPECT_GE(sentence.front().unicode(), 0xAC00) << "a sentence of the application's own";
    }
}

} // namespace
