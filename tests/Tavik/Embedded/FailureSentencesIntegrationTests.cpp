// Every way a connection attempt fails ends as soon as the cause is known, with a sentence of its
// own, never the time-out's. The login limit is set to 10 minutes here, so a failure that waited for
// it could not arrive within the minute each case allows (a bound that a busy machine never reaches;
// the channel's own 15 s clocks end in sentences of their own). OpenSSH sshd plays the server where it
// can behave so; a scripted paramiko server where it cannot (password logins need an account with
// a password, and a shell refused after a granted terminal).
#include "Common/HangingUpServer.h"
#include "Common/SilentServer.h"
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPromise>

#include <functional>

using tavik::AuthMethod;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportRegistry;
using tavik::InteractivePrompt;
namespace tt = tavik::test;
using namespace std::chrono_literals;

namespace {

// The general time-out text. The first test searches each sentence for it, so a time-out is
// reported as such and not only as a mismatch with the expected sentence.
const QString timeoutSentence = "연결 시간이 초과되었습니다";
// Default login limit of transport() and openShell(). Tests that need the limit to run out pass a
// shorter one, 1 s or 10 s.
constexpr auto loginLimit = 600s;
constexpr qint64 causeBoundMs = 60'000;

// GoogleTest builds a new fixture for each test, so directory, vault and scripted answers are
// never shared between tests. Within one test they are shared by all its cases, which is why
// openShell() resets the per-attempt state.
struct FailureSentences : ::testing::Test {
    tt::TempDir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in declaration
    // order.
    QString home = QString::fromStdString(dir.file("home"));
    std::shared_ptr<tavik::MemoryPasswordVault> vault = std::make_shared<tavik::MemoryPasswordVault>();
    // Answers to the prompts in order; an exhausted list closes the question.
    QList<std::optional<QStringList>> answers;
    // The questions of the latest attempt only; openShell() empties the list before it connects.
    QList<InteractivePrompt> prompts;
    // When the last question was answered: the cause of a failure that follows a closed question.
    QElapsedTimer sinceStart;
    // Milliseconds on sinceStart, overwritten by each question, so the last one counts. -1 means
    // that no question was put in this attempt.
    qint64 lastAnswerAt = -1;

