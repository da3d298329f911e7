// A session that fails to reach a real server: its terminal's red line and the status bar show the
// failure's own sentence as soon as the cause is known, a key press in the dead terminal tries
// again and says the same, and the time-out's sentence never shows. The login limit is 30 s here,
// so an answer that waited for it could not come within the few seconds allowed. A session closed
// while its sign-in waits for the user takes its question with it, and a question names its site.
#include "UI/MainWindowFixture.h"
#include "UI/RealTransports.h"

#include "Common/HangingUpServer.h"
#include "Tavik/Core/UuidText.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "Tavik/UI/Window/StatusBar.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScopeGuard>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

const QString timeoutSentence = QStringLiteral("연결 시간이 초과되었습니다");

// The terminal's non-blank lines, scrollback first, each with the colour of its first character.
QList<std::pair<QString, int>> shownLines(const VTEngine& engine)
{
    QList<std::pair<QString, int>> lines;
    auto take = [&](const VTEngine::Row& row) {
        const QString text = VTEngine::plainText(row).trimmed();
        if (!text.isEmpty())
            lines.append({text, row.empty() ? -1 : int(row.front().foreground)});
    };
    for (const auto& row : engine.scrollback())
        take(row);
    for (const auto& row : engine.buffer())
        take(row);
    return lines;
}

class ConnectionFailureTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        QDir().mkpath(homeDir() + QStringLiteral("/.ssh"));
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(home.file("known_hosts")));
        EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) {
            return QtFuture::makeReadyFuture(true);
        };
        EmbeddedTransportRegistry::factory = realTransports(vault, homeDir());
    }
    void TearDown() override
    {
        for (const auto& session : state->sessions().sessions())
            session->disconnect();
        settle(50ms);
        qunsetenv("TAVIK_KNOWN_HOSTS");
        MainWindowFixture::TearDown();
    }

    Site site(const QString& name, int port, const QString& user, const QString& identityFile)
    {
        Site s = serverSite(name, QStringLiteral("127.0.0.1"));
        s.settings.port = port;
        s.settings.username = user;
        s.settings.auth = AuthMethod::keyFile;
        s.settings.identityFile = identityFile;
        return addSite(s);
    }
};

