// The embedded transport against OpenSSH sshd on 127.0.0.1, through the transport contract.
#include "Common/TestSupport.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHConnection.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <climits>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using tavik::AuthMethod;
using tavik::CommandResult;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportError;
using tavik::EmbeddedTransportRegistry;
using tavik::HostKeyQuestion;
using tavik::InteractivePrompt;
namespace tt = tavik::test;

namespace {

struct EmbeddedSSH : ::testing::Test {
    tt::TempDir dir;
    QString knownHosts = QString::fromStdString(dir.file("known_hosts"));
    QString home = QString::fromStdString(dir.file("home"));
    std::shared_ptr<tavik::MemoryPasswordVault> vault = std::make_shared<tavik::MemoryPasswordVault>();
    QList<HostKeyQuestion> questions;
    std::optional<bool> trust = true; // none: no host-key hook
    QList<InteractivePrompt> prompts;
    QList<std::optional<QStringList>> answers;
    std::atomic<int> attempts{0};

    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        qputenv("TAVIK_KNOWN_HOSTS", knownHosts.toUtf8());
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
            prompts.append(prompt);
            std::optional<QStringList> answer;
            if (!answers.isEmpty())
                answer = answers.takeFirst();
            return QtFuture::makeReadyFuture(answer);
        };
    }
    void TearDown() override
    {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }

    EmbeddedTransportConfig configFor(const tt::SshdServer& server,
                                      std::optional<std::string> keyType = "ed25519")
    {
        EmbeddedTransportConfig c;
        c.host = QString::fromStdString(server.host());
        c.port = server.port();
        c.user = QString::fromStdString(server.user());
        c.auth = keyType ? AuthMethod::keyFile : AuthMethod::automatic;
        if (keyType)
            c.identityFile = QString::fromStdString(server.clientKeyPath(*keyType));
        return c;
    }
    std::shared_ptr<EmbeddedSSHTransport> transport(const EmbeddedTransportConfig& config)
    {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        if (trust) {
            EmbeddedTransportRegistry::hostKeyDecision = [this](const HostKeyQuestion& question) {
                questions.append(question);
                return QtFuture::makeReadyFuture(*trust);
            };
        }
        return EmbeddedSSHTransport::create(config, [this](const EmbeddedTransportConfig& c,
                                                           EmbeddedSSHTransport::SignInBegun signInBegun,
                                                           std::shared_ptr<tavik::QuestionOwner> questions) {
            ++attempts;
            return tavik::SSHClientConnection::connect(c, vault, home, tt::patientTimeouts(),
                                                       std::move(signInBegun), std::move(questions));
        });
    }
    // Connects without running anything (the test sshd takes seconds for every session).
    std::exception_ptr connect(const std::shared_ptr<EmbeddedSSHTransport>& t)
    {
        const auto connecting = t->connectedClient();
        EXPECT_TRUE(tt::processEventsUntil([&] { return connecting.isDone(); }, std::chrono::seconds(60)));
        try {
            connecting.wait();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // The test sshd logs at debug level, and its session processes copy some of that to the
    // command's standard error.
    static CommandResult withoutServerDebug(CommandResult result)
    {
        QStringList kept;
        for (const QString& line : result.stderr.split('\n'))
            if (!line.startsWith("debug1: ") && !line.startsWith("debug2: ") && !line.startsWith("debug3: "))
                kept.append(line);
        result.stderr = kept.join('\n');
        return result;
    }
    std::exception_ptr failure(const QFuture<CommandResult>& future)
    {
        try {
            tt::awaitResult(future, std::chrono::seconds(60));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    static std::string fingerprintOf(const std::string& publicKeyFile)
    {
        const auto listed = tt::runProcess({"ssh-keygen", "-l", "-E", "sha256", "-f", publicKeyFile}).out;
        const std::string rest = listed.substr(listed.find(' ') + 1);
        return rest.substr(0, rest.find(' '));
    }
    // A shell reads what is typed only once its start-up is done; typed earlier, it can be eaten.
    static bool waitForPrompt(const QByteArray& output)
    {
        const bool shown =
            tt::processEventsUntil([&] { return output.contains(tt::SshdServer::shellPrompt); });
        EXPECT_TRUE(shown) << output.toStdString();
        return shown;
    }
    // The attempt connected where `kind` is none, else failed for that reason.
    static void expectEnding(const std::exception_ptr& error,
                             std::optional<EmbeddedTransportError::Kind> kind)
    {
        if (!kind) {
            EXPECT_FALSE(error);
            return;
        }
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const EmbeddedTransportError& e) {
            EXPECT_EQ(e.kind(), *kind);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // A refused connection ends with its refusal's sentence and sends the server nothing.
    void expectRefusedWithoutDialling(const tt::SshdServer& server, const EmbeddedTransportConfig& config)
    {
        const std::string before = server.logText();
        const auto error = connect(transport(config));
        try {
            std::rethrow_exception(error);
        } catch (const EmbeddedTransportError& e) {
            EXPECT_EQ(e.errorDescription(), *config.refusal);
        } catch (...) {
            ADD_FAILURE() << "another ending";
        }
        EXPECT_EQ(server.logText().substr(before.size()).find("Connection from"), std::string::npos);
    }
    // The connection of a site that follows the home's SSH client configuration under its name.
    EmbeddedTransportConfig configuredSite(const QString& name, const tt::SshdServer& server) const
    {
        tavik::Site site;
        site.name = name;
        site.importedFromSSHConfig = true;
        tavik::SessionEnvironment environment;
        environment.sshConfigPath = home + "/.ssh/config";
        environment.sshHome = home;
        environment.loginName = QString::fromStdString(server.user());
        return tavik::SessionConnectionSettings::make(site, tavik::ResolvedSettings{}, environment);
    }
    // The server's name in known_hosts, its host key and another key, each key as "type base64".
    struct ServerKeys {
        std::string name;
        std::string hostKey;
        std::string otherKey;
    };
    static ServerKeys keysOf(const tt::SshdServer& server)
    {
        ServerKeys keys;
        keys.name = "[127.0.0.1]:" + std::to_string(server.port());
        const std::string hostLine = server.hostPublicKeyLine("ed25519");
        keys.hostKey = hostLine.substr(0, hostLine.find(' ', hostLine.find(' ') + 1));
        tt::TempDir other;
        tt::generateKey("ed25519", other.file("k"));
        const std::string otherLine = tt::readFile(other.file("k.pub"));
        keys.otherKey = otherLine.substr(0, otherLine.find(' ', otherLine.find(' ') + 1));
        return keys;
    }
    bool keygenFinds(const tt::SshdServer& server) const
    {
        const auto found = tt::runProcess({"ssh-keygen", "-F", "[127.0.0.1]:" + std::to_string(server.port()),
                                           "-f", knownHosts.toStdString()});
        return found.exitCode == 0 && !found.out.empty();
    }
};

TEST_F(EmbeddedSSH, TrustedUnknownHostIsRememberedForKeygenAndNotAskedAgain)
{
    struct Case {
        const char* clientKey;
        const char* hostKey;
        const char* keyType;
    };
    const Case cases[] = {
        {"ed25519", "ed25519", "ssh-ed25519"},
        {"ed25519", "ecdsa", "ecdsa-sha2-nistp256"},
        {"ed25519", "ecdsa521", "ecdsa-sha2-nistp521"},
        {"rsa", "rsa", "ssh-rsa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostKey);
        questions.clear();
        tt::SshdServer server({{c.hostKey},
                               {c.clientKey},
                               {"HostKeyAlgorithms +ssh-rsa", "PubkeyAcceptedAlgorithms +ssh-rsa"},
                               ""});
        auto first = transport(configFor(server, c.clientKey));
        ASSERT_FALSE(connect(first));
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0].kind, HostKeyQuestion::Kind::unknown);
        EXPECT_EQ(questions[0].port, server.port());
        EXPECT_EQ(questions[0].keyType, c.keyType);
        EXPECT_EQ(questions[0].fingerprint.toStdString(),
                  fingerprintOf(server.hostKeyPath(c.hostKey) + ".pub"));
        EXPECT_TRUE(keygenFinds(server));
        tt::awaitVoid(first->disconnect());

        EXPECT_FALSE(connect(transport(configFor(server, c.clientKey))));
        EXPECT_EQ(questions.size(), 1);
    }
}

TEST_F(EmbeddedSSH, SignInIsReportedOnceForEachConnectionAfterItsHostKeyIsTrusted)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    QStringList events;
    EmbeddedTransportRegistry::hostKeyDecision = {};
    const auto observed = [&](const std::shared_ptr<EmbeddedSSHTransport>& t, bool trusted) {
        EmbeddedTransportRegistry::hostKeyDecision = [&events, trusted](const HostKeyQuestion&) {
            events.append(QStringLiteral("host key"));
            return QtFuture::makeReadyFuture(trusted);
        };
        t->setSignInObserver([&events] { events.append(QStringLiteral("sign-in")); });
        return t;
    };
    trust.reset();

    // A refused host key ends the attempt before sign-in.
    const auto refused = observed(transport(configFor(server)), false);
    EXPECT_TRUE(connect(refused));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList{QStringLiteral("host key")});

    events.clear();
    const auto t = observed(transport(configFor(server)), true);
    ASSERT_FALSE(connect(t));
    ASSERT_TRUE(tt::processEventsUntil([&] { return events.size() == 2; }))
        << events.join(", ").toStdString();
    EXPECT_EQ(events, (QStringList{QStringLiteral("host key"), QStringLiteral("sign-in")}));
    // The held connection serves a command without signing in again.
    EXPECT_EQ(tt::awaitResult(t->run(QStringLiteral("echo once"))).stdout, QStringLiteral("once\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), 2);
    // A new connection signs in again; its host key is known by now.
    tt::awaitVoid(t->disconnect());
    ASSERT_FALSE(connect(t));
    ASSERT_TRUE(tt::processEventsUntil([&] { return events.size() == 3; }))
        << events.join(", ").toStdString();
    EXPECT_EQ(events.last(), QStringLiteral("sign-in"));
}

// Debian's sshd with its default algorithms (no ssh-rsa anywhere): an RSA 3072 user key logs in,
// signing with SHA-2, and the RSA host key is verified under rsa-sha2-512 and remembered as the
// "ssh-rsa" key it is.
TEST_F(EmbeddedSSH, RSAKeysLogInToAServerWithItsDefaultAlgorithms)
{
    tt::SshdServer server({{"rsa"}, {"rsa"}, {}, ""});
    ASSERT_EQ(tt::readFile(server.configPath()).find("ssh-rsa"), std::string::npos);
    auto t = transport(configFor(server, "rsa"));
    const auto result = withoutServerDebug(tt::awaitResult(t->run("whoami"), std::chrono::seconds(60)));
    EXPECT_EQ(result.stdout.toStdString(), server.user() + "\n") << server.logText();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].keyType, "ssh-rsa");
    EXPECT_EQ(questions[0].fingerprint.toStdString(), fingerprintOf(server.hostKeyPath("rsa") + ".pub"));
    EXPECT_TRUE(keygenFinds(server));
    const auto log = server.logText();
    EXPECT_NE(log.find("kex: host key algorithm: rsa-sha2-512"), std::string::npos) << log;
    EXPECT_NE(log.find("Accepted publickey for " + server.user()), std::string::npos) << log;
    tt::awaitVoid(t->disconnect());
}

TEST_F(EmbeddedSSH, EncryptedDefaultKeyAsksForItsPassphrase)
{
    tt::SshdServer server({{"ed25519"}, {}, {}, ""});
    const std::string key = home.toStdString() + "/.ssh/id_ed25519";
    tt::generateKey("ed25519", key, "pass phrase");
    std::string authorized = tt::readFile(server.dir().file("authorized_keys"));
    authorized += tt::readFile(key + ".pub");
    tt::writeFile(server.dir().file("authorized_keys"), authorized, 0600);

    answers = {QStringList{"wrong"}, QStringList{"pass phrase"}};
    auto t = transport(configFor(server, std::nullopt));
    EXPECT_FALSE(connect(t));
    ASSERT_EQ(prompts.size(), 2);
    for (const auto& prompt : prompts)
        EXPECT_EQ(prompt.source, InteractivePrompt::Source::local);
    // The second question says why it is asked again.
    EXPECT_EQ(prompts[0].instruction, "~/.ssh/id_ed25519");
    EXPECT_EQ(prompts[1].instruction, "~/.ssh/id_ed25519\n패스워드가 맞지 않습니다 — 다시 입력하십시오");
}

// Automatic sign-in offers a key file once however it is named. The server does not know the key,
// so every offer of it shows in its log, and, as with OpenSSH's ssh, the key is offered by its public
// half and its passphrase never asked: the stored password, or the password question, follows.
TEST_F(EmbeddedSSH, EachKeyIsOfferedOnceAndARefusedKeyIsNeverUnlocked)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    const QString key = home + "/.ssh/id_ed25519";
    tt::generateKey("ed25519", key.toStdString(), "pass phrase");
    ASSERT_EQ(::symlink("id_ed25519", (home + "/.ssh/work").toUtf8().constData()), 0);
    const QUuid site = QUuid::createUuid();
    vault->save("not the password", site, "site");

    using Kind = EmbeddedTransportError::Kind;
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<QString> identityFile;
        bool storedPassword;
        int keyOffers;
        int passwordOffers;
        Kind ending;
    };
    // Every question the user gets (the password's, never a passphrase's) is closed.
    const QList<std::optional<QStringList>> closed{std::nullopt};
    const Case cases[] = {
        {"default key named from home", AuthMethod::automatic, "~/.ssh/id_ed25519", false, 1, 0,
         Kind::questionDismissed},
        {"default key named whole", AuthMethod::automatic, key, false, 1, 0, Kind::questionDismissed},
        {"default key through a link", AuthMethod::automatic, "~/.ssh/work", false, 1, 0,
         Kind::questionDismissed},
        {"automatic: the stored password follows", AuthMethod::automatic, std::nullopt, true, 1, 1,
         Kind::questionDismissed},
        {"key file: the password question follows", AuthMethod::keyFile, key, true, 1, 0,
         Kind::questionDismissed},
    };
    const auto count = [](const std::string& text, const std::string& word) {
        int found = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++found;
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        answers = closed;
        auto config = configFor(server, std::nullopt);
        config.auth = c.auth;
        config.identityFile = c.identityFile;
        if (c.storedPassword)
            config.passwordSourceID = site;
        const std::string before = server.logText();
        const auto error = connect(transport(config));
        // What the server logs of an attempt is all written once it has seen the connection end.
        const auto since = [&] { return server.logText().substr(before.size()); };
        const bool reached = count(since(), "Connection from") > 0;
        EXPECT_EQ(reached, c.keyOffers + c.passwordOffers > 0) << since();
        if (reached) {
            ASSERT_TRUE(tt::processEventsUntil(
                [&] {
                    const std::string log = since();
                    return count(log, "Connection closed by") + count(log, "Disconnected from") > 0;
                },
                std::chrono::seconds(60)))
                << since();
        }
        const std::string log = since();
        int passphraseQuestions = 0;
        for (const auto& prompt : prompts)
            passphraseQuestions += prompt.source == InteractivePrompt::Source::local ? 1 : 0;
        EXPECT_EQ(passphraseQuestions, 0);
        EXPECT_EQ(count(log, "Failed publickey for"), c.keyOffers) << log;
        EXPECT_EQ(count(log, "Failed password for"), c.passwordOffers) << log;
        try {
            std::rethrow_exception(error);
        } catch (const EmbeddedTransportError& e) {
            EXPECT_EQ(e.kind(), c.ending) << e.errorDescription().toStdString();
        } catch (...) {
            ADD_FAILURE() << "another ending";
        }
    }
}

