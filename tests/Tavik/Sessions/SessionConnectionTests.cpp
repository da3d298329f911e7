#include "SessionTestSupport.h"
#include "TestPublicKeys.h"

#include "Tavik/Sessions/PublicKeyInstallCommand.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/Transport/TransportError.h"

#include <QPromise>

namespace tavik {
namespace {

using test::FakeTerminalChannel;
using test::FakeTransport;
using test::SessionFixture;

RemoteEntry folder(const QString& name)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::directory();
    return entry;
}

// Records every state a session passes through while the log lives: a session that outlives it (the
// fixture's, ended in its tear-down) no longer writes into it.
struct StateLog {
    explicit StateLog(Session& session)
    {
        QObject::connect(&session, &Session::stateChanged, &listening,
                         [this, s = &session] { states.append(s->state()); });
    }
    QList<ConnectionState> states;
    QObject listening;
};

const QString refusedSentence = QStringLiteral("연결이 거부되었습니다.");

class SessionConnection : public SessionFixture {
protected:
    std::shared_ptr<Session> connectedSession(const Site& site = test::serverSite(),
                                              const ResolvedSettings& settings = {})
    {
        auto session = makeSession(site, settings);
        transports.last()->setDirectory(QStringLiteral("~"), {});
        session->connect();
        EXPECT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
        return session;
    }
};

TEST_F(SessionConnection, ConnectOpensAShellBindsItAndListsTheRemoteTree)
{
    Site site = test::serverSite();
    site.expandedPaths = {QStringLiteral("/srv/app")};
    ResolvedSettings settings;
    settings.pins = {QStringLiteral("/srv"), QStringLiteral("/etc")};
    const auto session = makeSession(site, settings);
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("/srv"), {folder(QStringLiteral("app"))});
    transport.setDirectory(QStringLiteral("/srv/app"), {});
    transport.setDirectory(QStringLiteral("/etc"), {});
    StateLog log(*session);

    session->terminal()->resize(30, 100);
    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::connecting());
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.listedPaths().size() >= 3; }));

    EXPECT_EQ(log.states,
              (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::connected()}));
    ASSERT_EQ(transport.shellRequests().size(), 1);
    EXPECT_EQ(transport.shellRequests()[0].term, QStringLiteral("xterm-256color"));
    EXPECT_EQ(transport.shellRequests()[0].columns, 100);
    EXPECT_EQ(transport.shellRequests()[0].rows, 30);
    EXPECT_TRUE(session->terminal()->isRunning());
    // Roots one after the other, then the remembered folders.
    EXPECT_EQ(transport.listedPaths(),
              (QStringList{QStringLiteral("/srv"), QStringLiteral("/etc"), QStringLiteral("/srv/app")}));

    session->terminal()->send(QStringLiteral("ls\r"));
    EXPECT_EQ(transport.lastShell()->written(), QByteArray("ls\r"));
}

TEST_F(SessionConnection, AFailedShellShowsTheSentenceInRedAndInTheState)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.connectError = std::make_exception_ptr(TransportError::commandFailed(refusedSentence));
    const QString sentence = TransportError::commandFailed(refusedSentence).localizedDescription();

    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isFailed(); }));
    EXPECT_EQ(session->state(), ConnectionState::failed(sentence));
    EXPECT_FALSE(session->terminal()->isRunning());
    // Under the sentence, in grey: a key press in the ended terminal connects again.
    test::expectEngineFedExactly(session->terminal()->engine(),
                                 Session::errorLine(sentence) + Session::reconnectHintLine());
    EXPECT_TRUE(transport.listedPaths().isEmpty());
}