TEST_F(ConnectionFailureTest, TheSentenceShowsAtOnceInTheTerminalAndTheStatusBar)
{
    HangingUpServer hangsUp;
    HangingUpServer hangsUpInKeyExchange("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string stranger = home.file(".ssh/stranger");
    generateKey("ed25519", stranger);
    const QString goodKey = QString::fromStdString(sshd.clientKeyPath("ed25519"));
    const QString hungUp =
        QStringLiteral(" 에 연결할 수 없습니다 — 서버가 로그인 전에 연결을 끊었습니다 — 서버의 "
                       "접속 제한(MaxStartups, 방화벽)과 sshd 로그를 확인하십시오");
    struct Case {
        Site site;
        QString sentence;
    };
    const Case cases[] = {
        {site(QStringLiteral("closes at once"), hangsUp.port(), QStringLiteral("ops"), goodKey),
         QStringLiteral("127.0.0.1:") + QString::number(hangsUp.port()) + hungUp},
        {site(QStringLiteral("closes in the key exchange"), hangsUpInKeyExchange.port(),
              QStringLiteral("ops"), goodKey),
         QStringLiteral("127.0.0.1:") + QString::number(hangsUpInKeyExchange.port()) + hungUp},
        {site(QStringLiteral("refuses the key"), sshd.port(), QString::fromStdString(sshd.user()),
              QString::fromStdString(stranger)),
         QStringLiteral("서버가 키를 받아들이지 않았습니다: ") + QString::fromStdString(sshd.user()) +
             QStringLiteral("@127.0.0.1 — 서버의 authorized_keys에 공개키가 있는지 확인하십시오")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site.name.toStdString());
        // The session's views are up before it connects, as for a site opened from the sidebar.
        const auto session = state->sessions().open(c.site, store->resolved(c.site), false, false);
        StatusBar bar(*state);
        show(bar, QSize(1400, 24));
        TerminalPane pane(*state, session);
        show(pane, QSize(1600, 400)); // wide enough for each sentence on one line
        settle();
        QElapsedTimer clock;
        clock.start();
        state->reconnect(session);

        ASSERT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }, 60s));
        EXPECT_LT(clock.elapsed(), 60'000) << "ms: far below the ten-minute login limit";
        EXPECT_EQ(session->state().message(), c.sentence);
        // The sentence in red (colour 1), the reconnect hint under it in grey (colour 8).
        const std::pair<QString, int> red{c.sentence, 1};
        const std::pair<QString, int> hint{QStringLiteral("아무 키나 누르면 다시 접속합니다."), 8};
        EXPECT_EQ(shownLines(session->terminal()->engine()), (QList<std::pair<QString, int>>{red, hint}));
        ASSERT_TRUE(bar.stateLabel());
        EXPECT_EQ(bar.stateLabel()->text(), c.sentence);
        EXPECT_FALSE(bar.stateLabel()->text().contains(timeoutSentence));

        // A key in the dead terminal tries again and gets the same sentence, not a raw error. The
        // terminal says, in grey, that the key went nowhere.
        const std::pair<QString, int> notSent{
            QStringLiteral("── 다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다 ──"), 8};
        ASSERT_TRUE(pane.isDead());
        QTest::keyClick(pane.surface()->keyCatcher(), Qt::Key_A, Qt::NoModifier);
        ASSERT_TRUE(processEventsUntil([&] { return !session->state().isFailed(); }, 1s));
        ASSERT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }, 60s));
        EXPECT_EQ(session->state().message(), c.sentence);
        EXPECT_EQ(bar.stateLabel()->text(), c.sentence);
        EXPECT_EQ(shownLines(session->terminal()->engine()),
                  (QList<std::pair<QString, int>>{red, hint, notSent, red, hint}));
        state->sessions().close(session->id());
    }
}

TEST_F(ConnectionFailureTest, TheStatusBarNamesSignInOnlyOnceTheServerAsksWhoTheUserIs)
{
    // While the host-key question is open the server has not yet asked who the user is; at the
    // password question it has. The server is a paramiko peer that takes one password and then
    // refuses the shell.
    const int port = freeTcpPort();
    BackgroundProcess peer({"/usr/bin/python3",
                            std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/auth_peer.py",
                            std::to_string(port), "password"},
                           home.file("peer.log"));
    ASSERT_TRUE(waitForTcpPort(port, 60s)) << readFile(home.file("peer.log"));
    Site s = serverSite(QStringLiteral("asks"), QStringLiteral("127.0.0.1"));
    s.settings.port = port;
    s.settings.username = QStringLiteral("alice");
    s.settings.auth = AuthMethod::password;
    s = addSite(s);
    const auto session = state->sessions().open(s, store->resolved(s), false, false);
    StatusBar bar(*state);
    show(bar, QSize(1400, 24));
    settle();

    // What the bar says at the moment each question is put.
    QStringList seen;
    EmbeddedTransportRegistry::hostKeyDecision = [&](const HostKeyQuestion&) {
        seen.append(QStringLiteral("host key: ") + bar.stateLabel()->text());
        return QtFuture::makeReadyFuture(true);
    };
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt&) {
        seen.append(QStringLiteral("password: ") + bar.stateLabel()->text());
        return QtFuture::makeReadyFuture(
            std::optional<QStringList>(QStringList{QStringLiteral("correct horse")}));
    };
    state->reconnect(session);
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }, 60s));
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("host key: 접속 중"), QStringLiteral("password: 접속 중 · 인증")}));
    EXPECT_EQ(session->state().message(),
              QStringLiteral("서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오"));
    state->sessions().close(session->id());
}

