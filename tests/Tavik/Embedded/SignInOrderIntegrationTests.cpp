// Sign-in asks what OpenSSH's ssh asks, in ssh's order, checked against ssh itself on the same
// files: the host key is judged before any secret is asked; a passphrase-protected
// ~/.ssh/id_ed25519 (with its ".pub", or with only the public part the key file holds in the
// clear) is offered by its public half, and its passphrase is asked only when the server would
// take the key. sshd's own log shows what was offered. A keyboard-interactive round without prompts
// is told, not asked, and the sign-in goes on.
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

#include <filesystem>

using tavik::AuthMethod;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportRegistry;
namespace tt = tavik::test;
using namespace std::chrono_literals;

namespace {

const std::string passphrase = "correct horse";

// What one side asked, in order: "host key", "passphrase", "password", or what else it was.
using Asked = std::vector<std::string>;

struct SignInOrder : tt::SignInCase {
    std::string key = dir.file("home/.ssh/id_ed25519");
    Asked asked;
    QStringList told;
    // The password question is closed: the sshd under test knows no password of this account.
    std::optional<QString> passwordAnswer;

    void SetUp() override
    {
        SignInCase::SetUp();
        ASSERT_EQ(tt::missingProgram({"ssh", "ssh-keygen", "sshd"}), "");
        tt::generateKey("ed25519", key, passphrase);
        EmbeddedTransportRegistry::hostKeyDecision = [this](const tavik::HostKeyQuestion&) {
            asked.push_back("host key");
            return QtFuture::makeReadyFuture(true);
        };
        EmbeddedTransportRegistry::interactivePrompt = [this](const tavik::InteractivePrompt& prompt) {
            std::optional<QStringList> answer;
            if (prompt.name == "키 패스워드") {
                asked.push_back("passphrase");
                answer = QStringList{QString::fromStdString(passphrase)};
            } else if (prompt.name.isEmpty() && prompt.fields.size() == 1 &&
                       prompt.fields[0].label == "패스워드") {
                asked.push_back("password");
                if (passwordAnswer)
                    answer = QStringList{*passwordAnswer};
            } else {
                asked.push_back("prompt " + prompt.fields.value(0).label.toStdString());
                if (passwordAnswer)
                    answer = QStringList{*passwordAnswer};
            }
            return QtFuture::makeReadyFuture(answer);
        };
    }

    // Opens a shell as a session does, the host key unknown: empty when it opened, else the sentence.
    QString openShell(int port, const std::string& user)
    {
        std::filesystem::remove(dir.file("known_hosts"));
        EmbeddedTransportConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = port;
        config.user = QString::fromStdString(user);
        config.auth = AuthMethod::automatic;
        auto transport = EmbeddedSSHTransport::create(
            config, [this](const EmbeddedTransportConfig& c, EmbeddedSSHTransport::SignInBegun begun,
                           std::shared_ptr<tavik::QuestionOwner> owner) {
                return tavik::SSHClientConnection::connect(c, vault, home, tt::patientTimeouts(), begun,
                                                           owner);
            });
        transport->setSignInNoticeObserver([this](const QString& text) { told.append(text); });
        QString sentence;
        try {
            auto shell = tt::awaitResult(transport->openShell("xterm-256color", 80, 24), 60s);
            if (shell)
                shell->close();
        } catch (const std::exception& error) {
            sentence = QString::fromUtf8(error.what());
            if (sentence.isEmpty())
                sentence = QStringLiteral("failed");
        }
        tt::awaitFinished(transport->disconnect(), 60s);
        return sentence;
    }

    // What OpenSSH's ssh asks of the same home and server, through an askpass program that notes
    // each question and answers the host-key question "yes", the passphrase question with the
    // passphrase and nothing else.
    Asked sshAsks(int port, const std::string& user, int& exitCode)
    {
        const std::string script = dir.file("askpass.sh");
        const std::string noted = dir.file("askpass.log");
        std::filesystem::remove(noted);
        std::filesystem::remove(dir.file("ssh_known_hosts"));
        tt::writeFile(script,
                      "#!/bin/sh\n"
                      "case \"$1\" in\n"
                      "  *'continue connecting'*) echo 'host key' >> '" +
                          noted +
                          "'; echo yes ;;\n"
                          "  *'passphrase for key'*) echo passphrase >> '" +
                          noted + "'; echo '" + passphrase +
                          "' ;;\n"
                          "  *password*) echo password >> '" +
                          noted +
                          "'; exit 1 ;;\n"
                          "  *) echo \"other $1\" >> '" +
                          noted +
                          "'; exit 1 ;;\n"
                          "esac\n",
                      0755);
        tt::ProcessOptions options;
        options.env = {{"SSH_ASKPASS", script},
                       {"SSH_ASKPASS_REQUIRE", "force"},
                       {"DISPLAY", ":0"},
                       {"SSH_AUTH_SOCK", ""}};
        options.timeout = 60s;
        const auto result = tt::runProcess({"ssh",
                                            "-F",
                                            "/dev/null",
                                            "-p",
                                            std::to_string(port),
                                            "-o",
                                            "UserKnownHostsFile=" + dir.file("ssh_known_hosts"),
                                            "-o",
                                            "GlobalKnownHostsFile=/dev/null",
                                            "-o",
                                            "StrictHostKeyChecking=ask",
                                            "-o",
                                            "IdentitiesOnly=yes",
                                            "-o",
                                            "IdentityFile=" + key,
                                            "-o",
                                            "NumberOfPasswordPrompts=1",
                                            "-o",
                                            "BatchMode=no",
                                            "-T",
                                            user + "@127.0.0.1",
                                            "true"},
                                           options);
        exitCode = result.exitCode;
        Asked out;
        if (std::filesystem::exists(noted)) {
            for (const QString& line :
                 QString::fromStdString(tt::readFile(noted)).split('\n', Qt::SkipEmptyParts))
                out.push_back(line.toStdString());
        }
        return out;
    }