TEST_F(SessionConnection, AReconnectGoesWhereTheSiteSaysNow)
{
    const Site site = test::serverSite(QStringLiteral("web"), QStringLiteral("old.example"));
    const auto session = makeSession(site, {});
    transports[0]->setDirectory(QStringLiteral("~"), {});
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    // The shell ends; its connection is still up.
    transports[0]->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));
    ASSERT_FALSE(session->terminal()->isRunning());

    // The site was edited meanwhile: another host, and backups before overwriting.
    Site moved = site;
    moved.host = QStringLiteral("new.example");
    ResolvedSettings safer;
    safer.backupBeforeOverwrite = !ResolvedSettings().backupBeforeOverwrite;
    int siteChanges = 0;
    QObject::connect(session.get(), &Session::siteChanged, [&] { ++siteChanges; });
    session->refresh(moved, safer);
    EXPECT_EQ(siteChanges, 1);
    EXPECT_EQ(session->site().host, QStringLiteral("new.example"));
    EXPECT_EQ(session->settings(), safer);
    ASSERT_EQ(configs.size(), 2);
    EXPECT_EQ(configs[1].host, QStringLiteral("new.example"));
    EXPECT_EQ(session->embeddedTransport(), transports[1]);
    EXPECT_EQ(session->remoteTree()->transport(), transports[1]);
    EXPECT_EQ(session->transfers()->embedded, transports[1]);
    EXPECT_EQ(session->transfers()->backupBeforeOverwrite, safer.backupBeforeOverwrite);
    ASSERT_TRUE(test::processEventsUntil([&] { return transports[0]->disconnectCount() == 1; }))
        << "the old connection is let go";

    transports[1]->setDirectory(QStringLiteral("~"), {});
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    EXPECT_EQ(transports[1]->shellRequests().size(), 1);

    // While the terminal runs nothing changes, not even the copy of the site.
    Site third = moved;
    third.host = QStringLiteral("third.example");
    session->refresh(third, safer);
    EXPECT_EQ(session->site().host, QStringLiteral("new.example"));
    EXPECT_EQ(configs.size(), 2);

    // An edit that does not touch the connection keeps the transport and its connection.
    transports[1]->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));
    ASSERT_FALSE(session->terminal()->isRunning());
    ResolvedSettings trash = safer;
    trash.remoteTrash = !safer.remoteTrash;
    session->refresh(moved, trash);
    EXPECT_EQ(configs.size(), 2);
    EXPECT_EQ(session->embeddedTransport(), transports[1]);
    EXPECT_EQ(session->transfers()->useRemoteTrash, trash.remoteTrash);
    EXPECT_EQ(transports[1]->disconnectCount(), 0);
    // The same site again changes nothing at all.
    session->refresh(moved, trash);
    EXPECT_EQ(siteChanges, 2);
}

TEST(SessionLines, AreByteExact)
{
    EXPECT_EQ(Session::reconnectHintLine(), QByteArray::fromHex("1b5b39306d") +
                                                QStringLiteral("아무 키나 누르면 다시 접속합니다.").toUtf8() +
                                                QByteArray::fromHex("1b5b306d0d0a"));
    EXPECT_EQ(Session::errorLine(QStringLiteral("서버에 연결되어 있지 않다.")),
              QByteArray::fromHex("0d0a1b5b33316d") + QStringLiteral("서버에 연결되어 있지 않다.").toUtf8() +
                  QByteArray::fromHex("1b5b306d0d0a"));
    EXPECT_EQ(Session::successLine(QStringLiteral("공개키를 등록했습니다. 다음부터는 키로 붙습니다.")),
              QByteArray::fromHex("0d0a1b5b33326d") +
                  QStringLiteral("공개키를 등록했습니다. 다음부터는 키로 붙습니다.").toUtf8() +
                  QByteArray::fromHex("1b5b306d0d0a"));
}

TEST_F(SessionConnection, SignInIsNamedOnlyWhileAConnectionIsBeingMade)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {});
    transport.setHeld(true);
    StateLog log(*session);
    transport.beginSignIn(); // no connection under way: a late report of an earlier one
    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::connecting());
    transport.beginSignIn();
    EXPECT_EQ(session->state(), ConnectionState::signingIn());
    EXPECT_TRUE(session->state().isConnecting());
    // A key installation begun now keeps what the connection has reached.
    test::writeFile(home.file("key.pub"), test::ed25519KeyLine);
    session->installPublicKey(QString::fromStdString(home.file("key.pub")));
    EXPECT_EQ(session->state(), ConnectionState::signingIn());
    transport.releaseHeld();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    transport.beginSignIn();
    EXPECT_EQ(session->state(), ConnectionState::connected());
    session->disconnect();
    transport.beginSignIn();
    EXPECT_EQ(log.states, (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::signingIn(),
                                                  ConnectionState::connected(), ConnectionState::idle()}));
    // The next connection starts again before sign-in.
    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::connecting());
}