TEST_F(ConnectionFailureTest, ClosingASessionTakesBackItsOwnQuestionWhereverItStands)
{
    // Two sessions wait for the user, each on a paramiko peer of its own: the first one's question
    // on screen, the second one's in line behind it. Closing either session takes its question
    // back, a host key's as well as a password's: its sheet goes, or never comes. The other
    // session's question stays, and answering it signs that session in (the peer then refuses the
    // shell, which only a signed-in session hears).
    const std::string script = std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/auth_peer.py";
    enum class Asks { hostKey, password };
    struct Case {
        const char* name;
        Asks asks;
        bool closesTheOneOnScreen;
    };
    const Case cases[] = {
        {"host key on screen", Asks::hostKey, true},
        {"host key in line", Asks::hostKey, false},
        {"password on screen", Asks::password, true},
        {"password in line", Asks::password, false},
    };
    QWidget window;
    show(window, QSize(800, 600));
    SheetPresenter presenter(*state, &window);

    // The question of the case goes to the state; a host key asked before a password is trusted.
    Asks asks = Asks::hostKey;
    QHash<int, QString> userAt; // by the peer's port
    // Whether each user's question has been taken back, once it has been put to the state.
    QHash<QString, std::function<bool()>> takenBack;
    EmbeddedTransportRegistry::hostKeyDecision = [&](const HostKeyQuestion& question) {
        if (asks != Asks::hostKey)
            return QtFuture::makeReadyFuture(true);
        const QFuture<bool> answer = state->askHostKey(question);
        takenBack.insert(userAt.value(question.port), [answer] { return answer.isCanceled(); });
        return answer;
    };
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt& prompt) {
        const auto answer = state->askInteractive(prompt);
        if (asks == Asks::password)
            takenBack.insert(prompt.user, [answer] { return answer.isCanceled(); });
        return answer;
    };
    // Nothing asked after this test may reach its locals.
    const auto unhook = qScopeGuard([] {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
    });

    int peers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asks = c.asks;
        userAt.clear();
        takenBack.clear();
        std::vector<std::unique_ptr<BackgroundProcess>> running;
        QList<std::shared_ptr<Session>> sessions;
        for (const QString& user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            const std::string log = home.file("peer-" + std::to_string(++peers) + ".log");
            running.push_back(std::make_unique<BackgroundProcess>(
                std::vector<std::string>{"/usr/bin/python3", script, "0", "password"}, log));
            const int port = waitForReadyPort(log, 60s);
            ASSERT_NE(port, 0) << readFile(log);
            userAt.insert(port, user);
            Site s = serverSite(user + QStringLiteral("-site"), QStringLiteral("127.0.0.1"));
            s.settings.port = port;
            s.settings.username = user;
            s.settings.auth = AuthMethod::password;
            s = addSite(s);
            sessions.append(state->sessions().open(s, store->resolved(s), false, true));
            // One at a time, so that the first session's question is the one on screen.
            ASSERT_TRUE(processEventsUntil([&] { return takenBack.contains(user); }, 60s));
        }
        const auto onScreen = [&]() -> QString {
            if (const auto& hostKey = state->pendingHostKeyQuestion())
                return presenter.shownID() == QStringLiteral("hostkeyq-") + UuidText::format(hostKey->id())
                           ? userAt.value(hostKey->question().port)
                           : QString();
            if (const auto& prompt = state->pendingInteractive())
                return presenter.shownID() == QStringLiteral("interactive-") + UuidText::format(prompt->id())
                           ? prompt->prompt().user
                           : QString();
            return {};
        };
        ASSERT_EQ(onScreen(), QStringLiteral("alice"));

        const auto closed = sessions[c.closesTheOneOnScreen ? 0 : 1];
        const auto kept = sessions[c.closesTheOneOnScreen ? 1 : 0];
        const QString closedUser = closed->site().settings.username.value_or(QString());
        const QString keptUser = kept->site().settings.username.value_or(QString());
        state->sessions().close(closed->id());
        ASSERT_TRUE(processEventsUntil([&] { return takenBack[closedUser](); }, 30s))
            << "the closed session's question is still put to the user";
        ASSERT_TRUE(processEventsUntil([&] { return onScreen() == keptUser; }, 30s))
            << "on screen: " << onScreen().toStdString();
        EXPECT_FALSE(takenBack[keptUser]()) << "another session's question is its own";

        // Everything the kept session asks from now on is answered; none of it is the closed one's.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                if (const auto hostKey = state->pendingHostKeyQuestion()) {
                    EXPECT_EQ(userAt.value(hostKey->question().port), keptUser);
                    state->finishHostKey(true);
                } else if (const auto prompt = state->pendingInteractive()) {
                    EXPECT_EQ(prompt->prompt().user, keptUser);
                    state->finishInteractive(QStringList{QStringLiteral("correct horse")});
                }
                return kept->state().isFailed();
            },
            60s));
        EXPECT_EQ(
            kept->state().message(),
            QStringLiteral("서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오"));
        EXPECT_FALSE(state->activeSheet().has_value());
        EXPECT_FALSE(presenter.dialog());
        state->sessions().close(kept->id());
    }
}