    // Installs process-wide hooks and an environment variable; TearDown() has to undo each of
    // them, or they would carry over into later tests in the same process.
    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
        // Accepts every host key with a future that is already finished, so a host key question
        // can neither hold up an attempt nor be the cause of its failure.
        EmbeddedTransportRegistry::hostKeyDecision = [](const tavik::HostKeyQuestion&) {
            return QtFuture::makeReadyFuture(true);
        };
        // The handler captures this, so it must not remain installed once the fixture is gone. It
        // answers at once and uses up one entry of answers per question.
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
            prompts.append(prompt);
            std::optional<QStringList> answer;
            // A scripted std::nullopt and an exhausted list give the client the same closed
            // question. The difference shows afterwards: a scripted entry that was never asked for
            // stays in answers.
            if (!answers.isEmpty())
                answer = answers.takeFirst();
            lastAnswerAt = sinceStart.elapsed();
            return QtFuture::makeReadyFuture(answer);
        };
    }
    void TearDown() override
    {
        // Both handlers are emptied here because the prompt handler points into this fixture, or
        // into a test's local variables where the test installed its own.
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }

    // Builds the transport with a factory that makes the SSH connection. Of the patient test
    // time-outs only the login limit is replaced.
    std::shared_ptr<EmbeddedSSHTransport> transport(const EmbeddedTransportConfig& config,
                                                    std::chrono::nanoseconds login = loginLimit)
    {
        korvane::SSHClientTimeouts timeouts = tt::patientTimeouts();
        timeouts.login = login;
        // timeouts is captured by value because the factory can run after this method has
        // returned. vault and home are read through this, so the transport must not be used beyond
        // the life of the fixture.
        return EmbeddedSSHTransport::create(config, [this, timeouts](const EmbeddedTransportConfig& c) {
            return tavik::SSHClientConnection::connect(c, vault, home, timeouts);
        });
    }

    struct Outcome {
        QString sentence; // empty: the shell opened
        qint64 elapsed = 0;
    };
    // Opens a shell as a session does and says how it ended.
    Outcome openShell(const EmbeddedTransportConfig& config, std::chrono::nanoseconds login = loginLimit)
    {
        // Clears what the previous attempt recorded. answers is left alone: the caller fills it
        // before the call, and clearing it here would close every question.
        prompts.clear();
        lastAnswerAt = -1;
        // The clock starts before the transport is made, so elapsed covers the whole attempt and
        // shares its zero point with lastAnswerAt.
        sinceStart.start();
        auto t = transport(config, login);
        Outcome outcome;
        try {
            auto shell = tt::awaitResult(t->openShell("xterm-256color", 80, 24), 60s);
            // A shell that does open is closed at once; the empty sentence then reports the
            // success.
            if (shell)
                shell->close();
        } catch (const tavik::EmbeddedTransportError& error) {
            outcome.sentence = error.errorDescription();
        } catch (const std::exception& other) {
            // An exception of another type becomes a marked sentence, so the comparison with the
            // expected text fails with a readable message and the remaining cases still run.
            outcome.sentence = QStringLiteral("not a transport sentence: ") + QString::fromUtf8(other.what());
        }
        // Read before the disconnect, so the time spent on closing is not charged to the failure.
        outcome.elapsed = sinceStart.elapsed();
        // Waits for the connection to end before returning, because the next attempt reuses the
        // same prompt list and answers.
        tt::awaitFinished(t->disconnect(), 60s);
        return outcome;
    }

    // Starts from key file login with no identity file set; callers change auth and identityFile
    // as their case needs.
    EmbeddedTransportConfig configFor(const std::string& host, int port, const std::string& user)
    {
        EmbeddedTransportConfig c;
        c.host = QString::fromStdString(host);
        c.port = port;
        c.user = QString::fromStdString(user);
        c.auth = AuthMethod::keyFile;
        return c;
    }
};

// A scripted Python server on a port of its own. The constructor returns only when the port
// accepts connections, so a case can connect straight away.
struct PeerProcess {
    // Chosen before the process starts, since the script gets the port as its first argument.
    int port = tt::freeTcpPort();
    // Optional because the process can only be started in the constructor body, once the path of
    // the script has been put together.
    std::optional<tt::BackgroundProcess> process;
    // `argument`: the peer's mode (for auth_peer.py) or its words (for disconnecting_peer.py).
    PeerProcess(const std::string& argument, const std::string& log, const std::string& peer = "auth_peer.py")
    {
        const std::string script = std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/" + peer;
        process.emplace(std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), argument},
                        log);
        // If the constructor throws here, the members already built are still destroyed, so the
        // process object is cleaned up. The message carries the script's log, which would
        // otherwise be lost with the temporary directory.
        if (!tt::waitForTcpPort(port, 60s))
            throw std::runtime_error(peer + " did not start: " + tt::readFile(log));
    }
};