// What a server says during sign-in without asking (a keyboard-interactive round's name and
// instruction) shows in the session's terminal, line by line as OpenSSH's client prints it. It is
// the server's text: its control characters are shown, never obeyed, so it cannot clear the
// screen, move the cursor or retitle the window.
TEST_F(SessionConnection, WhatTheServerSaysDuringSignInShowsInTheTerminalWithItsControlsEscaped)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {});
    transport.setHeld(true);
    session->connect();
    const struct {
        const char* name;
        QString told;
        QByteArray shown;
    } cases[] = {
        {"name and instruction", QStringLiteral("Password expiry\nYour password will expire in 3 days."),
         "Password expiry\r\nYour password will expire in 3 days.\r\n"},
        {"line ends of either kind", QStringLiteral("one\r\ntwo"), "one\r\ntwo\r\n"},
        {"control characters", QStringLiteral("\x1b[2J\x1b]0;owned\x07 tab\there\rback\x7f\u009b"),
         "\\x1B[2J\\x1B]0;owned\\x07 tab\\there\\rback\\x7F\\u009B\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Session::signInNoticeLines(c.told), c.shown);
    }
    transport.tellSignInNotice(cases[0].told);
    transport.tellSignInNotice(cases[2].told);
    test::expectEngineFedExactly(session->terminal()->engine(), cases[0].shown + cases[2].shown);
    EXPECT_NE(test::screenText(session->terminal()->engine()).find("Your password will expire in 3 days."),
              std::string::npos);
    transport.releaseHeld();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
}

TEST_F(SessionConnection, ConnectIsIgnoredWhileConnectingOrWhileTheTerminalRuns)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {});
    session->connect();
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    EXPECT_EQ(transport.shellRequests().size(), 1);

    // A failed state with a running terminal still counts as running.
    session->setState(ConnectionState::failed(QStringLiteral("x")));
    session->connect();
    test::settle();
    EXPECT_EQ(transport.shellRequests().size(), 1);
    EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("x")));
}

TEST_F(SessionConnection, ReconnectAfterTheShellEndedReusesTheTerminalAndListsAgain)
{
    Site site = test::serverSite();
    site.expandedPaths = {QStringLiteral("~/app")};
    const auto session = makeSession(site);
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {folder(QStringLiteral("app"))});
    transport.setDirectory(QStringLiteral("~/app"), {});
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.listedPaths().size() == 2; }));
    const auto first = transport.lastShell();
    first->outputNow("bye");
    first->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 0)"), TerminalChannel::Ending::finished);
    EXPECT_FALSE(session->terminal()->isRunning());
    EXPECT_TRUE(session->state().isIdle()) << "a shell that exited leaves the session idle";

    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.listedPaths().size() == 4; }));
    EXPECT_EQ(transport.shellRequests().size(), 2);
    EXPECT_EQ(transport.connectCount(), 1) << "the transport reuses its client";
    EXPECT_EQ(transport.listedPaths(), (QStringList{QStringLiteral("~"), QStringLiteral("~/app"),
                                                    QStringLiteral("~"), QStringLiteral("~/app")}));
    transport.lastShell()->outputNow("hi");
    test::expectEngineFedExactly(
        session->terminal()->engine(),
        "bye" + TerminalModel::closingLine(QStringLiteral("셸이 종료되었습니다. (종료 코드: 0)")) +
            TerminalModel::reconnectLine() + "hi");
}

TEST_F(SessionConnection, AShellThatEndsTakesTheConnectionStateWithIt)
{
    // The status bar and the session's dot read the state: after the shell's end it is no longer
    // "connected". A clean exit leaves the session idle, any other end is its failure.
    struct Case {
        const char* name;
        QString message;
        TerminalChannel::Ending ending;
        ConnectionState after;
    };
    const QString killed = QStringLiteral("셸이 종료되었습니다. (신호: SIGKILL)");
    const QString silent = QStringLiteral("서버가 종료 상태를 알리지 않고 셸을 닫았습니다.");
    const QString dropped = QStringLiteral("연결이 닫혔습니다.");
    const Case cases[] = {
        {"exit 0", QStringLiteral("셸이 종료되었습니다. (종료 코드: 0)"), TerminalChannel::Ending::finished,
         ConnectionState::idle()},
        {"exit 2", QStringLiteral("셸이 종료되었습니다. (종료 코드: 2)"), TerminalChannel::Ending::broken,
         ConnectionState::failed(QStringLiteral("셸이 종료되었습니다. (종료 코드: 2)"))},
        {"killed", killed, TerminalChannel::Ending::broken, ConnectionState::failed(killed)},
        {"no status", silent, TerminalChannel::Ending::broken, ConnectionState::failed(silent)},
        {"connection dropped", dropped, TerminalChannel::Ending::broken, ConnectionState::failed(dropped)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = connectedSession();
        StateLog log(*session);
        transports.last()->lastShell()->emitClose(c.message, c.ending);
        ASSERT_TRUE(test::processEventsUntil([&] { return !session->terminal()->isRunning(); }));
        EXPECT_EQ(log.states, QList<ConnectionState>{c.after});
        // A key press connects again, as after any failure.
        session->connect();
        ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    }

    // Closing the session's shell on purpose is no failure.
    const auto session = connectedSession();
    StateLog log(*session);
    session->disconnect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->terminal()->exitCode().has_value(); }));
    test::settle();
    EXPECT_EQ(log.states, QList<ConnectionState>{ConnectionState::idle()});
}