// Sites may share user and host: a question from a session in the background, which comes up over
// the active one, names the site it is for.
TEST_F(ConnectionFailureTest, AQuestionFromABackgroundSessionNamesItsSite)
{
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    const QString locked = homeDir() + QStringLiteral("/.ssh/locked");
    generateKey("ed25519", locked.toStdString(), "pass phrase");
    // A key's passphrase is asked only once the server would take the key: this one does.
    writeFile(sshd.dir().file("authorized_keys"),
              readFile(sshd.dir().file("authorized_keys")) + readFile(locked.toStdString() + ".pub"), 0600);
    QWidget window;
    show(window, QSize(800, 600));
    SheetPresenter presenter(*state, &window);
    EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
        return state->askInteractive(prompt);
    };
    const auto unhook = qScopeGuard([] { EmbeddedTransportRegistry::interactivePrompt = {}; });

    const QString user = QString::fromStdString(sshd.user());
    // The first fails at once, asking nothing.
    QList<Site> sites{site(QStringLiteral("web-1"), freeTcpPort(), user, locked)};
    for (const QString& name : {QStringLiteral("web 2 (스테이징)"), QStringLiteral("web-3")})
        sites.append(site(name, sshd.port(), user, locked));
    // The second asks for its key's passphrase; the first is then the active one.
    const auto asking = state->sessions().open(sites[1], store->resolved(sites[1]), false, true);
    const auto active = state->sessions().open(sites[0], store->resolved(sites[0]), false, false);
    ASSERT_EQ(state->sessions().activeID(), active->id());
    ASSERT_TRUE(processEventsUntil([&] { return presenter.dialog() != nullptr; }, 60s));
    const auto* subtitle = presenter.dialog()->findChild<QLabel*>(QStringLiteral("subtitle"));
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), QStringLiteral("web 2 (스테이징) · ") + user + QStringLiteral("@127.0.0.1"));
    state->dismissSheet();
    ASSERT_TRUE(processEventsUntil([&] { return asking->state().isFailed(); }, 60s));
}

// The same for the question about a server's host key: the address alone does not say which of
// the sites sharing it asks.
TEST_F(ConnectionFailureTest, AHostKeyQuestionFromABackgroundSessionNamesItsSite)
{
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    QWidget window;
    show(window, QSize(800, 600));
    SheetPresenter presenter(*state, &window);
    EmbeddedTransportRegistry::hostKeyDecision = [this](const HostKeyQuestion& question) {
        return state->askHostKey(question);
    };
    const auto unhook = qScopeGuard([] { EmbeddedTransportRegistry::hostKeyDecision = {}; });
    const QString key = QString::fromStdString(sshd.clientKeyPath("ed25519"));
    const QString user = QString::fromStdString(sshd.user());
    const Site asks = site(QStringLiteral("web 2 (스테이징)"), sshd.port(), user, key);
    // The active one fails at once, asking nothing.
    const Site active = site(QStringLiteral("web-1"), freeTcpPort(), user, key);
    const auto asking = state->sessions().open(asks, store->resolved(asks), false, true);
    const auto shown = state->sessions().open(active, store->resolved(active), false, false);
    ASSERT_EQ(state->sessions().activeID(), shown->id());
    ASSERT_TRUE(processEventsUntil([&] { return presenter.dialog() != nullptr; }, 60s));
    const auto* server = presenter.dialog()->findChild<QLabel*>(QStringLiteral("server"));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->text(), QStringLiteral("web 2 (스테이징) · 127.0.0.1:") + QString::number(sshd.port()));
    state->dismissSheet();
    ASSERT_TRUE(processEventsUntil([&] { return asking->state().isFailed(); }, 60s));
}

} // namespace