// Starts every server once and then runs a table of attempts against them. Each row gives a
// config, the scripted answers and the exact sentence expected; each attempt gets a new transport,
// while servers and key files are shared.
TEST_F(FailureSentences, EveryFailureSaysWhyAtOnce)
{
    // Debian's sshd as installed (public keys only), and one that refuses terminals.
    tt::SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::SshdServer noTerminals({{"ed25519"}, {"ed25519"}, {"PermitTTY no"}, ""});
    // Serves three rows: the wrong passwords, the closed question, and the refused shell, which is
    // reached only because "correct horse" gets past the login.
    PeerProcess passwordPeer("password", dir.file("password-peer.log"));
    PeerProcess interactivePeer("kbdint", dir.file("kbdint-peer.log"));
    // A server that ends the key exchange with its own words, as sshd does when nothing matches;
    // they come with an escape sequence that must not reach the screen as one.
    PeerProcess disconnecting("no matching compression method found\x1b[2J\n",
                              dir.file("disconnecting-peer.log"), "disconnecting_peer.py");
    // Closes without a word, while the next one first sends an SSH identification. Both rows
    // expect the same sentence, apart from the port.
    tt::HangingUpServer hangingUp;
    tt::HangingUpServer hangingUpInKeyExchange("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
    // A web server on the port: it takes our identification for a bad request.
    tt::HangingUpServer webServer("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: "
                                  "close\r\n\r\n<html><body>400 Bad Request</body></html>\r\n");

    const std::string ssh = home.toStdString() + "/.ssh/";
    // Never added to authorized_keys, so sshd refuses it although the file itself is a valid key.
    tt::generateKey("ed25519", ssh + "stranger");
    // The third argument is the passphrase. The answers "a", "b" and "c" of the table do not match
    // it, so all three tries fail.
    tt::generateKey("ed25519", ssh + "protected", "pass phrase");
    // The server takes the protected key: only then is its passphrase asked.
    tt::writeFile(sshd.dir().file("authorized_keys"),
                  tt::readFile(sshd.dir().file("authorized_keys")) + tt::readFile(ssh + "protected.pub"),
                  0600);
    tt::generateKey("ecdsa", ssh + "ecdsa");
    tt::writeFile(ssh + "notes.txt", "not a key\n", 0600);
    // A directory where a key file is expected: the path exists, so the outcome must differ from
    // that of a missing file.
    QDir().mkpath(home + "/.ssh/folder");
    const auto key = [&](const char* name) { return home + "/.ssh/" + name; };
    // Login failures name the account as user@host, so the expected text depends on the user that
    // sshd runs for.
    const QString account = QString::fromStdString(sshd.user()) + "@127.0.0.1";

    // config is a function so that a row can start from configFor() and change single fields in
    // place; it is called only when the row's turn comes.
    struct Case {
        const char* name;
        std::function<EmbeddedTransportConfig()> config;
        QList<std::optional<QStringList>> answers;
        QString sentence;
        // The cause is the last answer to a question (else the start of the attempt).
        bool causedByAnswer = false;
    };
    const QList<Case> cases{
        {"every offered key refused",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("stranger");
             return c;
         },
         {},
         "서버가 키를 받아들이지 않았습니다: " + account +
             " — 서버의 authorized_keys에 공개키가 있는지 확인하십시오"},
        {"no method left",
         [&] {
             // This sshd takes public keys only, so password login has nothing to try. No answers
             // are scripted, and the sentence lists the method the server does take.
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.auth = AuthMethod::password;
             return c;
         },
         {},
         "쓸 수 있는 키나 패스워드가 없습니다 — 서버가 받는 로그인 방법: publickey"},
        {"password wrong three times",
         [&] {
             // Three answers for three tries: the third refusal ends the attempt, and the empty
             // answers list afterwards shows that all three were asked for.
             auto c = configFor("127.0.0.1", passwordPeer.port, "alice");
             c.auth = AuthMethod::password;
             return c;
         },
         {QStringList{"one"}, QStringList{"two"}, QStringList{"three"}},
         "패스워드가 세 번 틀렸습니다: alice@127.0.0.1 — 사용자 이름과 패스워드를 확인하십시오"},
        {"password question closed",
         [&] {
             auto c = configFor("127.0.0.1", passwordPeer.port, "alice");
             c.auth = AuthMethod::password;
             return c;
         },
         {std::nullopt},
         "로그인 질문을 닫아 접속하지 않았습니다: alice@127.0.0.1",
         true},
        {"keyboard-interactive question closed",
         [&] {
             auto c = configFor("127.0.0.1", interactivePeer.port, "alice");
             c.auth = AuthMethod::automatic;
             return c;
         },
         {std::nullopt},
         "로그인 질문을 닫아 접속하지 않았습니다: alice@127.0.0.1",
         true},
        {"passphrase question closed",
         [&] {
             // The public half is in authorized_keys, so the server accepts the key and the client
             // needs the passphrase to sign. Without that entry the attempt would end as a refused
             // key, before any question.
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("protected");
             return c;
         },
         {std::nullopt},
         "키 패스워드를 입력하지 않아 접속하지 않았습니다: " + key("protected"),
         true},
        {"passphrase wrong three times",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("protected");
             return c;
         },
         {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}},
         "키 패스워드가 세 번 틀렸습니다: " + key("protected"),
         true},
        {"key file missing",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("absent");
             return c;
         },
         {},
         "키 파일이 없습니다: " + key("absent") + " — 사이트 설정의 키 파일 경로를 확인하십시오"},
        {"key file unreadable",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("folder");
             return c;
         },
         {},
         "키 파일을 읽지 못했습니다: " + key("folder") + " — 일반 파일이 아니어서 키 파일로 읽지 않습니다."},
        {"not a key",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("notes.txt");
             return c;
         },
         {},
         "키 파일이 아닙니다: " + key("notes.txt") + " — OpenSSH 개인 키 파일을 고르십시오"},
        {"a key type the client cannot use",
         [&] {
             auto c = configFor(sshd.host(), sshd.port(), sshd.user());
             c.identityFile = key("ecdsa");
             return c;
         },
         {},
         "이 종류의 키는 쓸 수 없습니다: " + key("ecdsa") + " (ECDSA P-256) — Ed25519나 RSA 키를 쓰십시오"},
        {"host name does not resolve",
         [&] {
             // The .invalid domain is reserved and does not resolve, so the attempt fails at the
             // name lookup. The key is a good one, so that it cannot be the cause.
             auto c = configFor("no-such-host.invalid", 22, "ops");
             c.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "no-such-host.invalid:22 에 연결할 수 없습니다 — 서버 이름을 찾지 못했습니다 — 주소가 맞는지 "
         "확인하십시오"},
        {"server closes before the key exchange",
         [&] {
             auto c = configFor("127.0.0.1", hangingUp.port(), "ops");
             c.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "127.0.0.1:" + QString::number(hangingUp.port()) +
             " 에 연결할 수 없습니다 — 서버가 로그인 전에 연결을 끊었습니다 — 서버의 접속 제한(MaxStartups, "
             "방화벽)과 sshd 로그를 확인하십시오"},
        {"server closes during the key exchange",
         [&] {
             auto c = configFor("127.0.0.1", hangingUpInKeyExchange.port(), "ops");
             c.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "127.0.0.1:" + QString::number(hangingUpInKeyExchange.port()) +
             " 에 연결할 수 없습니다 — 서버가 로그인 전에 연결을 끊었습니다 — 서버의 접속 제한(MaxStartups, "
             "방화벽)과 sshd 로그를 확인하십시오"},
        {"server says why it closes",
         [&] {
             // The peer's words hold a real escape byte and end in a newline. The sentence must
             // show the byte as the four visible characters \x1B and leave the newline out.
             auto c = configFor("127.0.0.1", disconnecting.port, "ops");
             c.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "127.0.0.1:" + QString::number(disconnecting.port) +
             " 에 연결할 수 없습니다 — 서버가 로그인 전에 연결을 끊었습니다: no matching compression method "
             "found\\x1B[2J — 서버의 접속 제한(MaxStartups, 방화벽)과 sshd 로그를 확인하십시오"},
        {"a web server on the port",
         [&] {
             // Only the first line of the reply, "HTTP/1.1 400 Bad Request", is expected in the
             // sentence; the headers and the page are not.
             auto c = configFor("127.0.0.1", webServer.port(), "ops");
             c.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "127.0.0.1:" + QString::number(webServer.port()) +
             " 에 연결할 수 없습니다 — 그 포트에서 SSH가 아닌 서버가 답했습니다: HTTP/1.1 400 Bad Request — "
             "주소·포트가 맞는지 확인하십시오"},
        {"terminal refused",
         [&] {
             // Uses the client key that belongs to this server, so the login succeeds and the
             // refused terminal is the first thing to go wrong.
             auto c = configFor(noTerminals.host(), noTerminals.port(), noTerminals.user());
             c.identityFile = QString::fromStdString(noTerminals.clientKeyPath("ed25519"));
             return c;
         },
         {},
         "서버가 터미널을 열어 주지 않았습니다 — 서버의 PermitTTY 설정을 확인하십시오"},
        {"shell refused",
         [&] {
             auto c = configFor("127.0.0.1", passwordPeer.port, "alice");
             c.auth = AuthMethod::password;
             return c;
         },
         {QStringList{"correct horse"}},
         "서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before openShell(), which starts asking at once and does not touch the
        // list itself.
        answers = c.answers;
        const auto outcome = openShell(c.config());
        EXPECT_EQ(outcome.sentence, c.sentence) << outcome.sentence.toStdString();
        EXPECT_FALSE(outcome.sentence.contains(timeoutSentence));
        // Far below the login limit: the failure came from its cause, not from a clock.
        EXPECT_LT(outcome.elapsed, causeBoundMs) << "ms";
        if (c.causedByAnswer) {
            // Guards the subtraction below: with lastAnswerAt still -1 it would give elapsed + 1
            // and could pass without any question having been put. A failed ASSERT leaves the
            // whole test, so later rows are not run.
            ASSERT_GE(lastAnswerAt, 0) << "the question was put";
            EXPECT_LT(outcome.elapsed - lastAnswerAt, causeBoundMs) << "ms after the answer";
        }
        // An answer left over means the client gave up early, for example after two passwords
        // instead of three.
        EXPECT_TRUE(answers.isEmpty()) << "every scripted answer was asked for";
    }
}

// The counterpart of the test above: here the login limit is the cause, and the sentence has to
// tell which step was reached: no identification, an unfinished key exchange, or an unfinished
// login.
TEST_F(FailureSentences, AServerThatTakesTheConnectionAndKeepsSilentIsNotCalledUnreachable)
{
    // Only the login limit ends these (a second here). The connection was made, so the sentence
    // says how far the server went, not that it could not be reached through the network.
    tt::SilentServer mute;
    tt::SilentServer stalls("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
    struct Case {
        const char* name;
        // A reference, because the test reads the connection count from the same server object
        // that the client connected to.
        const tt::SilentServer& server;
        QString reason;
    };
    const Case cases[] = {
        {"never answers as SSH", mute,
         "SSH 서버가 답하지 않습니다 — 그 포트에서 SSH가 실행 중인지, 주소·포트가 맞는지 확인하십시오"},
        {"identifies itself, then stalls", stalls,
         "서버가 키 교환을 마치기 전에 멈췄습니다 — 잠시 뒤에 다시 접속하고, 되풀이되면 서버의 sshd 로그를 "
         "확인하십시오"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = openShell(configFor("127.0.0.1", c.server.port(), "ops"), 1s);
        EXPECT_EQ(
            outcome.sentence.toStdString(),
            ("127.0.0.1:" + QString::number(c.server.port()) + " 에 연결했지만 " + c.reason).toStdString());
        // Each row has its own server, so the count starts at zero; 1 shows that the client
        // connected and did not try again.
        EXPECT_EQ(c.server.accepted(), 1);
    }

    // A server that takes the keys and never answers the login (here with a limit far beyond what
    // the key exchange takes, so that the step reached never depends on the machine's speed).
    tt::TempDir peerDir;
    tt::BackgroundProcess peer(
        {"/usr/bin/python3", std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/odd_server_peer.py",
         "0", "0", "stall-login"},
        peerDir.file("peer.log"));
    // This peer reports its port through its log, unlike PeerProcess, which chooses one
    // beforehand. 0 means that no port was reported.
    const int port = tt::waitForReadyPort(peerDir.file("peer.log"), 60s);
    ASSERT_NE(port, 0) << tt::readFile(peerDir.file("peer.log"));
    auto config = configFor("127.0.0.1", port, "ops");
    config.auth = AuthMethod::password;
    // The client asks for the password before it can send it, so one answer is needed to reach the
    // step where the server stalls.
    answers = {QStringList{"the password, never looked at"}};
    // 10 s leaves time for the key exchange, yet stays well below the 60 s that openShell() waits
    // for a result.
    const auto outcome = openShell(config, 10s);
    EXPECT_EQ(outcome.sentence.toStdString(),
              "127.0.0.1:" + std::to_string(port) +
                  " 에 연결했지만 서버가 인증을 끝내지 않아 로그인 시간이 다 되었습니다 — 서버의 인증 "
                  "설정(AuthenticationMethods)과 sshd 로그를 확인하십시오");
}

// Checks both sides of a server that hangs up during a question: the attempt ends with a sentence
// about waiting, not about a wrong password, and the client cancels the future of the question
// still open.
TEST_F(FailureSentences, TheServerGivingUpWhileTheUserIsAskedIsNoRefusalAndClosesTheQuestion)
{
    // sshd allows a login 2 s (LoginGraceTime); its last question is never answered. Nothing was
    // sent for it, so nothing was refused, and its sheet has to close: an answer would go nowhere.
    tt::SshdServer sshd(
        {{"ed25519"}, {"ed25519"}, {"LoginGraceTime 2", "Match all", "PasswordAuthentication yes"}, ""});
    // Keeps the unanswered promises alive. A QPromise destroyed before it is finished cancels its
    // future by itself, which would look to the client like a closed question.
    QList<std::shared_ptr<QPromise<std::optional<QStringList>>>> open;
    // Replaces the fixture's handler for this test. While answers lasts it replies at once; after
    // that it hands out futures that stay open. It captures locals by reference, and TearDown()
    // removes it.
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt& prompt) {
        prompts.append(prompt);
        if (!answers.isEmpty())
            return QtFuture::makeReadyFuture(answers.takeFirst());
        auto sheet = std::make_shared<QPromise<std::optional<QStringList>>>();
        // Puts the future into the running state, so the client sees a question in progress.
        sheet->start();
        open.append(sheet);
        return sheet->future();
    };
    auto config = configFor(sshd.host(), sshd.port(), sshd.user());
    config.auth = AuthMethod::password;
    const QString sentence =
        "127.0.0.1:" + QString::number(sshd.port()) +
        " 에 연결했지만 서버가 로그인을 기다리다 연결을 끊었습니다 — 다시 접속하여 로그인 "
        "질문에 곧바로 답하십시오";
    struct Case {
        const char* name;
        // With one wrong password the second question is the one left open, so the sentence must
        // not change just because an earlier answer was refused.
        QList<std::optional<QStringList>> answered; // before the question left open
    };
    const Case cases[] = {
        {"the first question", {}},
        {"asked again after a wrong password", {QStringList{"wrong"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers = c.answered;
        open.clear();
        const auto outcome = openShell(config);
        EXPECT_EQ(outcome.sentence.toStdString(), sentence.toStdString());
        // The answered questions plus the open one: 1 for the first row, 2 for the second.
        EXPECT_EQ(prompts.size(), c.answered.size() + 1);
        ASSERT_EQ(open.size(), 1);
        // Cancelling the future from the client's side shows on the promise. Events are processed
        // while waiting, because the cancellation may arrive after openShell() has returned.
        EXPECT_TRUE(tt::processEventsUntil([&] { return open.front()->isCanceled(); }, 60s))
            << "the question closes with the connection";
        // Ends each promise properly before the next row clears the list.
        for (const auto& sheet : open)
            sheet->finish();
    }
}

// Compares the instruction shown with each question, in order. Since whole lists are compared, a
// question too many or too few fails as well.
TEST_F(FailureSentences, AQuestionAskedAgainSaysWhatWasRefused)
{
    // sshd that lists passwords among its methods (the account has none to match).
    tt::SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    PeerProcess passwordPeer("password", dir.file("password-peer.log"));
    PeerProcess interactivePeer("kbdint", dir.file("kbdint-peer.log"));
    const std::string ssh = home.toStdString() + "/.ssh/";
    tt::generateKey("ed25519", ssh + "stranger");
    const QString account = QString::fromStdString(sshd.user()) + "@127.0.0.1";

    struct Case {
        const char* name;
        EmbeddedTransportConfig config;
        QList<std::optional<QStringList>> answers;
        QStringList instructions; // of each question, in order
        QString sentence;
    };
    auto onPasswordPeer = configFor("127.0.0.1", passwordPeer.port, "alice");
    onPasswordPeer.auth = AuthMethod::password;
    auto onInteractivePeer = configFor("127.0.0.1", interactivePeer.port, "alice");
    // Password login is requested although this peer asks by keyboard-interactive; the row expects
    // its questions to be put all the same.
    onInteractivePeer.auth = AuthMethod::password;
    auto strangerKey = configFor(sshd.host(), sshd.port(), sshd.user());
    // Automatic login goes on after the refused key to a password question, and that first
    // question already has to say that the key was not accepted.
    strangerKey.auth = AuthMethod::automatic;
    strangerKey.identityFile = home + "/.ssh/stranger";
    // In the second row "1" is refused and "4711" accepted, so the attempt gets past the login and
    // ends at the refused shell. The other two rows end with a closed question.
    const QList<Case> cases{
        {"a wrong password",
         onPasswordPeer,
         {QStringList{"one"}, QStringList{"two"}, std::nullopt},
         {"", "패스워드가 맞지 않습니다 — 다시 입력하십시오", "패스워드가 맞지 않습니다 — 다시 입력하십시오"},
         "로그인 질문을 닫아 접속하지 않았습니다: alice@127.0.0.1"},
        {"a wrong answer",
         onInteractivePeer,
         {QStringList{"1"}, QStringList{"4711"}},
         {"", "입력한 답이 맞지 않습니다 — 다시 입력하십시오"},
         "서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오"},
        {"a refused key",
         strangerKey,
         {std::nullopt},
         {"서버가 키를 받아들이지 않았습니다"},
         "로그인 질문을 닫아 접속하지 않았습니다: " + account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        const auto outcome = openShell(c.config);
        EXPECT_EQ(outcome.sentence, c.sentence) << outcome.sentence.toStdString();
        QStringList instructions;
        for (const auto& prompt : prompts)
            instructions.append(prompt.instruction);
        EXPECT_EQ(instructions, c.instructions);
    }
}

// Reads the server's log to see which reason the client sent when it gave up, as the sentence on
// the client's side cannot show that.
TEST_F(FailureSentences, TheServerHearsWhyTheClientGaveUp)
{
    // sshd logs the reason of the client's DISCONNECT: a login given up is no protocol error.
    tt::SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    tt::SshdServer keysOnly({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string ssh = home.toStdString() + "/.ssh/";
    tt::generateKey("ed25519", ssh + "stranger");
    // The number is the reason code of the SSH disconnect message, followed by the client's text:
    // 13 for a login cancelled by the user, 14 below for no methods left.
    const std::string cancelled = ":13: authentication cancelled by user";
    const std::string noMethods = ":14: no more authentication methods available";

    struct Case {
        const char* name;
        // A pointer, so that two rows can share the keysOnly server and its log.
        const tt::SshdServer* server;
        AuthMethod auth;
        bool strangerKey;
        QList<std::optional<QStringList>> answers;
        std::string logged;
    };
    const Case cases[] = {
        {"question closed", &sshd, AuthMethod::password, false, {std::nullopt}, cancelled},
        {"key refused, nothing else", &keysOnly, AuthMethod::keyFile, true, {}, noMethods},
        {"no method left", &keysOnly, AuthMethod::password, false, {}, noMethods},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the log afresh on each call and counts the occurrences, so it can be polled while
        // sshd is still writing.
        const auto count = [&](const std::string& text) {
            const std::string log = c.server->logText();
            std::size_t n = 0;
            for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        // The log grows from row to row, and both keysOnly rows expect the same line. If the key
        // row left one, the last row must see a second; merely finding the text would be satisfied
        // by the old line.
        const std::size_t before = count(c.logged);
        auto config = configFor(c.server->host(), c.server->port(), c.server->user());
        config.auth = c.auth;
        if (c.strangerKey)
            config.identityFile = home + "/.ssh/stranger";
        answers = c.answers;
        const auto outcome = openShell(config);
        // Only that the attempt failed matters here; the sentences themselves are compared in the
        // other tests.
        EXPECT_FALSE(outcome.sentence.isEmpty());
        // sshd may write the line after the client has already gone, so the log is polled for up
        // to 30 s.
        EXPECT_TRUE(tt::processEventsUntil([&] { return count(c.logged) > before; }, 30s))
            << c.server->logText();
        // Searches the whole log, so the attempts of earlier rows on the same server are covered
        // too.
        EXPECT_EQ(c.server->logText().find(":2: protocol error"), std::string::npos);
    }
}

} // namespace