TEST_F(SessionConnection, DisconnectClosesTheShellAndTheTransport)
{
    const auto session = connectedSession();
    auto& transport = *transports[0];
    const auto shell = transport.lastShell();
    session->disconnect();
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_FALSE(session->terminal()->isRunning());
    EXPECT_EQ(shell->closeCalls(), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.disconnectCount() == 1; }));
    // The shell's own closing report still shows its line.
    ASSERT_TRUE(test::processEventsUntil([&] { return session->terminal()->exitCode().has_value(); }));
}

TEST_F(SessionConnection, AClosedSessionClosesItsTransportForGoodAndNeverConnectsAgain)
{
    // Closed, and after that asked by every road a closed tab still offers: a reconnect, a key
    // installation, a changed site. None reaches the transport, and no new transport is made.
    const auto session = connectedSession();
    auto& transport = *transports[0];
    session->close();
    EXPECT_EQ(transport.closeCount(), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.disconnectCount() == 1; }));
    const int shells = transport.shellRequests().size();
    session->connect();
    session->installPublicKey(QStringLiteral("/nonexistent.pub"));
    Site moved = session->site();
    moved.host = QStringLiteral("elsewhere.example");
    session->refresh(moved, {});
    test::settle();
    EXPECT_EQ(transport.shellRequests().size(), shells);
    EXPECT_TRUE(transport.commands().isEmpty());
    EXPECT_EQ(transports.size(), 1) << "no transport is made for a closed session";
    EXPECT_EQ(session->state(), ConnectionState::idle());
}

// Let go of at any point of its connection, a session goes at once and closes its transport: no
// work of the connection still on its way (the shell, the first listing) keeps it, and what that work
// brings later touches nothing of it.
TEST_F(SessionConnection, ASessionLetGoOfWithoutACloseClosesItsTransport)
{
    enum class OnItsWay { nothing, shell, listing };
    struct Case {
        const char* name;
        OnItsWay onItsWay;
    };
    const Case cases[] = {
        {"connected and listed", OnItsWay::nothing},
        {"its shell on its way", OnItsWay::shell},
        {"its first listing on its way", OnItsWay::listing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeSession(test::serverSite());
        const auto transport = transports.last();
        transport->setDirectory(QStringLiteral("~"), {});
        transport->setShellsHeld(c.onItsWay == OnItsWay::shell);
        if (c.onItsWay == OnItsWay::listing) {
            // Held from the moment the shell is bound, before the listing is asked for.
            QObject::connect(session.get(), &Session::stateChanged, session.get(), [&session, &transport] {
                if (session->state().isConnected())
                    transport->setHeld(true);
            });
        }
        session->connect();
        switch (c.onItsWay) {
        case OnItsWay::nothing:
            ASSERT_TRUE(test::processEventsUntil([&] {
                const auto& roots = session->remoteTree()->roots();
                return session->state().isConnected() && !roots.isEmpty() && roots.first()->didLoad();
            }));
            break;
        case OnItsWay::shell:
            ASSERT_TRUE(test::processEventsUntil([&] { return transport->heldShellCount() == 1; }));
            break;
        case OnItsWay::listing:
            ASSERT_TRUE(test::processEventsUntil([&] { return transport->heldCount() == 1; }));
            break;
        }

        const std::weak_ptr<Session> weak = session;
        session.reset();
        EXPECT_TRUE(weak.expired()) << "something still holds the session";
        EXPECT_EQ(transport->closeCount(), 1);

        // What was on its way arrives and finds the session gone (the sanitizer pass sees any
        // touch of it).
        transport->releaseShells();
        transport->releaseHeld();
        test::settle();
    }
}

TEST_F(SessionConnection, DisconnectDuringASlowConnectLeavesNoBoundShellAndNoLiveChannel)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {});
    transport.setHeld(true);
    session->connect();
    test::settle();
    EXPECT_EQ(session->state(), ConnectionState::connecting());

    session->disconnect();
    EXPECT_EQ(session->state(), ConnectionState::idle());
    transport.releaseHeld();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return transport.lastShell() && transport.lastShell()->hasEnded(); }));
    test::settle();

    const auto shell = transport.lastShell();
    EXPECT_EQ(shell->closeCalls(), 1);
    EXPECT_FALSE(static_cast<bool>(shell->onOutput())) << "the late shell was never bound";
    EXPECT_FALSE(session->terminal()->isRunning());
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_TRUE(transport.listedPaths().isEmpty());
    EXPECT_FALSE(transport.connected()) << "the connection the late shell made is let go again";
    test::expectEngineFedExactly(session->terminal()->engine(), QByteArray());
}