// Sites that follow the SSH client configuration, opened in the window against a real sshd and set
// beside what ssh itself does with the same file: a site ssh reaches only by running a command is
// refused with the line that says so and dials nothing; a site whose UserKnownHostsFile holds another
// key for the server is put to the user as a changed key (never as a new one, whatever the
// application's own known_hosts says) and refused when not trusted, as ssh refuses it.
TEST_F(ConnectionFailureTest, AConfiguredSiteIsReachedAsSSHReachesItOrNotAtAll)
{
    ASSERT_EQ(missingProgram({"ssh", "ssh-keygen"}), "");
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    const std::string name = "[127.0.0.1]:" + std::to_string(sshd.port());
    const std::string hostLine = sshd.hostPublicKeyLine("ed25519");
    const std::string hostKey = hostLine.substr(0, hostLine.find(' ', hostLine.find(' ') + 1));
    const std::string other = home.file("other");
    generateKey("ed25519", other);
    const std::string otherLine = readFile(other + ".pub");
    const std::string otherKey = otherLine.substr(0, otherLine.find(' ', otherLine.find(' ') + 1));
    // The application's own file trusts the server; the one the configuration names does not.
    writeFile(home.file("known_hosts"), name + " " + hostKey + "\n", 0600);
    const std::string work = home.file(".ssh/kh_work");
    writeFile(work, name + " " + otherKey + "\n", 0600);
    const std::string reach = "  HostName 127.0.0.1\n  Port " + std::to_string(sshd.port()) + "\n  User " +
                              sshd.user() + "\n  IdentityFile " + sshd.clientKeyPath("ed25519") + "\n";
    const std::string config = home.file(".ssh/config");
    writeFile(config,
              "Host viacommand\n  ProxyJump none\nHost viacommand\n" + reach +
                  "  ProxyCommand nc %h %p\n"
                  "Host changed\n" +
                  reach + "  UserKnownHostsFile " + work + "\n  GlobalKnownHostsFile none\n",
              0600);

    // What ssh does with the same file.
    const ProcessResult printed = runProcess({"ssh", "-F", config, "-G", "viacommand"});
    EXPECT_NE(printed.out.find("\nproxycommand nc %h %p\n"), std::string::npos) << printed.out;
    ProcessOptions patient;
    patient.timeout = 60s;
    const ProcessResult refused =
        runProcess({"ssh", "-F", config, "-o", "BatchMode=yes", "changed", "true"}, patient);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << refused.err;

    AppStateEnvironment environment = makeEnvironment();
    environment.sessions.sshConfigPath = QString::fromStdString(config);
    environment.sessions.sshHome = homeDir();
    state.reset();
    state = std::make_unique<AppState>(store, environment);
    QList<HostKeyQuestion> asked;
    EmbeddedTransportRegistry::hostKeyDecision = [&asked](const HostKeyQuestion& question) {
        asked.append(question);
        return QtFuture::makeReadyFuture(false);
    };
    const auto open = [&](const char* alias) {
        Site site = serverSite(QString::fromLatin1(alias), QString::fromLatin1(alias));
        site.importedFromSSHConfig = true;
        site.sshConfigAlias = QString::fromLatin1(alias);
        site = addSite(site);
        const auto session = state->sessions().open(site, store->resolved(site), false, false);
        state->reconnect(session);
        EXPECT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }, 60s));
        return session;
    };

    const std::string logBefore = sshd.logText();
    const auto viaCommand = open("viacommand");
    EXPECT_TRUE(
        viaCommand->state().message().startsWith(QStringLiteral("viacommand: ~/.ssh/config 8번째 줄: ")))
        << viaCommand->state().message().toStdString();
    EXPECT_TRUE(viaCommand->state().message().contains(QStringLiteral("ProxyCommand")));
    EXPECT_EQ(sshd.logText().substr(logBefore.size()).find("Connection from"), std::string::npos);
    EXPECT_TRUE(asked.isEmpty());

    const auto changed = open("changed");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, HostKeyQuestion::Kind::changed);
    EXPECT_TRUE(changed->state().message().contains(asked[0].fingerprint))
        << changed->state().message().toStdString();
    EXPECT_EQ(readFile(work), name + " " + otherKey + "\n") << "a refused key is not written";
    EXPECT_EQ(readFile(home.file("known_hosts")), name + " " + hostKey + "\n");
}