    // Puts the key's ".pub" (its line `pub`) beside it, or takes it away: the key file's clear
    // public part then serves.
    void keepPub(bool withPub, const std::string& pub) const
    {
        if (withPub)
            tt::writeFile(key + ".pub", pub);
        else
            std::filesystem::remove(key + ".pub");
    }

    // "SHA256:…" of the key file's public half, as sshd names it in its log.
    std::string fingerprint() const
    {
        const auto listed = tt::runProcess({"ssh-keygen", "-l", "-f", key + ".pub"}).out;
        const auto start = listed.find("SHA256:");
        return listed.substr(start, listed.find(' ', start) - start);
    }
};

// A password site that never takes the key: neither side asks its passphrase; both judge the host
// key first, offer the key's public half, and go on to the password. sshd's log names the key as
// refused, and no signature of it was ever checked. Alike with the ".pub" beside the key and
// without it (the key file's clear public part then serves).
TEST_F(SignInOrder, APasswordSiteNeverAsksThePassphraseOfAKeyItRefuses)
{
    tt::SshdOptions options;
    // sshd keeps the first value of a setting: the base config refuses passwords, a Match block allows them.
    options.extraConfig = {"Match all", "PasswordAuthentication yes"};
    tt::SshdServer sshd(options);
    const std::string fp = fingerprint();
    const std::string pub = tt::readFile(key + ".pub");
    for (const bool withPub : {true, false}) {
        SCOPED_TRACE(withPub ? "with .pub" : "without .pub");
        keepPub(withPub, pub);
        int sshExit = 0;
        const Asked expected{"host key", "password"};
        EXPECT_EQ(sshAsks(sshd.port(), sshd.user(), sshExit), expected);
        EXPECT_NE(sshExit, 0);

        asked.clear();
        const std::size_t logBefore = sshd.logText().size();
        const QString sentence = openShell(sshd.port(), sshd.user());
        EXPECT_FALSE(sentence.isEmpty());
        EXPECT_EQ(asked, expected);
        const std::string log = sshd.logText().substr(logBefore);
        // Asked about, as ssh asks ("test"), never signed with.
        EXPECT_NE(log.find("publickey test pkalg ssh-ed25519 pkblob ED25519 " + fp), std::string::npos)
            << log;
        EXPECT_NE(log.find("Failed publickey for " + sshd.user()), std::string::npos) << log;
        EXPECT_NE(log.find(fp), std::string::npos) << log;
        EXPECT_EQ(log.find("Accepted publickey"), std::string::npos) << log;
    }
}

// A key the server takes: its passphrase is asked once, after the host key, as ssh asks it, and
// the key signs in.
TEST_F(SignInOrder, AKeyTheServerTakesHasItsPassphraseAskedOnceAfterTheHostKey)
{
    tt::SshdServer sshd;
    const std::string fp = fingerprint();
    tt::writeFile(sshd.dir().file("authorized_keys"),
                  tt::readFile(sshd.dir().file("authorized_keys")) + tt::readFile(key + ".pub"), 0600);
    const std::string pub = tt::readFile(key + ".pub");
    for (const bool withPub : {true, false}) {
        SCOPED_TRACE(withPub ? "with .pub" : "without .pub");
        keepPub(withPub, pub);
        int sshExit = -1;
        const Asked expected{"host key", "passphrase"};
        EXPECT_EQ(sshAsks(sshd.port(), sshd.user(), sshExit), expected);
        EXPECT_EQ(sshExit, 0);

        asked.clear();
        const std::size_t logBefore = sshd.logText().size();
        EXPECT_EQ(openShell(sshd.port(), sshd.user()), QString());
        EXPECT_EQ(asked, expected);
        const std::string log = sshd.logText().substr(logBefore);
        EXPECT_NE(log.find("Accepted publickey for " + sshd.user()), std::string::npos) << log;
        EXPECT_NE(log.find(fp), std::string::npos) << log;
    }
}

// A round without prompts ("your password expires in 3 days") is told with its name and
// instruction and answered; the sign-in goes on to the password round and signs in. The key the
// server refuses was offered by its public half only, its passphrase never asked.
TEST_F(SignInOrder, ARoundWithoutPromptsIsToldAndTheSignInGoesOn)
{
    tt::TempDir peerDir;
    tt::BackgroundProcess peer(
        {"/usr/bin/python3",
         std::string(TAVIK_SOURCE_DIR) + "/tests/Tavik/Embedded/peers/signin_rounds_peer.py", "0"},
        peerDir.file("peer.log"));
    const int port = tt::waitForReadyPort(peerDir.file("peer.log"), 60s);
    ASSERT_NE(port, 0) << tt::readFile(peerDir.file("peer.log"));
    passwordAnswer = QString::fromStdString(passphrase);

    EXPECT_EQ(openShell(port, "ops"), QString());
    EXPECT_EQ(asked, (Asked{"host key", "prompt Password: "}));
    EXPECT_EQ(told, QStringList{"Password expiry\nYour password will expire in 3 days."});
    const std::string log = tt::readFile(peerDir.file("peer.log"));
    const std::string pub = tt::readFile(key + ".pub");
    const std::string blob = pub.substr(pub.find(' ') + 1, pub.rfind(' ') - pub.find(' ') - 1);
    EXPECT_NE(log.find("publickey refused " + blob), std::string::npos) << log;
    EXPECT_NE(log.find("empty round answered with 0 responses"), std::string::npos) << log;
    EXPECT_NE(log.find("keyboard-interactive accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("shell granted"), std::string::npos) << log;
}

} // namespace