TEST_F(EmbeddedSSH, HostKeysThatAreNotTrusted)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    const auto [name, hostKey, otherKey] = keysOf(server);

    struct Case {
        const char* name;
        std::string file;
        std::optional<bool> trust;
        std::optional<EmbeddedTransportError::Kind> error;
        int questions;
    };
    const std::vector<Case> cases = {
        {"unknown, refused", "", false, EmbeddedTransportError::Kind::unknownHost, 1},
        {"unknown, no hook", "", std::nullopt, EmbeddedTransportError::Kind::unknownHost, 0},
        {"changed, refused", name + " " + otherKey + "\n", false,
         EmbeddedTransportError::Kind::hostKeyChanged, 1},
        {"changed, trusted", name + " " + otherKey + "\n", true, std::nullopt, 1},
        {"revoked", "@revoked * " + hostKey + "\n" + name + " " + hostKey + "\n", true,
         EmbeddedTransportError::Kind::revokedHostKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        QFile::remove(knownHosts + ".old");
        tt::writeFile(knownHosts.toStdString(), c.file, 0600);
        trust = c.trust;
        const auto error = connect(transport(configFor(server)));
        EXPECT_EQ(questions.size(), c.questions);
        if (!c.error) {
            EXPECT_FALSE(error);
            EXPECT_EQ(questions[0].kind, HostKeyQuestion::Kind::changed);
            EXPECT_TRUE(questions[0].oldFingerprint.has_value());
            EXPECT_EQ(tt::readFile(knownHosts.toStdString() + ".old"), c.file);
            EXPECT_TRUE(keygenFinds(server));
            continue;
        }
        try {
            std::rethrow_exception(error);
        } catch (const EmbeddedTransportError& e) {
            EXPECT_EQ(e.kind(), *c.error);
            EXPECT_EQ(e.fingerprint().toStdString(), fingerprintOf(server.hostKeyPath("ed25519") + ".pub"));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(tt::readFile(knownHosts.toStdString()), c.file) << "a refused key leaves the file alone";
    }
}

// A server is asked first for the key types known_hosts holds for it, as ssh asks, so a server
// whose one known key is of a type the client does not prefer still connects without a question.
TEST_F(EmbeddedSSH, AServerProvesItselfWithTheKeyTypeKnownForIt)
{
    tt::SshdServer server({{"ed25519", "ecdsa", "rsa"}, {"ed25519"}, {}, ""});
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());
    for (const char* type : {"rsa", "ecdsa", "ed25519"}) {
        SCOPED_TRACE(type);
        questions.clear();
        const std::string file = name + " " + server.hostPublicKeyLine(type) + "\n";
        tt::writeFile(knownHosts.toStdString(), file, 0600);
        // ssh itself connects with this file, checking strictly.
        const auto ssh = tt::runProcess(
            {"ssh", "-F", "/dev/null", "-p", std::to_string(server.port()), "-i",
             server.clientKeyPath("ed25519"), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
             "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no", "-o",
             "UserKnownHostsFile=" + knownHosts.toStdString(), server.user() + "@127.0.0.1", "true"});
        EXPECT_EQ(ssh.exitCode, 0) << ssh.err;
        trust = false;
        EXPECT_FALSE(connect(transport(configFor(server))));
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_EQ(tt::readFile(knownHosts.toStdString()), file);
    }
}