TEST_F(SessionConnection, ClosingTheSessionWhileConnectingAlsoAbandonsTheShell)
{
    auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setHeld(true);
    session->connect();
    session->disconnect();
    std::weak_ptr<Session> weak = session;
    session.reset();
    // Nothing of the abandoned attempt keeps the session: it goes at once, closing its transport, and
    // the shell that attempt asked for stays closed whenever it comes.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(transport.closeCount(), 1);
    transport.releaseHeld();
    test::settle();
    const auto shell = transport.lastShell();
    EXPECT_TRUE(!shell || shell->hasEnded());
}

// A transport whose disconnection finishes only when the test says so.
class SlowDisconnectTransport : public FakeTransport {
public:
    QFuture<void> disconnect() override
    {
        ++disconnectCalls;
        pending = std::make_shared<QPromise<void>>();
        pending->start();
        return pending->future();
    }
    void finishDisconnect()
    {
        pending->finish();
        pending.reset();
    }
    std::shared_ptr<QPromise<void>> pending;
    int disconnectCalls = 0;
};

class SessionSlowDisconnect : public SessionConnection {
protected:
    std::shared_ptr<FakeTransport> makeTransport() override
    {
        return std::make_shared<SlowDisconnectTransport>();
    }
};

TEST_F(SessionSlowDisconnect, ConnectWaitsForAPendingDisconnect)
{
    const auto session = connectedSession();
    auto& transport = static_cast<SlowDisconnectTransport&>(*transports[0]);
    session->disconnect();
    ASSERT_EQ(transport.disconnectCalls, 1);

    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::connecting());
    test::settle();
    EXPECT_EQ(transport.shellRequests().size(), 1) << "no shell while the disconnection is under way";

    transport.finishDisconnect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    EXPECT_EQ(transport.shellRequests().size(), 2);
    EXPECT_TRUE(session->terminal()->isRunning());
}

TEST_F(SessionConnection, SerialDeviceResolutionFailuresNeverEnterConnecting)
{
    Site site = test::serverSite(QStringLiteral("board"));
    site.kind = SiteKind::serial;
    const auto unchosen = makeSession(site);
    StateLog log(*unchosen);
    unchosen->connect();
    EXPECT_EQ(log.states, QList<ConnectionState>{ConnectionState::failed(
                              QStringLiteral("장치를 아직 고르지 않았습니다 — 설정에서 고르십시오"))});

    site.serialDevice = SerialDeviceIdentity{};
    site.serialDevice->vendorID = 0x0403;
    site.serialDevice->productID = 0x6001;
    site.serialDevice->lastPath = QStringLiteral("/dev/ttyUSB9");
    SessionEnvironment env = environment();
    env.scanSerialDevices = [] {
        QList<SerialDeviceInfo> devices;
        for (const char* path : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
            SerialDeviceInfo device;
            device.path = QString::fromLatin1(path);
            device.vendorID = 0x0403;
            device.productID = 0x6001;
            devices.append(device);
        }
        return devices;
    };
    // A chosen device is looked for while the session connects.
    const auto ambiguous = Session::create(site, ResolvedSettings{}, env);
    StateLog ambiguousLog(*ambiguous);
    ambiguous->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return !ambiguous->state().isConnecting(); }));
    EXPECT_EQ(ambiguousLog.states,
              (QList<ConnectionState>{ConnectionState::connecting(),
                                      ConnectionState::failed(QStringLiteral(
                                          "같은 종류의 장치가 여러 개입니다 (ttyUSB0, ttyUSB1) — 설정에서 "
                                          "다시 고르십시오"))}));

    env.scanSerialDevices = [] { return QList<SerialDeviceInfo>{}; };
    const auto missing = Session::create(site, ResolvedSettings{}, env);
    missing->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return !missing->state().isConnecting(); }));
    EXPECT_EQ(missing->state(), ConnectionState::failed(
                                    QStringLiteral("장치가 꽂혀 있지 않습니다 — 마지막 자리 /dev/ttyUSB9")));
    test::expectEngineFedExactly(missing->terminal()->engine(), QByteArray());
}

