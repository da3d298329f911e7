// What the window says when a server is refused as OpenSSH refuses it, or cannot be agreed with,
// and that a server OpenSSH reaches is reached: a 768-bit RSA host key (refused, its size named;
// OpenSSH's ssh says "Invalid key length" of the same server), a 768-bit RSA key file of the user's
// (refused before anything is asked), an sshd whose only cipher the app does not speak (both
// lists named, the app's exactly what sshd's own log calls "their offer"), and an sshd hardened to
// ETM MACs (reached over AES-GCM).
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "SignInCase.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include <thread>

using tavik::AuthMethod;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportRegistry;
namespace tt = tavik::test;
using namespace std::chrono_literals;

namespace {

struct ServerJudgement : tt::SignInCase {
    int hostKeyQuestions = 0;

    void SetUp() override
    {
        SignInCase::SetUp();
        EmbeddedTransportRegistry::hostKeyDecision = [this](const tavik::HostKeyQuestion&) {
            ++hostKeyQuestions;
            return QtFuture::makeReadyFuture(true);
        };
        EmbeddedTransportRegistry::interactivePrompt = [](const tavik::InteractivePrompt&) {
            return QtFuture::makeReadyFuture(std::optional<QStringList>(QStringList{"anything"}));
        };
    }

    // Opens a shell as a session does: empty when it opened, else the sentence the user sees.
    QString openShell(const EmbeddedTransportConfig& config)
    {
        auto transport = EmbeddedSSHTransport::create(config, [this](const EmbeddedTransportConfig& c) {
            return tavik::SSHClientConnection::connect(c, vault, home, tt::patientTimeouts());
        });
        QString sentence;
        try {
            auto shell = tt::awaitResult(transport->openShell("xterm-256color", 80, 24), 60s);
            if (shell)
                shell->close();
        } catch (const tavik::EmbeddedTransportError& error) {
            sentence = error.errorDescription();
        } catch (const std::exception& other) {
            sentence = QStringLiteral("not a transport sentence: ") + QString::fromUtf8(other.what());
        }
        tt::awaitFinished(transport->disconnect(), 60s);
        return sentence;
    }

    EmbeddedTransportConfig configFor(int port, const std::string& user,
                                      AuthMethod auth = AuthMethod::keyFile)
    {
        EmbeddedTransportConfig c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = port;
        c.user = QString::fromStdString(user);
        c.auth = auth;
        return c;
    }
};

// The odd peer of the client library's tests, with a 768-bit RSA host key.
struct ShortHostKeyPeer {
    tt::TempDir dir;
    std::optional<tt::BackgroundProcess> process;
    int port = 0;
    ShortHostKeyPeer()
    {
        const std::string script =
            std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/odd_server_peer.py";
        process.emplace(std::vector<std::string>{"/usr/bin/python3", script, "0", "0", "rsa768"},
                        dir.file("peer.log"));
        port = tt::waitForReadyPort(dir.file("peer.log"), 60s);
        if (port == 0)
            throw std::runtime_error("odd_server_peer.py did not start: " +
                                     tt::readFile(dir.file("peer.log")));
    }
};

TEST_F(ServerJudgement, A768BitRSAHostKeyIsRefusedNamingItsSizeAsOpenSSHRefusesIt)
{
    ShortHostKeyPeer peer;
    // The oracle: OpenSSH's ssh refuses the same server.
    const auto ssh = tt::runProcess({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                     "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                     "HostKeyAlgorithms=rsa-sha2-512,rsa-sha2-256,ssh-rsa", "-p",
                                     std::to_string(peer.port), "anyone@127.0.0.1", "true"});
    EXPECT_NE(ssh.exitCode, 0);
    EXPECT_NE(ssh.err.find("Invalid key length"), std::string::npos) << ssh.err;

    auto config = configFor(peer.port, "anyone", AuthMethod::password);
    EXPECT_EQ(
        openShell(config).toStdString(),
        "서버의 RSA 호스트 키가 768비트로 너무 짧아 믿을 수 없습니다 — 1024비트 이상이어야 합니다. 서버 "
        "관리자에게 호스트 키를 새로 만들도록 알리십시오");
    EXPECT_EQ(hostKeyQuestions, 0) << "a key refused is never put to the user";
}

TEST_F(ServerJudgement, A768BitRSAKeyFileIsRefusedNamingItsSize)
{
    tt::SshdServer sshd;
    // Made by python3-cryptography: ssh-keygen makes and converts no key so short.
    const std::string keyPath = dir.file("id_rsa_768");
    const auto made = tt::runProcess(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "from cryptography.hazmat.primitives.asymmetric import rsa\n"
         "from cryptography.hazmat.primitives import serialization as s\n"
         "k = rsa.generate_private_key(65537, 768)\n"
         "open(sys.argv[1], 'wb').write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.OpenSSH, "
         "s.NoEncryption()))\n",
         keyPath});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ::chmod(keyPath.c_str(), 0600);
    // OpenSSH's ssh will not load it either.
    const auto ssh = tt::runProcess({"ssh-keygen", "-y", "-f", keyPath});
    EXPECT_NE(ssh.err.find("Invalid key length"), std::string::npos) << ssh.err;

    auto config = configFor(sshd.port(), sshd.user());
    config.identityFile = QString::fromStdString(keyPath);
    EXPECT_EQ(openShell(config).toStdString(), "키 파일의 RSA 키가 768비트로 너무 짧아 쓸 수 없습니다: " +
                                                   keyPath + " — 1024비트 이상인 키를 쓰십시오");
}

TEST_F(ServerJudgement, NoCommonCipherNamesWhatTheServerOffersAndWhatTheAppSpeaks)
{
    tt::SshdOptions options;
    options.hostKeyTypes = {"ed25519"};
    options.clientKeyTypes = {"ed25519"};
    options.extraConfig = {"Ciphers chacha20-poly1305@openssh.com"};
    tt::SshdServer sshd(options);
    auto config = configFor(sshd.port(), sshd.user());
    config.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
    const QString sentence = openShell(config);
    EXPECT_EQ(
        sentence.toStdString(),
        "서버와 함께 쓸 수 있는 암호 방식이 없습니다 — 서버가 제시한 것: chacha20-poly1305@openssh.com / 이 "
        "앱이 쓰는 것: aes256-gcm@openssh.com, aes128-gcm@openssh.com, aes256-ctr — 서버의 알고리즘 설정을 "
        "확인하십시오");
    // sshd's own log names the same lists: the app's offer is its "their offer". (sshd writes it
    // as it reads our KEXINIT, about when the app gives up; waited for, a bound against a hang.)
    const std::string logged = "no matching cipher found. Their offer: "
                               "aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr";
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (sshd.logText().find(logged) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(sshd.logText().find(logged), std::string::npos) << sshd.logText();
}

TEST_F(ServerJudgement, AServerHardenedToETMMacsIsReachedOverAESGCM)
{
    tt::SshdOptions options;
    options.hostKeyTypes = {"ed25519"};
    options.clientKeyTypes = {"ed25519"};
    options.extraConfig = {
        "MACs hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,umac-128-etm@openssh.com"};
    tt::SshdServer sshd(options);
    auto config = configFor(sshd.port(), sshd.user());
    config.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
    EXPECT_EQ(openShell(config).toStdString(), "");
    EXPECT_NE(sshd.logText().find("cipher: aes256-gcm@openssh.com MAC: <implicit>"), std::string::npos)
        << sshd.logText();
}

} // namespace