// Keys that ssh would not take without asking are never taken without asking here either: one
// excluded by a negated pattern, and one revoked in a file whose other lines are not UTF-8.
TEST_F(EmbeddedSSH, KeysSshWouldNotTrustAreNeverTakenWithoutAQuestion)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string hostLine = server.hostPublicKeyLine("ed25519");
    const std::string hostKey = hostLine.substr(0, hostLine.find(' ', hostLine.find(' ') + 1));
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::string file;
        std::optional<EmbeddedTransportError::Kind> error;
        int questions;
    };
    const std::vector<Case> cases = {
        {"excluded by negation", "[127.0.0.1]:*,![127.0.0.1]:" + port + " " + hostKey + "\n",
         EmbeddedTransportError::Kind::unknownHost, 1},
        {"revoked beside a Latin-1 comment",
         "# caf\xe9\n[127.0.0.1]:" + port + " " + tt::keyText(tt::newEd25519Key()).toStdString() +
             "\n@revoked * " + hostKey + "\n",
         EmbeddedTransportError::Kind::revokedHostKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        tt::writeFile(knownHosts.toStdString(), c.file, 0600);
        trust = false;
        const auto error = connect(transport(configFor(server)));
        EXPECT_EQ(questions.size(), c.questions);
        expectEnding(error, c.error);
        EXPECT_EQ(tt::readFile(knownHosts.toStdString()), c.file);
    }
}

TEST_F(EmbeddedSSH, ThroughAJumpHost)
{
    tt::SshdServer jump({{"ecdsa"}, {"ed25519"}, {}, ""});
    tt::SshdServer target({{"ed25519"}, {"ed25519"}, {}, ""});
    // The jump host is tried with the default keys only.
    tt::writeFile(home.toStdString() + "/.ssh/id_ed25519", tt::readFile(jump.clientKeyPath("ed25519")), 0600);
    auto config = configFor(target);
    config.jumpHost = QString::fromStdString(jump.user() + "@127.0.0.1:" + std::to_string(jump.port()));
    config.passwordSourceID = QUuid::createUuid();
    config.siteID = QUuid::createUuid();
    vault->save("target-secret", *config.passwordSourceID, "target");

    auto t = transport(config);
    EXPECT_EQ(tt::awaitResult(t->run("echo $SSH_CONNECTION"), std::chrono::seconds(60)).exitStatus, 0);
    ASSERT_EQ(questions.size(), 2);
    // Both questions are the site's, so that they can name it.
    EXPECT_EQ(questions[0].siteID, config.siteID);
    EXPECT_EQ(questions[1].siteID, config.siteID);
    EXPECT_EQ(questions[0].port, jump.port());
    EXPECT_EQ(questions[0].keyType, "ecdsa-sha2-nistp256");
    EXPECT_EQ(questions[1].port, target.port());
    EXPECT_NE(jump.logText().find("direct-tcpip"), std::string::npos);
    tt::awaitVoid(t->disconnect());
    EXPECT_FALSE(tt::awaitResult(t->isConnected()));
}