// --- Public-key installation ---

class SessionKeyInstall : public SessionConnection {
protected:
    // The server runs what it is sent: the key command says it added the key.
    std::shared_ptr<FakeTransport> makeTransport() override
    {
        auto transport = std::make_shared<FakeTransport>();
        transport->setRunResult(PublicKeyInstallCommand::command(QString::fromLatin1(keyLine)),
                                CommandResult{0, addedOutput, {}});
        return transport;
    }
    const QString addedOutput =
        QString::fromLatin1(PublicKeyInstallCommand::addedMark) + QStringLiteral("\n");
    QString keyFile(const std::string& text)
    {
        test::writeFile(home.file("key.pub"), text);
        return QString::fromStdString(home.file("key.pub"));
    }
    // Settings whose sign-in offers the key of keyFile(): its private half is the site's key file.
    ResolvedSettings usingTheKey()
    {
        test::writeFile(home.file("key"), "private half\n", 0600);
        ResolvedSettings settings;
        settings.identityFile = QString::fromStdString(home.file("key"));
        return settings;
    }
    static constexpr const char* keyLine = test::ed25519KeyLine;
    const QString usedLine = QStringLiteral("공개키를 등록했습니다. 다음부터는 키로 붙습니다.");

    // The key command's answers, each with the line it leaves in the terminal of a session whose
    // shell is running or on its way (a site that signs in with the key).
    struct KeyAnswer {
        const char* name;
        std::function<CommandResult(const QString&)> server;
        QByteArray line;
    };
    QList<KeyAnswer> keyAnswers() const
    {
        return {
            {"installed", nullptr, Session::successLine(usedLine)},
            {"refused",
             [](const QString&) {
                 return CommandResult{1, {}, QStringLiteral("disk full")};
             },
             Session::errorLine(QStringLiteral("disk full"))},
            {"refused in several lines",
             [](const QString&) {
                 return CommandResult{1, {}, QStringLiteral("mkdir: denied\nchmod: denied\n")};
             },
             "\r\n\x1b[31mmkdir: denied\r\nchmod: denied\x1b[0m\r\n"},
            {"refused without a word",
             [](const QString&) {
                 return CommandResult{1, {}, {}};
             },
             Session::errorLine(QStringLiteral("공개키를 등록하지 못했습니다."))},
            {"cannot run", [](const QString&) -> CommandResult { throw TransportError::notConnected(); },
             Session::errorLine(TransportError::notConnected().localizedDescription())},
            {"another command ran",
             [](const QString&) {
                 return CommandResult{0, QStringLiteral("restricted\n"), {}};
             },
             Session::errorLine(test::keyInstallLine::forced)},
        };
    }
};

TEST_F(SessionKeyInstall, InstallingWithoutAShellReconnectsAfterwards)
{
    const auto session = makeSession(test::serverSite(), usingTheKey());
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("~"), {});
    StateLog log(*session);
    session->installPublicKey(keyFile(std::string(keyLine) + "\n\n"));
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));

    EXPECT_EQ(log.states,
              (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::idle(),
                                      ConnectionState::connecting(), ConnectionState::connected()}));
    ASSERT_EQ(transport.commands().size(), 1);
    EXPECT_EQ(transport.commands()[0], PublicKeyInstallCommand::command(QString::fromLatin1(keyLine)));
    // Green line first, then the new shell's stream (a first stream: no reconnect line).
    transport.lastShell()->outputNow("$ ");
    test::expectEngineFedExactly(
        session->terminal()->engine(),
        Session::successLine(QStringLiteral("공개키를 등록했습니다. 다음부터는 키로 붙습니다.")) + "$ ");
}