// A site imported from ~/.ssh/config once stopped connecting, with every other site of that file, as
// soon as a comment in another language's 8-bit encoding was added to the file ("UTF-8 글이 아니다"),
// though ssh reads such a file and connects. Now the bytes of a comment never matter, nor those of a
// value no host uses; a value that is no UTF-8 refuses only the host that uses it, naming its line.
TEST_F(ConnectionFailureTest, ASiteImportedBeforeALatin1CommentWasAddedStillConnects)
{
    ASSERT_EQ(missingProgram({"ssh"}), "");
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    const std::string config = home.file(".ssh/config");
    const std::string lab = "Host lab\n  HostName 127.0.0.1\n  Port " + std::to_string(sshd.port()) +
                            "\n  User " + sshd.user() + "\n  IdentityFile " + sshd.clientKeyPath("ed25519") +
                            "\n";
    writeFile(config, lab, 0600);
    AppStateEnvironment environment = makeEnvironment();
    environment.sessions.sshConfigPath = QString::fromStdString(config);
    environment.sessions.sshHome = homeDir();
    state.reset();
    state = std::make_unique<AppState>(store, environment);
    EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) {
        return QtFuture::makeReadyFuture(true);
    };
    ASSERT_EQ(state->importSSHConfig().added, 1);
    const Site site = store->sites().first();

    writeFile(config,
              "# r\xe9glages de l'\xe9quipe\n" + lab +
                  "  SendEnv LC_\xe9\nHost odd\n  HostName caf\xe9.example # na\xefve\n",
              0600);
    const ProcessResult printed = runProcess({"ssh", "-F", config, "-G", "lab"});
    ASSERT_EQ(printed.exitCode, 0) << printed.err << " — ssh reads the file";
    EXPECT_NE(printed.out.find("\nport " + std::to_string(sshd.port()) + "\n"), std::string::npos);

    const auto session = state->sessions().open(site, store->resolved(site), false, false);
    state->reconnect(session);
    EXPECT_TRUE(processEventsUntil(
        [&] { return session->state().isConnected() || session->state().isFailed(); }, 60s));
    EXPECT_TRUE(session->state().isConnected()) << session->state().message().toStdString();

    Site odd = serverSite(QStringLiteral("odd"), QStringLiteral("odd"));
    odd.importedFromSSHConfig = true;
    odd.sshConfigAlias = QStringLiteral("odd");
    odd = addSite(odd);
    const auto refused = state->sessions().open(odd, store->resolved(odd), false, false);
    state->reconnect(refused);
    EXPECT_TRUE(processEventsUntil([&] { return refused->state().isFailed(); }, 60s));
    EXPECT_EQ(refused->state().message(),
              QStringLiteral("odd: ~/.ssh/config 9번째 줄: hostname의 값이 UTF-8 글이 아니다"));
}