// Two hops to the target, each dialled through the one before it and each checked by its own rule:
// the target is set not to check its key, yet both hops' unknown keys are put to the user, and a
// hop whose own rule skips the check is not asked about.
TEST_F(EmbeddedSSH, ThroughAChainOfHopsEachCheckedByItsOwnRule)
{
    tt::SshdServer first({{"ecdsa"}, {"ed25519"}, {}, ""});
    tt::SshdServer second({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::SshdServer target({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::writeFile(home.toStdString() + "/.ssh/hop_key", tt::readFile(first.clientKeyPath("ed25519")), 0600);
    tt::writeFile(home.toStdString() + "/.ssh/second_key", tt::readFile(second.clientKeyPath("ed25519")),
                  0600);
    auto config = configFor(target);
    config.skipsHostKeyCheck = true;
    const auto hop = [&](const tt::SshdServer& server, const QString& key, bool skips) {
        return JumpHop{
            "127.0.0.1", server.port(), QString::fromStdString(server.user()), {home + "/.ssh/" + key}, skips,
            {},          true};
    };
    for (const bool secondSkips : {false, true}) {
        SCOPED_TRACE(secondSkips ? "the second hop's own rule skips" : "both hops check");
        questions.clear();
        QFile::remove(knownHosts);
        config.jumps = {hop(first, "hop_key", false), hop(second, "second_key", secondSkips)};
        auto t = transport(config);
        EXPECT_EQ(tt::awaitResult(t->run("echo $SSH_CONNECTION"), std::chrono::seconds(60)).exitStatus, 0);
        ASSERT_EQ(questions.size(), secondSkips ? 1 : 2);
        EXPECT_EQ(questions[0].port, first.port());
        EXPECT_EQ(questions[0].keyType, "ecdsa-sha2-nistp256");
        if (!secondSkips) {
            EXPECT_EQ(questions[1].port, second.port());
        }
        EXPECT_NE(first.logText().find("direct-tcpip"), std::string::npos);
        EXPECT_NE(second.logText().find("direct-tcpip"), std::string::npos);
        tt::awaitVoid(t->disconnect());
    }
}

// Each machine of a route configured in ~/.ssh/config is offered the keys ssh offers it: the files its
// own lines name and nothing else, or the default keys where it names none. A hop whose named key it
// does not accept once went on to the user's default keys, showing it the user's other identities and
// logging in where ssh does not.
TEST_F(EmbeddedSSH, EachConfiguredMachineIsOfferedTheKeysSSHOffersIt)
{
    tt::SshdServer hop({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::SshdServer target({{"ed25519"}, {"ed25519"}, {}, ""});
    // The default keys are what both servers accept; the key files named are keys of no server.
    tt::writeFile(home.toStdString() + "/.ssh/id_ed25519", tt::readFile(hop.clientKeyPath("ed25519")), 0600);
    for (const char* name : {"hop_named", "target_named"})
        ASSERT_EQ(tt::runProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                                  home.toStdString() + "/.ssh/" + name})
                      .exitCode,
                  0);
    const std::string named = fingerprintOf(home.toStdString() + "/.ssh/hop_named.pub");
    const std::string targetNamed = fingerprintOf(home.toStdString() + "/.ssh/target_named.pub");
    const std::string defaultKey = fingerprintOf(hop.clientKeyPath("ed25519") + ".pub");
    tt::writeFile(target.dir().file("authorized_keys"), tt::readFile(hop.clientKeyPath("ed25519") + ".pub"),
                  0600);
    // The keys a server was offered, each once, in the order first offered: from what its log says of
    // each public-key request (a query, or an attempt with its signature, failed or accepted).
    const auto offered = [](const tt::SshdServer& server, std::size_t from) {
        std::vector<std::string> keys;
        std::istringstream log(server.logText().substr(from));
        for (std::string line; std::getline(log, line);) {
            std::size_t at = line.find("pkblob ");
            if (at == std::string::npos && line.find("publickey for ") != std::string::npos)
                at = line.find("ssh2: ");
            if (at == std::string::npos)
                continue;
            std::istringstream words(line.substr(line.find(' ', at) + 1));
            std::string type;
            std::string key;
            words >> type >> key;
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
        return keys;
    };
    struct Case {
        const char* name;
        std::string hopLines;
        std::string targetLines;
        std::vector<std::string> hopOffered;
        std::vector<std::string> targetOffered; // empty: never reached
    };
    const std::vector<Case> cases = {
        {"each names a key file",
         "IdentityFile ~/.ssh/hop_named",
         "IdentityFile ~/.ssh/target_named",
         {named},
         {}},
        {"the hop names none", "", "IdentityFile ~/.ssh/target_named", {defaultKey}, {targetNamed}},
    };
    trust = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tt::writeFile((home + "/.ssh/config").toStdString(),
                      "Host hop\n  HostName 127.0.0.1\n  Port " + std::to_string(hop.port()) + "\n  User " +
                          hop.user() + "\n  " + c.hopLines + "\nHost gate\n  HostName 127.0.0.1\n  Port " +
                          std::to_string(target.port()) + "\n  User " + target.user() +
                          "\n  ProxyJump hop\n  " + c.targetLines + "\n",
                      0600);
        const EmbeddedTransportConfig config = configuredSite(QStringLiteral("gate"), target);
        ASSERT_FALSE(config.refusal.has_value()) << config.refusal->toStdString();
        const std::size_t hopLog = hop.logText().size();
        const std::size_t targetLog = target.logText().size();
        const auto error = connect(transport(config));
        EXPECT_TRUE(error) << "neither machine accepts the key named for it";
        EXPECT_EQ(offered(hop, hopLog), c.hopOffered);
        EXPECT_EQ(offered(target, targetLog), c.targetOffered);
    }
}

// A connection whose configuration file the SSH client would refuse sends nothing.
TEST_F(EmbeddedSSH, ARefusedConfigurationConnectsNowhere)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    auto config = configFor(server);
    config.refusal = QStringLiteral("~/.ssh/config 3번째 줄: 포트가 잘못되었다: 70000");
    expectRefusedWithoutDialling(server, config);
}

// A site that follows the SSH client configuration checks the host key where ssh checks it and as
// strictly: the files UserKnownHostsFile and GlobalKnownHostsFile name (not the application's own
// file), under HostKeyAlias, "yes" refusing an unknown key outright and "accept-new" remembering it
// without a word but refusing a changed one.
TEST_F(EmbeddedSSH, AConfiguredSiteChecksTheHostKeyWhereAndAsSSHDoes)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    const auto [name, hostKey, otherKey] = keysOf(server);
    const std::string work = (home + "/.ssh/kh_work").toStdString();
    const std::string global = (home + "/.ssh/kh_global").toStdString();

    struct Case {
        const char* name;
        std::string lines;  // the site's own lines in the configuration
        std::string own;    // the application's known_hosts file
        std::string inWork; // ~/.ssh/kh_work
        std::string inGlobal;
        std::optional<bool> trust;
        std::optional<EmbeddedTransportError::Kind> error;
        int questions;
        bool workRemembers = false; // kh_work lists the key afterwards
    };
    const std::vector<Case> cases = {
        {"another key in the named file, the application's own trusting it",
         "UserKnownHostsFile ~/.ssh/kh_work", name + " " + hostKey + "\n", name + " " + otherKey + "\n", "",
         false, EmbeddedTransportError::Kind::hostKeyChanged, 1},
        {"yes: unknown", "StrictHostKeyChecking yes\n  UserKnownHostsFile ~/.ssh/kh_work", "", "", "", true,
         EmbeddedTransportError::Kind::unknownHost, 0},
        {"yes: another key", "StrictHostKeyChecking yes\n  UserKnownHostsFile ~/.ssh/kh_work", "",
         name + " " + otherKey + "\n", "", true, EmbeddedTransportError::Kind::hostKeyChanged, 0},
        {"accept-new: unknown", "StrictHostKeyChecking accept-new\n  UserKnownHostsFile ~/.ssh/kh_work", "",
         "", "", std::nullopt, std::nullopt, 0, true},
        {"accept-new: another key", "StrictHostKeyChecking accept-new\n  UserKnownHostsFile ~/.ssh/kh_work",
         "", name + " " + otherKey + "\n", "", true, EmbeddedTransportError::Kind::hostKeyChanged, 0},
        {"the alias names the key", "HostKeyAlias gate-alias\n  UserKnownHostsFile ~/.ssh/kh_work", "",
         "gate-alias " + hostKey + "\n", "", std::nullopt, std::nullopt, 0},
        {"the alias, not the address, is looked up",
         "HostKeyAlias gate-alias\n  UserKnownHostsFile ~/.ssh/kh_work", "", name + " " + hostKey + "\n", "",
         false, EmbeddedTransportError::Kind::unknownHost, 1},
        {"the global file trusts it", "UserKnownHostsFile ~/.ssh/kh_work\n  GlobalKnownHostsFile " + global,
         "", "", name + " " + hostKey + "\n", std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        tt::writeFile(knownHosts.toStdString(), c.own, 0600);
        tt::writeFile(work, c.inWork, 0600);
        tt::writeFile(global, c.inGlobal, 0600);
        tt::writeFile((home + "/.ssh/config").toStdString(),
                      "Host gate\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) +
                          "\n  User " + server.user() + "\n  IdentityFile " +
                          server.clientKeyPath("ed25519") + "\n  " + c.lines +
                          "\nHost *\n  GlobalKnownHostsFile " + global + "\n",
                      0600);
        const EmbeddedTransportConfig config = configuredSite(QStringLiteral("gate"), server);
        ASSERT_FALSE(config.refusal.has_value()) << config.refusal->toStdString();
        trust = c.trust;
        const auto error = connect(transport(config));
        EXPECT_EQ(questions.size(), c.questions);
        if (c.questions > 0 && c.error == EmbeddedTransportError::Kind::hostKeyChanged) {
            EXPECT_EQ(questions[0].kind, HostKeyQuestion::Kind::changed);
        }
        expectEnding(error, c.error);
        const auto found = tt::runProcess({"ssh-keygen", "-F", name, "-f", work});
        EXPECT_EQ(found.exitCode == 0 && !found.out.empty() && c.inWork.empty(), c.workRemembers);
        EXPECT_EQ(tt::readFile(knownHosts.toStdString()), c.own)
            << "the application's own file is not the site's";
    }
}

// A site whose route runs a command (here a ProxyCommand after "ProxyJump none", which only sets the
// jump host) cannot be reached as ssh reaches it: its session says why and dials nothing.
TEST_F(EmbeddedSSH, ASiteReachedThroughACommandIsRefusedAndDialsNothing)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    tt::writeFile((home + "/.ssh/config").toStdString(),
                  "Host pjn2\n  ProxyJump none\nHost pjn2\n  HostName 127.0.0.1\n  Port " +
                      std::to_string(server.port()) + "\n  User " + server.user() +
                      "\n  ProxyCommand nc %h %p\n",
                  0600);
    const EmbeddedTransportConfig config = configuredSite(QStringLiteral("pjn2"), server);
    ASSERT_TRUE(config.refusal.has_value());
    EXPECT_TRUE(config.refusal->startsWith(QStringLiteral("pjn2: ")));
    EXPECT_TRUE(config.refusal->contains(QStringLiteral("config 7번째 줄"))) << config.refusal->toStdString();
    EXPECT_TRUE(config.refusal->contains(QStringLiteral("ProxyCommand")));
    expectRefusedWithoutDialling(server, config);
}

// The transport's own work and its connection's share one thread, directly and through a jump host:
// each transfer then crosses between threads only to and from the window's.
TEST_F(EmbeddedSSH, TheConnectionAndItsFileServiceRunOnTheTransportsLoop)
{
    tt::SshdServer jump({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::SshdServer target({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::writeFile(home.toStdString() + "/.ssh/id_ed25519", tt::readFile(jump.clientKeyPath("ed25519")), 0600);
    auto throughJump = configFor(target);
    throughJump.jumpHost = QString::fromStdString(jump.user() + "@127.0.0.1:" + std::to_string(jump.port()));
    for (const auto& config : {configFor(target), throughJump}) {
        SCOPED_TRACE(config.jumpHost.value_or("direct").toStdString());
        auto t = transport(config);
        ASSERT_EQ(connect(t), nullptr);
        const auto connected = t->connectedClient();
        ASSERT_TRUE(tt::processEventsUntil([&] { return connected.isDone(); }));
        const auto opening = connected.wait()->openSFTP();
        ASSERT_TRUE(tt::processEventsUntil([&] { return opening.isDone(); }, std::chrono::seconds(60)));
        const auto sftp = opening.wait();
        EXPECT_EQ(&sftp->eventLoop(), &connected.eventLoop());
        const auto closing = sftp->close();
        EXPECT_TRUE(tt::processEventsUntil([&] { return closing.isDone(); }));
        tt::awaitVoid(t->disconnect());
    }
}

// The jump host is up and signs the user in, but will not open the way on to the target: the
// sentence names both hops, says the jump host refused and gives its reason, and points at what
// the user can change there rather than at a limit of sessions.
TEST_F(EmbeddedSSH, AJumpHostThatWillNotReachTheTargetSaysSoInItsOwnWords)
{
    tt::SshdServer jump({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::SshdVariant noForwarding(jump, "Subsystem sftp /usr/lib/openssh/sftp-server",
                                 {"AllowTcpForwarding no"});
    tt::writeFile(home.toStdString() + "/.ssh/id_ed25519", tt::readFile(jump.clientKeyPath("ed25519")), 0600);
    const int closedPort = tt::freeTcpPort();
    const QString unresolvable = "tavik-no-such-host.invalid";
    struct Case {
        const char* name;
        int jumpPort;
        QString target;
        int targetPort;
        quint32 reasonCode;
        QString sentence; // "%1" the jump host's port, "%2" the target's
    };
    const Case cases[] = {
        {"nothing listens at the target", jump.port(), "127.0.0.1", closedPort, 2,
         QString("점프 호스트(127.0.0.1:%1)가 대상(127.0.0.1:%2)에 연결하지 못했습니다: Connection refused — "
                 "대상의 주소·포트가 맞는지, 그 서버가 켜져 있는지 확인하십시오")},
        {"the target's name does not resolve", jump.port(), unresolvable, 22, 2,
         QString("점프 호스트(127.0.0.1:%1)가 대상(") + unresolvable + ":%2)에 연결하지 못했습니다: "},
        {"the jump host forwards nothing", noForwarding.port(), "127.0.0.1", jump.port(), 1,
         QString(
             "점프 호스트(127.0.0.1:%1)가 대상(127.0.0.1:%2)으로 가는 길을 열어 주지 않았습니다: open failed "
             "— 점프 호스트의 AllowTcpForwarding 설정을 확인하십시오")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = configFor(jump);
        config.host = c.target;
        config.port = c.targetPort;
        config.jumpHost = QString::fromStdString(jump.user() + "@127.0.0.1:" + std::to_string(c.jumpPort));
        const auto error = connect(transport(config));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const EmbeddedTransportError& e) {
            EXPECT_EQ(e.kind(), EmbeddedTransportError::Kind::jumpRefused);
            EXPECT_EQ(e.host(), "127.0.0.1");
            EXPECT_EQ(e.port(), c.jumpPort);
            EXPECT_EQ(e.target(), c.target);
            EXPECT_EQ(e.targetPort(), c.targetPort);
            EXPECT_EQ(e.reasonCode(), c.reasonCode);
            const QString sentence = e.errorDescription();
            const QString expected = c.sentence.arg(c.jumpPort).arg(c.targetPort);
            if (c.sentence.endsWith(": ")) {
                // The resolver's words differ between machines; some words there must be.
                EXPECT_TRUE(sentence.startsWith(expected)) << sentence.toStdString();
                EXPECT_FALSE(e.reason().trimmed().isEmpty());
                EXPECT_TRUE(
                    sentence.endsWith(" — 대상의 주소·포트가 맞는지, 그 서버가 켜져 있는지 확인하십시오"))
                    << sentence.toStdString();
            } else {
                EXPECT_EQ(sentence, expected);
            }
            EXPECT_FALSE(sentence.contains("MaxSessions")) << sentence.toStdString();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(EmbeddedSSH, RefusedJumpHostNamesTheTarget)
{
    tt::SshdServer target({{"ed25519"}, {"ed25519"}, {}, ""});
    auto config = configFor(target);
    config.jumpHost = QString("127.0.0.1:%1").arg(tt::freeTcpPort());
    try {
        const auto error = connect(transport(config));
        ASSERT_TRUE(error);
        std::rethrow_exception(error);
    } catch (const EmbeddedTransportError& e) {
        EXPECT_EQ(e.kind(), EmbeddedTransportError::Kind::connectionFailed);
        EXPECT_EQ(e.errorDescription(),
                  QString("127.0.0.1:%1 에 연결할 수 없습니다 — 연결이 거부되었습니다 — 그 포트에서 "
                          "SSH가 실행 중인지 확인하십시오")
                      .arg(target.port()));
    }
}

TEST_F(EmbeddedSSH, CommandsReportHowTheyEnded)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    struct Case {
        const char* command;
        CommandResult expected;
    };
    const Case cases[] = {
        // A byte that is no UTF-8 comes back as itself, not as a replacement mark.
        {"printf 'a\\377b'; printf err >&2; exit 3",
         {3, QStringLiteral("a") + QChar(char16_t(0xDCFF)) + "b", "err"}},
        {"kill -KILL $$", {137, "", "", false, tavik::ExitSignal{"KILL", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutServerDebug(tt::awaitResult(t->run(c.command), std::chrono::seconds(60))),
                  c.expected)
            << c.command;
    }
    EXPECT_EQ(attempts, 1);
}

TEST_F(EmbeddedSSH, ConnectionClosedByTheServerIsReplaced)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    const QString before = tt::awaitResult(t->run("echo $SSH_CONNECTION"), std::chrono::seconds(60)).stdout;
    // The session's own sshd process ends the connection.
    // Its outcome is whatever the dying connection leaves: a result or an error.
    failure(t->run("kill -TERM $PPID"));
    ASSERT_TRUE(tt::processEventsUntil([&] { return !tt::awaitResult(t->isConnected()); }));
    const QString after = tt::awaitResult(t->run("echo $SSH_CONNECTION"), std::chrono::seconds(60)).stdout;
    EXPECT_EQ(attempts, 2);
    EXPECT_NE(before, after) << "a new connection comes from a new port";
}

TEST_F(EmbeddedSSH, ADisconnectionTakesBackTheQuestionsOfItsOwnSignInOnly)
{
    // Two transports wait for the user: one for a question of the case, the other for its login
    // password. The first disconnects, as its session closes: its question is taken back from the
    // hook and the transfer that waited for it fails as if the user had closed the question. The
    // other's question stays, and its answer signs it in.
    const std::string peerScript = std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/auth_peer.py";
    tt::BackgroundProcess peer({"/usr/bin/python3", peerScript, "0", "password"}, dir.file("peer.log"));
    const int port = tt::waitForReadyPort(dir.file("peer.log"), std::chrono::seconds(60));
    ASSERT_NE(port, 0) << tt::readFile(dir.file("peer.log"));
    const std::string lockedKey = home.toStdString() + "/.ssh/locked";
    tt::generateKey("ed25519", lockedKey, "pass phrase");
    // A key's passphrase is asked only once the server would take the key: this peer takes it.
    const QList<QByteArray> lockedPublic =
        QByteArray::fromStdString(tt::readFile(lockedKey + ".pub")).split(' ');
    ASSERT_GE(lockedPublic.size(), 2);
    tt::BackgroundProcess keyPeer(
        {"/usr/bin/python3", peerScript, "0", "partial", lockedPublic[1].toStdString()},
        dir.file("key-peer.log"));
    const int keyPort = tt::waitForReadyPort(dir.file("key-peer.log"), std::chrono::seconds(60));
    ASSERT_NE(keyPort, 0) << tt::readFile(dir.file("key-peer.log"));

    using Answers = std::optional<QStringList>;
    QHash<QString, std::shared_ptr<QPromise<Answers>>> asked; // by the user asked for
    std::shared_ptr<QPromise<bool>> hostKeyAsked;
    QString fingerprint;
    int questionsPut = 0;
    const auto unhook = qScopeGuard([] {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
    });

    struct Case {
        const char* name;
        AuthMethod auth;
        bool checksHostKey;
        // The sentence of the transfer that waited, from the fingerprint the server showed.
        std::function<QString(const QString&)> sentence;
    };
    const Case cases[] = {
        {"login password", AuthMethod::password, false,
         [](const QString&) {
             return QStringLiteral("로그인 질문을 닫아 접속하지 않았습니다: alice@127.0.0.1");
         }},
        {"key passphrase", AuthMethod::keyFile, false,
         [&](const QString&) {
             return QStringLiteral("키 패스워드를 입력하지 않아 접속하지 않았습니다: ") +
                    QString::fromStdString(lockedKey);
         }},
        {"host key", AuthMethod::password, true,
         [](const QString& shown) {
             return EmbeddedTransportError::unknownHost(QStringLiteral("127.0.0.1"), shown)
                 .errorDescription();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        hostKeyAsked.reset();
        questionsPut = 0;
        EmbeddedTransportConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = port;
        config.user = QStringLiteral("bob");
        config.auth = AuthMethod::password;
        config.skipsHostKeyCheck = true;
        const auto other = transport(config);
        config.user = QStringLiteral("alice");
        config.auth = c.auth;
        if (c.auth == AuthMethod::keyFile) {
            config.port = keyPort;
            config.identityFile = QString::fromStdString(lockedKey);
        }
        config.skipsHostKeyCheck = !c.checksHostKey;
        const auto closing = transport(config);
        EmbeddedTransportRegistry::hostKeyDecision = [&](const HostKeyQuestion& question) {
            ++questionsPut;
            fingerprint = question.fingerprint;
            hostKeyAsked = std::make_shared<QPromise<bool>>();
            hostKeyAsked->start();
            return hostKeyAsked->future();
        };
        EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt& prompt) {
            ++questionsPut;
            auto promise = std::make_shared<QPromise<Answers>>();
            promise->start();
            asked.insert(prompt.user, promise);
            return promise->future();
        };

        const auto whoami = other->run("whoami");
        const auto transfer =
            closing->transfer({tavik::TransferDirection::download, QString::fromStdString(dir.file("got")),
                               "/etc/hostname", false},
                              nullptr);
        ASSERT_TRUE(tt::processEventsUntil(
            [&] {
                return asked.contains("bob") &&
                       (c.checksHostKey ? bool(hostKeyAsked) : asked.contains("alice"));
            },
            std::chrono::seconds(60)));
        const auto takenBack = [&] {
            return c.checksHostKey ? hostKeyAsked->isCanceled() : asked.value("alice")->isCanceled();
        };
        EXPECT_FALSE(takenBack());

        tt::awaitVoid(closing->disconnect(), std::chrono::seconds(60));
        ASSERT_TRUE(tt::processEventsUntil(takenBack, std::chrono::seconds(30)))
            << "the question of the ended sign-in is still put to the user";
        EXPECT_EQ(tt::awaitResult(transfer, std::chrono::seconds(30)),
                  (CommandResult{1, QString(), c.sentence(fingerprint)}));

        ASSERT_FALSE(asked.value("bob")->isCanceled()) << "another transport's question is its own";
        asked.value("bob")->addResult(Answers(QStringList{QStringLiteral("correct horse")}));
        asked.value("bob")->finish();
        EXPECT_EQ(tt::awaitResult(whoami, std::chrono::seconds(60)).stdout, QStringLiteral("bob\n"));
        EXPECT_EQ(questionsPut, 2) << "nothing more is asked after the disconnection";
        tt::awaitVoid(other->disconnect(), std::chrono::seconds(60));
    }
}

struct EmbeddedSSHListing : EmbeddedSSH {
    tt::TempDir folder;

    void SetUp() override
    {
        EmbeddedSSH::SetUp();
        tt::writeFile(folder.file("a b.txt"), "12345", 0644);
        tt::writeFile(folder.file("odd\xff.txt"), "", 0644);
        ::symlink("a b.txt", folder.file("link").c_str());
        ::mkdir(folder.file("sub dir").c_str(), 0755);
        ::mkdir(folder.file(".tavik-trash").c_str(), 0755);
    }
    // Lists the folder; `odd` is how the server's ls shows the name that is not UTF-8.
    void expectFolder(EmbeddedSSHTransport& t, const QString& odd)
    {
        const auto entries =
            tt::awaitResult(t.listDirectory(QString::fromStdString(folder.path())), std::chrono::seconds(60));
        QMap<QString, tavik::RemoteEntry> byName;
        for (const auto& e : entries)
            byName.insert(e.name, e);
        EXPECT_EQ(byName.keys(), (QStringList{"a b.txt", "link", odd, "sub dir"}));
        EXPECT_EQ(byName["a b.txt"].size, 5);
        EXPECT_TRUE(byName["sub dir"].kind.isDirectory());
        EXPECT_TRUE(byName["link"].kind.isSymlink());
        EXPECT_EQ(byName["link"].kind.target(), "a b.txt");
    }
};

TEST_F(EmbeddedSSHListing, SpacesLinksOddNamesAndAMissingFolder)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    // GNU ls prints the byte escaped; it arrives as itself.
    expectFolder(*t, QStringLiteral("odd") + QChar(char16_t(0xDCFF)) + QStringLiteral(".txt"));
    EXPECT_TRUE(t->supportsEpochListing());
    try {
        tt::awaitResult(t->listDirectory(QString::fromStdString(folder.file("missing"))),
                        std::chrono::seconds(60));
        ADD_FAILURE() << "listed a missing folder";
    } catch (const tavik::TransportError& e) {
        EXPECT_EQ(e.kind(), tavik::TransportError::Kind::commandFailed);
        EXPECT_TRUE(e.payload().contains("No such file")) << e.payload().toStdString();
    }
    EXPECT_TRUE(t->supportsEpochListing());
}

TEST_F(EmbeddedSSHListing, BusyboxLsFallsBackToThePlainForm)
{
    tt::TempDir bin;
    ::symlink("/bin/busybox", bin.file("ls").c_str());
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"SetEnv PATH=" + bin.path() + ":/usr/bin:/bin"}, ""});
    auto t = transport(configFor(server));
    // busybox shows the byte as "?".
    expectFolder(*t, "odd?.txt");
    EXPECT_FALSE(t->supportsEpochListing());
}

// A missing folder whose path holds the words of an option complaint fails as missing, and the
// session goes on listing names escaped: a name with a line break stays one row.
TEST_F(EmbeddedSSHListing, APathThatReadsLikeAnOptionComplaintKeepsNamesWhole)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    const QString missing = QString::fromStdString(folder.file("missing"));
    const QString paths[] = {
        missing + "/illegal option",
        missing + "/invalid option",
        missing + "/--time-style=+%s",
        missing + "/--quoting-style",
        // ls names it with the server's home in front.
        QStringLiteral("~/illegal option --time-style"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        try {
            tt::awaitResult(t->listDirectory(path), std::chrono::seconds(60));
            ADD_FAILURE() << "listed a missing folder";
        } catch (const tavik::TransportError& e) {
            EXPECT_TRUE(e.payload().contains("No such file")) << e.payload().toStdString();
        }
        EXPECT_TRUE(t->supportsEpochListing());
    }
    tt::TempDir split;
    tt::writeFile(split.file("a\nb"), "", 0644);
    const auto entries =
        tt::awaitResult(t->listDirectory(QString::fromStdString(split.path())), std::chrono::seconds(60));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "a\nb");
    EXPECT_TRUE(entries[0].exactName);
}

// The sentence of a listing that failed, or none when it listed.
std::optional<QString> listingFailure(EmbeddedSSHTransport& t, const QString& path)
{
    try {
        tt::awaitResult(t.listDirectory(path), std::chrono::seconds(60));
    } catch (const tavik::TransportError& e) {
        return e.localizedDescription();
    }
    return std::nullopt;
}

TEST_F(EmbeddedSSHListing, AnAccountWithoutAShellSaysWhyItCannotBeListed)
{
    // sshd answers every command of an SFTP-only account, and of an account whose login shell is
    // nologin, with a line on the command's output and exit status 1.
    tt::SshdServer sftpOnly(
        {{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO", "ForceCommand internal-sftp"}, ""});
    auto t = transport(configFor(sftpOnly));
    EXPECT_EQ(listingFailure(*t, "~"), "명령이 실패했다: This service allows sftp connections only.");

    if (::geteuid() != 0 || tt::runProcess({"unshare", "--mount", "true"}).exitCode != 0)
        GTEST_SKIP() << "needs root and mount namespaces to give the account a nologin shell";
    // The same account with nologin as its shell, in the account database of a private mount
    // namespace that this server alone runs in.
    tt::SshdServer plain({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    std::string passwd;
    std::istringstream lines(tt::readFile("/etc/passwd"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(plain.user() + ":"))
            line = line.substr(0, line.rfind(':') + 1) + "/usr/sbin/nologin";
        passwd += line + "\n";
    }
    tt::writeFile(plain.dir().file("passwd"), passwd, 0644);
    std::string config = tt::readFile(plain.configPath());
    const int port = tt::freeTcpPort();
    config.replace(config.find("Port "), config.find('\n', config.find("Port ")) - config.find("Port "),
                   "Port " + std::to_string(port));
    config.replace(config.find("PidFile "),
                   config.find('\n', config.find("PidFile ")) - config.find("PidFile "),
                   "PidFile " + plain.dir().file("nologin.pid"));
    tt::writeFile(plain.dir().file("nologin_config"), config, 0600);
    tt::BackgroundProcess nologin({"unshare", "--mount", "sh", "-c",
                                   "mount --bind \"$0\" /etc/passwd && exec /usr/sbin/sshd -D -e -f \"$1\"",
                                   plain.dir().file("passwd"), plain.dir().file("nologin_config")},
                                  plain.dir().file("nologin.log"));
    ASSERT_TRUE(tt::waitForTcpPort(port, std::chrono::seconds(60)))
        << tt::readFile(plain.dir().file("nologin.log"));
    auto shellless = configFor(plain);
    shellless.port = port;
    auto u = transport(shellless);
    EXPECT_EQ(listingFailure(*u, "~"), "명령이 실패했다: This account is currently not available.");
}

TEST_F(EmbeddedSSHListing, AFolderWhoseEntriesCannotBeLookedAtShowsThem)
{
    // ls runs as an account that may read the folder but not search it: it prints the entries'
    // names with a "?" in every other column, says why on its error stream, and fails.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the server's ls as another account";
    tt::TempDir bin;
    tt::writeFile(bin.file("ls"),
                  "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups /bin/ls \"$@\"\n",
                  0755);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(folder.file("sub dir").c_str(), 0755);
    tt::writeFile(folder.file("sub dir/inside.txt"), "x", 0644);
    ::chmod(folder.file("sub dir").c_str(), 0744);
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"SetEnv PATH=" + bin.path() + ":/usr/bin:/bin"}, ""});
    auto t = transport(configFor(server));
    const auto listing = tt::awaitResult(t->listFolder(QString::fromStdString(folder.file("sub dir"))),
                                         std::chrono::seconds(60));
    const auto& entries = listing.entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "inside.txt");
    EXPECT_TRUE(entries[0].kind.isFile());
    EXPECT_EQ(entries[0].modified, std::nullopt);
    ASSERT_TRUE(listing.note);
    EXPECT_TRUE(listing.note->contains("Permission denied")) << listing.note->toStdString();
    // Only the time style is refused by an ls that fails for this reason: the next listing still
    // asks for it.
    EXPECT_TRUE(t->supportsEpochListing());
}

// GNU ls that cannot look at one entry prints the others and exits 1. Here the entry's full path
// is longer than the system takes, while the folder's own path and its other entries' are not.
TEST_F(EmbeddedSSHListing, AFolderWithOneEntryThatCannotBeLookedAtKeepsItsDatesAndSaysWhy)
{
    std::string deep = folder.path();
    for (int level = 0; deep.size() < 3900; ++level) {
        deep += "/" + std::string(200, char('a' + level % 26));
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep;
    }
    const std::string longName(250, 'n');
    ASSERT_GT(deep.size() + 1 + longName.size(), std::size_t(PATH_MAX));
    tt::writeFile(deep + "/short.txt", "12345", 0644);
    const timespec times[2] = {{1700000007, 0}, {1700000007, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (deep + "/short.txt").c_str(), times, 0), 0);
    struct Folder {
        int fd;
        ~Folder() { ::close(fd); }
    } at{::open(deep.c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(at.fd, 0);
    const int made = ::openat(at.fd, longName.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0);
    ::close(made);
    struct Removal {
        int fd;
        std::string name;
        ~Removal() { ::unlinkat(fd, name.c_str(), 0); }
    } removal{at.fd, longName};

    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    const tavik::RemoteListing listing =
        tt::awaitResult(t->listFolder(QString::fromStdString(deep)), std::chrono::seconds(60));
    QMap<QString, tavik::RemoteEntry> byName;
    for (const auto& e : listing.entries)
        byName.insert(e.name, e);
    ASSERT_EQ(byName.keys(), (QStringList{QString::fromStdString(longName), "short.txt"}));
    EXPECT_EQ(byName["short.txt"].modified, QDateTime::fromSecsSinceEpoch(1700000007))
        << "the entries that could be looked at keep their times to the second";
    EXPECT_EQ(byName["short.txt"].size, 5);
    EXPECT_EQ(byName[QString::fromStdString(longName)].modified, std::nullopt);
    ASSERT_TRUE(listing.note);
    EXPECT_TRUE(listing.note->contains("File name too long")) << listing.note->toStdString();
    EXPECT_TRUE(t->supportsEpochListing());
}

TEST_F(EmbeddedSSH, ShellFollowsResizeAndReportsTheExitCode)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    auto shell = tt::awaitResult(t->openShell("xterm-256color", 100, 30), std::chrono::seconds(60));
    QByteArray output;
    QStringList closes;
    shell->setOnOutput([&](const QByteArray& bytes) { output += bytes; });
    shell->setOnClose([&](const QString& message) { closes.append(message); });
    ASSERT_TRUE(waitForPrompt(output));
    shell->write("stty size; echo $TERM\n");
    EXPECT_TRUE(tt::processEventsUntil([&] {
        return output.contains("30 100") && output.contains("xterm-256color\r\n");
    })) << output.toStdString();
    shell->resize(120, 40);
    shell->write("stty size\n");
    EXPECT_TRUE(tt::processEventsUntil([&] { return output.contains("40 120"); })) << output.toStdString();
    shell->write("exit 3\n");
    ASSERT_TRUE(tt::processEventsUntil([&] { return !closes.isEmpty(); }));
    EXPECT_EQ(closes, QStringList{"셸이 종료되었습니다. (종료 코드: 3)"});
}

// The shell's pseudo-terminal edits lines as a UTF-8 terminal's does: Backspace (DEL) after a
// Hangul syllable takes the whole syllable, never one of its three bytes.
TEST_F(EmbeddedSSH, BackspaceInTheServersLineEditingErasesAWholeCharacter)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    auto t = transport(configFor(server));
    auto shell = tt::awaitResult(t->openShell("xterm-256color", 100, 30), std::chrono::seconds(60));
    QByteArray output;
    shell->setOnOutput([&](const QByteArray& bytes) { output += bytes; });
    ASSERT_TRUE(waitForPrompt(output));
    // The shell gives the terminal back to the line discipline before it runs the first command;
    // the echoed command line never holds the words the commands print.
    shell->write("echo 'read'y; head -n1 | od -An -tx1 | sed 's/^/h'ex:/\n");
    ASSERT_TRUE(tt::processEventsUntil([&] { return output.contains("ready\r\n"); })) << output.toStdString();
    shell->write(QByteArray("\xed\x95\x9c\x7f"
                            "a\r"));
    static const QRegularExpression hex(QStringLiteral("hex:([0-9a-f ]*)\r\n"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(tt::processEventsUntil([&] {
        match = hex.match(QString::fromUtf8(output));
        return match.hasMatch();
    })) << output.toStdString();
    EXPECT_EQ(match.captured(1).simplified(), "61 0a");
}

TEST_F(EmbeddedSSH, LargeShellOutputArrivesWholeAndInOrder)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string data = dir.file("random");
    ASSERT_EQ(tt::runProcess({"sh", "-c", "head -c 50M /dev/urandom > '" + data + "'"}).exitCode, 0);
    const QByteArray expected = QByteArray::fromStdString(tt::runProcess({"base64", data}).out);

    auto t = transport(configFor(server));
    auto shell = tt::awaitResult(t->openShell("xterm-256color", 80, 24), std::chrono::seconds(60));
    QByteArray output;
    QStringList closes;
    shell->setOnOutput([&](const QByteArray& bytes) { output += bytes; });
    shell->setOnClose([&](const QString& message) { closes.append(message); });
    ASSERT_TRUE(waitForPrompt(output));
    shell->write(QByteArray("stty -echo -onlcr; base64 '") + data.c_str() + "'; exit\n");
    ASSERT_TRUE(tt::processEventsUntil([&] { return !closes.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(closes.front(), "셸이 종료되었습니다. (종료 코드: 0)");
    const qsizetype start = output.indexOf(expected.left(76));
    ASSERT_GE(start, 0);
    EXPECT_EQ(QCryptographicHash::hash(output.mid(start, expected.size()), QCryptographicHash::Sha256),
              QCryptographicHash::hash(expected, QCryptographicHash::Sha256));
}

TEST_F(EmbeddedSSH, OutputWaitsAtTheServerWhileTheTerminalIsBusyAndCtrlCStopsItAtOnce)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string data = dir.file("log");
    ASSERT_EQ(tt::runProcess({"sh", "-c", "head -c 30M /dev/urandom | base64 > '" + data + "'"}).exitCode, 0);

    auto t = transport(configFor(server));
    auto opened = tt::awaitResult(t->openShell("xterm-256color", 80, 24), std::chrono::seconds(60));
    const auto shell = std::dynamic_pointer_cast<tavik::EmbeddedShell>(opened);
    ASSERT_TRUE(shell);
    QByteArray output;
    shell->setOnOutput([&](const QByteArray& bytes) { output += bytes; });
    ASSERT_TRUE(waitForPrompt(output));
    shell->write(QByteArray("stty -echo; seq 1 3000000; echo seq-$((6*7))\n"));

    // The main thread takes nothing for a second: what waits for it is bounded by the window, the
    // rest of the 20 MB stays at the server.
    QThread::msleep(1000);
    EXPECT_LE(shell->queuedBytes(), 512 * 1024);
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return output.contains("\nseq-42"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(output.contains("\n2999999\r\n3000000\r\n"));

    // Ctrl-C into a long cat: little more than the window's worth arrives after it. The interrupt
    // waits for cat's own output (the sequence above is already more than the threshold), or it could
    // reach the shell before cat runs and leave the whole file to come.
    const qsizetype beforeCat = output.size();
    shell->write(QByteArray("cat '") + data.c_str() + "'\n");
    ASSERT_TRUE(tt::processEventsUntil([&] { return output.size() - beforeCat > 8 * 1024 * 1024; },
                                       std::chrono::seconds(60)));
    const qsizetype atInterrupt = output.size();
    shell->write("\x03");
    // The interrupt flushes the terminal's input, so the marker is asked for until it comes.
    QElapsedTimer asked;
    asked.start();
    shell->write("echo cat-$((6*7))\n");
    ASSERT_TRUE(tt::processEventsUntil(
        [&] {
            if (output.indexOf("cat-42", atInterrupt) >= 0)
                return true;
            if (asked.elapsed() > 200) {
                shell->write("echo cat-$((6*7))\n");
                asked.restart();
            }
            return false;
        },
        std::chrono::seconds(60)));
    EXPECT_LT(output.size() - atInterrupt, 2 * 1024 * 1024);
}

} // namespace

#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionEnvironment.h"

namespace {

// A site from the catalogue, pointed at the test sshd, through the installed factory.
TEST_F(EmbeddedSSH, SessionOfASiteConnectsEndToEnd)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir remoteHome;
    tt::writeFile(remoteHome.file("marker.txt"), "x", 0644);
    EmbeddedTransportRegistry::factory = [this](const EmbeddedTransportConfig& config) {
        return std::static_pointer_cast<tavik::ServerTransport>(transport(config));
    };
    tavik::Site site;
    site.name = "test sshd";
    site.host = "127.0.0.1";
    tavik::ResolvedSettings settings;
    settings.port = server.port();
    settings.username = QString::fromStdString(server.user());
    settings.auth = AuthMethod::keyFile;
    settings.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
    settings.defaultRemotePath = QString::fromStdString(remoteHome.path());

    tavik::SessionEnvironment environment;
    environment.sshConfigPath = QString::fromStdString(dir.file("no-config"));
    environment.localRootPath = [this] { return home; };
    environment.loginName = "login";
    environment.scanSerialDevices = [] { return QList<tavik::SerialDeviceInfo>{}; };
    environment.clock = [] { return QDateTime::currentDateTime(); };
    auto session = tavik::Session::create(site, settings, environment);
    session->connect();
    EXPECT_TRUE(
        tt::processEventsUntil([&] { return session->state().isConnected(); }, std::chrono::seconds(60)));
    ASSERT_EQ(questions.size(), 1);

    EXPECT_TRUE(tt::processEventsUntil(
        [&] {
            const auto& current = session->remoteTree()->roots();
            return !current.isEmpty() && !current.front()->children().isEmpty();
        },
        std::chrono::seconds(60)));
    QStringList names;
    for (const auto& child : session->remoteTree()->roots().front()->children())
        names.append(child->name());
    EXPECT_TRUE(names.contains("marker.txt")) << names.join(", ").toStdString();
    const auto screenShows = [&](const QString& text) {
        for (const auto& row : session->terminal()->engine().buffer())
            if (tavik::VTEngine::plainText(row).contains(text))
                return true;
        return false;
    };
    ASSERT_TRUE(tt::processEventsUntil([&] { return screenShows(tt::SshdServer::shellPrompt); }));
    session->terminal()->send(QByteArray("echo end-to-end-$((6*7))\n"));
    EXPECT_TRUE(tt::processEventsUntil([&] { return screenShows("end-to-end-42"); }));
    session->disconnect();
    EmbeddedTransportRegistry::factory = {};
}

} // namespace

// Password and keyboard-interactive logins, each answered through the prompt hook. The test sshd
// cannot offer them (its account has no password), so a scripted paramiko server does.
TEST_F(EmbeddedSSH, PasswordAndKeyboardInteractiveLoginsAskThroughTheHook)
{
    struct Case {
        const char* mode;
        AuthMethod auth;
        QString answer;
        QString expectedLabel;
    };
    const QList<Case> cases{
        {"password", AuthMethod::password, QStringLiteral("correct horse"), QString()},
        {"kbdint", AuthMethod::automatic, QStringLiteral("4711"), QStringLiteral("Code: ")},
    };
    const std::string script = std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/auth_peer.py";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The peer listens on a port of the system's choosing and names it.
        tt::BackgroundProcess peer({"/usr/bin/python3", script, "0", c.mode}, dir.file("peer.log"));
        const int port = tt::waitForReadyPort(dir.file("peer.log"), std::chrono::seconds(60));
        ASSERT_NE(port, 0) << tt::readFile(dir.file("peer.log"));

        prompts.clear();
        answers = {QStringList{c.answer}};
        EmbeddedTransportConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = port;
        config.user = QStringLiteral("alice");
        config.auth = c.auth;
        auto t = transport(config);
        const auto result = tt::awaitResult(t->run("whoami"), std::chrono::seconds(60));
        EXPECT_EQ(result.stdout, QStringLiteral("alice\n"));

        ASSERT_EQ(prompts.size(), 1);
        ASSERT_EQ(prompts.first().fields.size(), 1);
        EXPECT_TRUE(prompts.first().fields.first().isSecret);
        if (!c.expectedLabel.isEmpty()) {
            EXPECT_EQ(prompts.first().fields.first().label, c.expectedLabel);
        }
        tt::awaitFinished(t->disconnect(), std::chrono::seconds(60));
    }
}