TEST_F(SessionKeyInstall, InstallingBesideARunningShellSaysInItsTerminalWhatBecameOfTheKey)
{
    // The state speaks for the running shell and stays; the outcome, success or the server's
    // words, is a line in that shell's terminal (the banner that started it says nothing more).
    for (const KeyAnswer& c : keyAnswers()) {
        SCOPED_TRACE(c.name);
        const auto session = connectedSession(test::serverSite(), usingTheKey());
        auto& transport = *transports.last();
        transport.runHandler = c.server;
        StateLog log(*session);
        session->installPublicKey(keyFile(keyLine));
        ASSERT_TRUE(test::processEventsUntil([&] { return transport.commands().size() == 1; }));
        test::settle();
        EXPECT_TRUE(log.states.isEmpty());
        EXPECT_EQ(transport.shellRequests().size(), 1);
        test::expectEngineFedExactly(session->terminal()->engine(), c.line);
    }
}

TEST_F(SessionKeyInstall, FailuresWithoutAShellBecomeTheState)
{
    struct Case {
        const char* name;
        std::function<CommandResult(const QString&)> handler;
        QString expected;
    };
    const QString thrown = TransportError::notConnected().localizedDescription();
    const Case cases[] = {
        {"silent failure",
         [](const QString&) {
             return CommandResult{1, {}, {}};
         },
         QStringLiteral("공개키를 등록하지 못했습니다.")},
        {"server's words",
         [](const QString&) {
             return CommandResult{2, {}, QStringLiteral("mkdir: denied\n")};
         },
         QStringLiteral("mkdir: denied\n")},
        {"cannot run", [](const QString&) -> CommandResult { throw TransportError::notConnected(); }, thrown},
        {"a forced command ran instead",
         [](const QString&) {
             return CommandResult{0, QStringLiteral("restricted\n"), {}};
         },
         test::keyInstallLine::forced},
    };
    for (const Case& c : cases) {
        const auto session = makeSession(test::serverSite());
        transports.last()->runHandler = c.handler;
        session->installPublicKey(keyFile(keyLine));
        ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isFailed(); })) << c.name;
        EXPECT_EQ(session->state(), ConnectionState::failed(c.expected)) << c.name;
        EXPECT_TRUE(transports.last()->shellRequests().isEmpty()) << c.name;
    }
}

TEST_F(SessionKeyInstall, RefusesFilesThatAreNotOnePublicKey)
{
    const auto idle = makeSession(test::serverSite());
    idle->installPublicKey(keyFile("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                   "-----END OPENSSH PRIVATE KEY-----\n"));
    ASSERT_TRUE(test::processEventsUntil([&] { return idle->state().isFailed(); }));
    EXPECT_TRUE(idle->state().message().startsWith(QStringLiteral("개인키는 등록할 수 없습니다")));
    EXPECT_TRUE(transports.last()->commands().isEmpty());

    idle->installPublicKey(QString::fromStdString(home.file("missing.pub")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return idle->state().message().startsWith(QStringLiteral("공개키 파일을 읽지 못했습니다")); }));

    // Beside a running shell the refusal is written into the terminal in red.
    const auto running = connectedSession();
    const QString twoLines =
        QString::fromLatin1(keyLine) + QStringLiteral("\n") + QString::fromLatin1(keyLine);
    running->installPublicKey(keyFile(twoLines.toStdString()));
    test::settle();
    EXPECT_TRUE(running->state().isConnected());
    test::expectEngineFedExactly(
        running->terminal()->engine(),
        Session::errorLine(QStringLiteral("공개키 파일에는 키가 한 줄만 있어야 합니다.")));
    EXPECT_TRUE(transports.last()->commands().isEmpty());
}

TEST_F(SessionKeyInstall, AShellThatOpensDuringTheInstallationKeepsTheSessionConnected)
{
    // The sheet may reuse a session that is still connecting, and the shell and the installation's
    // answer may come in either order. Either way the session keeps its one shell and ends up
    // connected (not failed behind an empty terminal, nor reconnected with a second shell), and what
    // became of the key is said in that shell's terminal, since the state speaks for the shell.
    enum class First { shell, answer };
    for (const First first : {First::shell, First::answer}) {
        for (const KeyAnswer& c : keyAnswers()) {
            SCOPED_TRACE(std::string(first == First::shell ? "shell first, " : "answer first, ") + c.name);
            const auto session = makeSession(test::serverSite(), usingTheKey());
            auto& transport = *transports.last();
            transport.setDirectory(QStringLiteral("~"), {});
            transport.runHandler = c.server;
            if (first == First::shell)
                transport.setHeld(true);
            else
                transport.setShellsHeld(true);
            session->connect();
            StateLog log(*session);
            session->installPublicKey(keyFile(keyLine));
            if (first == First::shell) {
                transport.releaseHeld();
            } else {
                ASSERT_TRUE(test::processEventsUntil([&] { return transport.commands().size() == 1; }));
                test::settle();
                EXPECT_TRUE(session->state().isConnecting()) << "the shell is still on its way";
                transport.releaseShells();
            }
            ASSERT_TRUE(test::processEventsUntil([&] { return transport.listedPaths().size() == 1; }));
            test::settle();

            EXPECT_TRUE(session->terminal()->isRunning());
            EXPECT_EQ(log.states, QList<ConnectionState>{ConnectionState::connected()});
            EXPECT_EQ(session->state(), ConnectionState::connected());
            EXPECT_EQ(transport.shellRequests().size(), 1) << "one shell, the first";
            EXPECT_EQ(transport.disconnectCount(), 0);
            test::expectEngineFedExactly(session->terminal()->engine(), c.line);
        }
    }
}

TEST_F(SessionKeyInstall, TheGreenLineSaysWhatTheInstallationDidAndWhatTheServerShowed)
{
    const QString key = QString::fromStdString(home.file("key"));
    const QString other = QString::fromStdString(home.file("other"));
    test::writeFile(home.file("key"), "private half\n", 0600);
    test::writeFile(home.file("other"), "another private key\n", 0600);
    using namespace test::keyInstallLine;
    const QString presentOutput =
        QStringLiteral("motd of the day\n") + PublicKeyInstallCommand::presentMark + "\n";
    const QString addedOutput =
        QStringLiteral("motd of the day\n") + PublicKeyInstallCommand::addedMark + "\n";
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<QString> identityFile;
        QString output; // of the installation command
        KeySignIn signIn;
        QString line;
        bool tried; // a sign-in with the key alone was made
    };
    const Case cases[] = {
        {"automatic, the key is the site's key file", AuthMethod::automatic, key, addedOutput,
         KeySignIn::accepted, added + works, true},
        {"the key file is the key", AuthMethod::keyFile, key, addedOutput, KeySignIn::accepted, added + works,
         true},
        {"there already", AuthMethod::keyFile, key, presentOutput, KeySignIn::accepted, there + works, true},
        {"the server refuses the key", AuthMethod::keyFile, key, addedOutput, KeySignIn::refused,
         added + refused, true},
        {"there already, refused", AuthMethod::keyFile, key, presentOutput, KeySignIn::refused,
         there + refused, true},
        {"the sign-in shows nothing", AuthMethod::keyFile, key, addedOutput, KeySignIn::unknown, added, true},
        {"the key file is another key", AuthMethod::keyFile, other, addedOutput, KeySignIn::accepted,
         added + notTried, false},
        {"automatic, the key is none it tries", AuthMethod::automatic, std::nullopt, presentOutput,
         KeySignIn::accepted, there + notTried, false},
        {"password sign-in", AuthMethod::password, key, addedOutput, KeySignIn::accepted,
         added + passwordOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedSettings settings;
        settings.auth = c.auth;
        settings.identityFile = c.identityFile;
        const auto session = connectedSession(test::serverSite(), settings);
        auto& transport = *transports.last();
        transport.keySignIn = c.signIn;
        transport.runHandler = [output = c.output](const QString&) { return CommandResult{0, output, {}}; };
        session->installPublicKey(keyFile(keyLine));
        ASSERT_TRUE(test::processEventsUntil([&] { return transport.commands().size() == 1; }));
        test::settle();
        test::expectEngineFedExactly(session->terminal()->engine(), Session::successLine(c.line));
        EXPECT_EQ(transport.signInKeys(), c.tried ? QStringList{key} : QStringList{});
    }
}

TEST_F(SessionKeyInstall, ADisconnectDuringTheInstallationKeepsTheSessionIdle)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    transport.setHeld(true);
    session->installPublicKey(keyFile(keyLine));
    EXPECT_EQ(session->state(), ConnectionState::connecting());
    session->disconnect();
    transport.releaseHeld();
    ASSERT_TRUE(test::processEventsUntil([&] { return transport.commands().size() == 1; }));
    test::settle();
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_TRUE(transport.shellRequests().isEmpty());
}

} // namespace
} // namespace tavik
