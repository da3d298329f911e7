// Opening sessions, the sandbox gate, the local root and the pane layout operations.
#include "AppStateFixture.h"

#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QPromise>

using namespace tavik;
using namespace tavik::test;

namespace {

using AppStateSessions = AppStateFixture;

// Sets nothing beyond the name and the kind, so the other fields keep their defaults. The result
// is a plain value until addSite puts it in the catalogue.
Site serialSite(const QString& name = QStringLiteral("board"))
{
    Site site;
    site.name = name;
    site.kind = SiteKind::serial;
    return site;
}

// The unforced second open has to find the session by its site, keep the count at 1 and still
// announce the name. With force the same site gets a second session beside the first, and that one
// becomes active.
TEST_F(AppStateSessions, OpenReusesTheSitesSessionUnlessForcedAndShowsItsName)
{
    makeState();
    const Site site = addSite(serverSite(QStringLiteral("web")));
    state->open(site, false);
    const auto first = state->sessions().active();
    ASSERT_TRUE(first);
    EXPECT_EQ(banner(), QStringLiteral("web"));

    // Overwrites the banner first, otherwise the "web" left by the first open would satisfy the
    // check below even if a reused session announced nothing.
    state->showBanner(QStringLiteral("other"));
    state->open(site, false);
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    EXPECT_EQ(state->sessions().active(), first);
    EXPECT_EQ(banner(), QStringLiteral("web"));

    state->open(site, true);
    EXPECT_EQ(state->sessions().sessions().size(), 2);
    EXPECT_NE(state->sessions().active(), first);
}

TEST_F(AppStateSessions, SandboxedSSHOpenNeedsTheFolderGrantSerialDoesNot)
{
    grants.sandboxed = true;
    makeState();
    const Site ssh = addSite(serverSite());
    // No folder has been set in grants.choice yet, so the panel counts as cancelled: it is shown
    // once, no session appears and no banner explains why.
    state->open(ssh, false);
    EXPECT_EQ(grants.panels, 1);
    EXPECT_TRUE(state->sessions().sessions().isEmpty());
    EXPECT_FALSE(state->transitionBanner().has_value());

    const Site board = addSite(serialSite());
    state->open(board, false);
    EXPECT_EQ(grants.panels, 1);
    ASSERT_EQ(state->sessions().sessions().size(), 1);
    // Reconnecting has to pass the gate by the site's kind as well, so the panel count stays at 1
    // for a serial session.
    state->reconnect(state->sessions().active());
    EXPECT_EQ(grants.panels, 1);

    // With a folder to hand back, the same open asks a second time and goes through. The two
    // sessions are the serial one from above and the new SSH one.
    grants.choice = homeDir();
    state->open(ssh, false);
    EXPECT_EQ(grants.panels, 2);
    EXPECT_EQ(state->sessions().sessions().size(), 2);
    EXPECT_EQ(banner(), ssh.name);
}

TEST_F(AppStateSessions, OpenAllOpensEveryNestedSiteAndCountsThem)
{
    makeState();
    SiteFolder empty;
    empty.name = QStringLiteral("Empty");
    store->add(empty);
    state->openAll(empty);
    EXPECT_EQ(banner(), QStringLiteral("Empty · 서버 0개"));
    EXPECT_TRUE(state->sessions().sessions().isEmpty());

    SiteFolder top;
    // The name carries a placeholder on purpose. A banner built by chained arg() calls with the
    // name put in first would have its "%2" replaced by the count as well and read "Top 2"; the
    // name has to come out untouched.
    top.name = QStringLiteral("Top %2");
    store->add(top);
    SiteFolder sub;
    sub.name = QStringLiteral("Sub");
    // Puts one site directly in the top folder and the other a level deeper, so a count of 2 shows
    // that subfolders are walked too. The mix of SSH and serial shows that the kind does not
    // matter here.
    sub.parentID = top.id;
    store->add(sub);
    Site a = serverSite(QStringLiteral("a"));
    a.parentID = top.id;
    addSite(a);
    Site b = serialSite(QStringLiteral("b"));
    b.parentID = sub.id;
    addSite(b);
    grants.sandboxed = true; // no gate on this road
    state->openAll(top);
    EXPECT_EQ(state->sessions().sessions().size(), 2);
    EXPECT_EQ(grants.panels, 0);
    EXPECT_EQ(banner(), QStringLiteral("Top %2 · 서버 2개"));
}

TEST_F(AppStateSessions, ReconnectLeavesARunningOrConnectingSessionAlone)
{
    makeState();
    const Site site = addSite(serverSite());
    auto session = openConnected(site);
    ASSERT_TRUE(session->terminal()->isRunning());
    state->reconnect(session);
    EXPECT_EQ(transports.last()->shellRequests().size(), 1);

    transports.last()->lastShell()->closeNow(QStringLiteral("closed"));
    ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));
    // Holding the transport keeps the first reconnection in its connecting state, which gives the
    // second call something to collide with. Without the hold it might finish before the second
    // call came.
    transports.last()->setHeld(true);
    state->showBanner(QStringLiteral("unchanged"));
    state->reconnect(session);
    ASSERT_TRUE(session->state().isConnecting());
    state->reconnect(session);
    transports.last()->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
    // One shell request came from opening and one from the first reconnection. A third would mean
    // that the call made while connecting had started another shell.
    EXPECT_EQ(transports.last()->shellRequests().size(), 2);
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    EXPECT_EQ(banner(), QStringLiteral("unchanged"));
}

TEST_F(AppStateSessions, ReconnectTakesTheSiteAsTheCatalogueHoldsItNow)
{
    makeState();
    Site site = addSite(serverSite(QStringLiteral("web"), QStringLiteral("old.example")));
    auto session = openConnected(site);
    transports.last()->lastShell()->closeNow(QStringLiteral("closed"));
    ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));
    // Remembers how many connections were configured so far, so the check after the edit counts
    // just the one made by reconnecting.
    const int made = int(configs.size());

    site.host = QStringLiteral("new.example");
    // update() returns an optional, and an empty one means the edit was taken. The session is not
    // told here: reconnect() gets nothing but the session, so the new host can reach the config
    // only through the catalogue.
    ASSERT_FALSE(store->update(site).has_value());
    state->reconnect(session);
    ASSERT_EQ(configs.size(), made + 1);
    EXPECT_EQ(configs.last().host, QStringLiteral("new.example"));
    EXPECT_EQ(session->site().host, QStringLiteral("new.example"));
    ASSERT_TRUE(processEventsUntil([&] { return transports.last()->shellRequests().size() == 1; }));
}

// Marking a connected server production guards it at once, whether the level is set on the site or
// on a folder above it: the paste guard and the transfer confirmation read the new level, and the
// session tells its views. What shapes the connection waits for the next one.
TEST_F(AppStateSessions, ARiskLevelSetWhileConnectedGuardsTheOpenSessionAtOnce)
{
    struct Case {
        const char* name;
        bool onFolder; // else on the site, together with a new host, port and user
    };
    const Case cases[] = {{"on the site", false}, {"on its folder", true}};
    writeFile(home.file("a.txt"), "local");
    makeState();
    // Both cases run against the same state, so each makes a folder and a site with names of its
    // own and closes its session at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFolder folder;
        folder.name = QStringLiteral("folder %1").arg(c.name);
        store->add(folder);
        Site site = serverSite(QStringLiteral("web %1").arg(c.name), QStringLiteral("old.example"));
        site.parentID = folder.id;
        site.lastPath = QStringLiteral("/srv");
        // Switched on so that the check after reconnecting means something: the setting is never
        // turned off below, yet the production config must come out with it false.
        site.settings.skipsHostKeyCheck = true;
        auto session = openWithRemote(site, {fileEntry(QStringLiteral("a.txt"))});
        // Reads the site back by the session's id, so the edit below starts from the catalogue's
        // copy and not from the value built above.
        site = *store->site(session->site().id);
        session->localTree()->setRoots({homeDir()});
        ASSERT_TRUE(waitLoaded(*session->localTree()));
        ASSERT_EQ(session->settings().risk, RiskLevel::development);
        const auto transport = session->embeddedTransport();
        const auto shell = transports.last()->lastShell();
        // Transport, shell and config count are noted before the edit. Comparing them afterwards
        // shows whether the edit touched the live connection.
        const qsizetype made = configs.size();
        int told = 0;
        QObject::connect(session.get(), &Session::siteChanged, [&] { ++told; });

        if (c.onFolder) {
            // The site's own settings are left alone here, so the session can only become
            // production by inheriting the level from its folder.
            folder.settings.risk = RiskLevel::production;
            ASSERT_FALSE(store->update(folder).has_value());
        } else {
            site.settings.risk = RiskLevel::production;
            site.host = QStringLiteral("new.example");
            site.settings.port = 2222;
            site.settings.username = QStringLiteral("ops");
            ASSERT_FALSE(store->update(site).has_value());
        }
        EXPECT_EQ(session->settings().risk, RiskLevel::production);
        // Nothing in the test sets a colour, so red has to follow from the production level.
        EXPECT_EQ(session->settings().color, SiteColor::red);
        // At least one signal is asked for, not exactly one, so an edit may announce itself more
        // than once.
        EXPECT_GE(told, 1);
        // The connection stays as it was made.
        EXPECT_EQ(session->embeddedTransport(), transport);
        EXPECT_EQ(configs.size(), made);
        // The session now holds a mixture: the risk is new, while host, port and user are those it
        // connected with. In the site case the catalogue already says new.example and 2222, but
        // the session must still say old.example and 22.
        EXPECT_EQ(session->site().host, QStringLiteral("old.example"));
        EXPECT_EQ(session->settings().port, 22);
        EXPECT_FALSE(session->settings().username.has_value());
        EXPECT_TRUE(session->terminal()->isRunning());

        // Three lines now wait for the user instead of running.
        const QByteArray before = shell->written();
        state->paste(QStringLiteral("ls\npwd\nwhoami\n"), session);
        EXPECT_TRUE(state->pendingPaste());
        EXPECT_EQ(shell->written(), before);
        // Clears the waiting paste so that it cannot get in the way of the transfer confirmation
        // that follows.
        state->dismissSheet();
        // A single file to the server asks first.
        for (const auto& row : session->localTree()->flattened())
            if (row->name() == QLatin1String("a.txt"))
                session->localTree()->setSelectedID(row->id());
        session->setFocus(PaneID::localFiles);
        state->transfer(TransferDirection::upload);
        // Asked once the server said whether the file is there.
        EXPECT_TRUE(processEventsUntil([&] { return state->pendingTransfer().has_value(); }));
        // The upload must not enter the queue while the question is open, or it could run before
        // the user has answered.
        EXPECT_TRUE(session->transfers()->items().isEmpty());
        state->dismissSheet();

        // The next connection takes the rest; in production the host key is always checked.
        ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->isRunning(); }));
        shell->closeNow(QStringLiteral("closed"));
        ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));
        state->reconnect(session);
        // Exactly one new config is expected in both cases, also for the folder edit, where host,
        // port and user have not changed.
        ASSERT_EQ(configs.size(), made + 1);
        EXPECT_FALSE(configs.last().skipsHostKeyCheck);
        if (!c.onFolder) {
            EXPECT_EQ(configs.last().host, QStringLiteral("new.example"));
            EXPECT_EQ(configs.last().port, 2222);
            EXPECT_EQ(configs.last().user, QStringLiteral("ops"));
        }
        EXPECT_EQ(session->settings().risk, RiskLevel::production);
        ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
        state->sessions().close(session->id());
    }
}

// A transport whose transfers stay under way until the test finishes them, and whose
// disconnection cuts what is still under way, as a real connection's end does.
class HeldTransferTransport : public FakeTransport {
public:
    // Notes the path on arrival, so a transfer that is cut later still counts as received. The
    // future stays open until finishOne() or disconnect() settles it. The promise has to be kept
    // in underWay, because a QPromise destroyed unfinished cancels its future; it is shared
    // because QPromise cannot be copied into a QList.
    QFuture<CommandResult> transfer(const FileTransferRequest& request, Progress) override
    {
        received.append(request.remotePath);
        auto promise = std::make_shared<QPromise<CommandResult>>();
        promise->start();
        underWay.append(promise);
        return promise->future();
    }
    QFuture<void> disconnect() override
    {
        // Empties the list before settling the promises. Finishing one may run continuations that
        // start another transfer, and appending to the list being walked would break the loop.
        for (const auto& promise : std::exchange(underWay, {})) {
            promise->addResult(CommandResult{1, QString(), QStringLiteral("연결이 끊겼다")});
            promise->finish();
        }
        return FakeTransport::disconnect();
    }
    // Settles the oldest transfer with a default result, which the queue takes as success. The
    // list must not be empty, so callers wait for or check underWay first. The promise leaves the
    // list before it finishes, so a transfer started in response is simply appended.
    void finishOne()
    {
        const auto promise = underWay.takeFirst();
        promise->addResult(CommandResult{});
        promise->finish();
    }
    QStringList received;
    QList<std::shared_ptr<QPromise<CommandResult>>> underWay;
};

class AppStateQueuedTransfers : public AppStateSessions {
protected:
    // The static casts below rely on this override: every transport in the list has to be a
    // HeldTransferTransport.
    std::shared_ptr<FakeTransport> makeTransport() override
    {
        return std::make_shared<HeldTransferTransport>();
    }
    // Relies on configs and transports growing in step, so that index i means the same connection
    // in both. The first match wins. If no host matches, the test is marked failed and the last
    // transport stands in, because a reference has to be returned; at least one transport must
    // exist.
    HeldTransferTransport& transportFor(const QString& host)
    {
        for (qsizetype i = 0; i < configs.size(); ++i)
            if (configs[i].host == host)
                return static_cast<HeldTransferTransport&>(*transports[i]);
        ADD_FAILURE() << "no transport for " << host.toStdString();
        return static_cast<HeldTransferTransport&>(*transports.last());
    }
    // What every transport but `one` received, host by host.
    QStringList receivedElsewhere(const HeldTransferTransport& one) const
    {
        // Entries read like "new.example /srv/b.txt", so a failed comparison names the wrong
        // server and the file. Transports are told apart by address, so a second connection to the
        // same host would count as elsewhere too.
        QStringList received;
        for (qsizetype i = 0; i < configs.size(); ++i)
            if (transports[i].get() != &one)
                for (const QString& path : static_cast<const HeldTransferTransport&>(*transports[i]).received)
                    received.append(configs[i].host + QLatin1Char(' ') + path);
        return received;
    }
};

TEST_F(AppStateQueuedTransfers, UploadsQueuedBeforeAHostEditAllReachTheServerTheyWereQueuedFor)
{
    // Reconnecting after the edit, and opening the site again from the sidebar, take the same road.
    const struct {
        const char* name;
        // Both roads share one signature. Reconnecting ignores the site and leaves the lookup to
        // the application, while opening again passes the edited site in.
        std::function<void(AppState&, const std::shared_ptr<Session>&, const Site&)> reconnect;
    } roads[] = {
        {"reconnect",
         [](AppState& app, const std::shared_ptr<Session>& session, const Site&) { app.reconnect(session); }},
        {"open again",
         [](AppState& app, const std::shared_ptr<Session>&, const Site& edited) { app.open(edited, false); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        makeState();
        // Both lists are cleared together to keep their indexes paired, and so that the config
        // count of 1 below covers this round alone.
        configs.clear();
        transports.clear();
        Site site = addSite(serverSite(QStringLiteral("web"), QStringLiteral("old.example")));
        auto session = openConnected(site);
        auto& old = transportFor(QStringLiteral("old.example"));
        const QList<TransferItemPtr> items{
            TransferItem::make(TransferDirection::upload, homeDir() + "/a.txt", "/srv/a.txt", false),
            TransferItem::make(TransferDirection::upload, homeDir() + "/b.txt", "/srv/b.txt", false),
        };
        for (const auto& item : items)
            session->transfers()->enqueue(item);
        // Waits until an upload is really under way, so the host edit lands in the middle of the
        // queue.
        ASSERT_TRUE(processEventsUntil([&] { return !old.underWay.isEmpty(); }));
        // The shell ends; the connection stays up for the transfers.
        old.lastShell()->closeNow(QStringLiteral("closed"));
        ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));

        site.host = QStringLiteral("new.example");
        ASSERT_FALSE(store->update(site).has_value());
        road.reconnect(*state, session, *store->site(site.id));
        ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));

        // Each upload in its turn, until the queue is empty or one went elsewhere.
        while (session->transfers()->isRunning() && receivedElsewhere(old).isEmpty()) {
            // Three things end the wait: an upload to finish, one that went to another server, or
            // a queue that has stopped. Waiting for the first alone would time out in the other
            // two cases.
            ASSERT_TRUE(processEventsUntil([&] {
                return !old.underWay.isEmpty() || !receivedElsewhere(old).isEmpty() ||
                       !session->transfers()->isRunning();
            }));
            // The wait may have ended for one of the other reasons, and finishOne() needs a
            // transfer to take.
            if (!old.underWay.isEmpty())
                old.finishOne();
            // Gives the queue a moment to react. In the expected run a.txt finishes here, b.txt
            // starts, the next round finishes it and the loop ends with the queue stopped.
            settle(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(receivedElsewhere(old), QStringList());
        // The exact list also rules out repeats: reconnecting must not send a.txt a second time.
        EXPECT_EQ(old.received, (QStringList{"/srv/a.txt", "/srv/b.txt"}));
        for (const auto& item : items)
            EXPECT_EQ(item->state(), TransferState::done()) << item->remotePath().toStdString();
        EXPECT_EQ(old.disconnectCount(), 0) << "the connection the uploads used was not cut";
        EXPECT_EQ(session->site().host, QStringLiteral("old.example")) << "the edit waits";
        EXPECT_EQ(configs.size(), 1);

        // With the queue empty, the next reconnection goes where the site says now.
        old.lastShell()->closeNow(QStringLiteral("closed"));
        ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));
        road.reconnect(*state, session, *store->site(site.id));
        EXPECT_EQ(session->site().host, QStringLiteral("new.example"));
        ASSERT_TRUE(processEventsUntil(
            [&] { return transportFor(QStringLiteral("new.example")).shellRequests().size() == 1; }));
        // The uploads already finished at the old host must not be played again at the new one.
        EXPECT_TRUE(transportFor(QStringLiteral("new.example")).received.isEmpty());
        state->sessions().close(session->id());
    }
}

TEST_F(AppStateQueuedTransfers, FilesWhoseFoldersWereMadeBeforeAHostEditGoNowhereElse)
{
    // Sending only the selected rows makes their folders first; a reconnection to the edited host
    // meanwhile would take the files elsewhere. They fail with a sentence instead.
    QDir(homeDir()).mkpath(QStringLiteral("box"));
    writeFile(home.file("box/f.txt"), "x");
    makeState();
    Site site = addSite(serverSite(QStringLiteral("web"), QStringLiteral("old.example")));
    auto session = openConnected(site);
    auto& old = transportFor(QStringLiteral("old.example"));
    auto& local = *session->localTree();
    local.setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(local));
    // Opening the folder loads its rows later, so the file's row has to be waited for before it
    // can be selected.
    local.toggle(row(local, homeDir() + "/box"));
    ASSERT_TRUE(processEventsUntil([&] { return row(local, homeDir() + "/box/f.txt") != nullptr; }));
    select(local, {homeDir() + "/box", homeDir() + "/box/f.txt"});

    // The hold has to come before the transfer. It keeps the folder creation unanswered while the
    // shell closes, the host is edited and the session reconnects, so the file is not queued until
    // the session already belongs to new.example.
    old.setHeld(true);
    state->transfer(TransferDirection::upload);
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    old.lastShell()->closeNow(QStringLiteral("closed"));
    ASSERT_TRUE(processEventsUntil([&] { return !session->terminal()->isRunning(); }));
    site.host = QStringLiteral("new.example");
    ASSERT_FALSE(store->update(site).has_value());
    state->reconnect(session);
    // Unlike in the test above, no upload is in the queue yet, so reconnecting does move to the
    // edited host. The old transport is released only after that.
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
    old.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->items().isEmpty(); }));
    // The checks below are about things that must not happen, so a wrongly started transfer gets
    // time to show itself first.
    settle();

    const QString sentence = QStringLiteral("접속 설정이 바뀌어 보내지 않았다");
    // Two rows were selected, but the folder does not become an item of its own; the file alone is
    // queued and fails.
    ASSERT_EQ(session->transfers()->items().size(), 1);
    EXPECT_EQ(session->transfers()->items().first()->state(), TransferState::failed(sentence));
    EXPECT_TRUE(transportFor(QStringLiteral("new.example")).received.isEmpty());
    EXPECT_TRUE(old.received.isEmpty());
    EXPECT_EQ(banner(), QStringLiteral("전송하지 못했다 · f.txt · ") + sentence);
    EXPECT_FALSE(session->transfers()->isRunning());
}

TEST_F(AppStateSessions, ChosenLocalRootGoesToEverySessionAndShowsTheHomeAsTilde)
{
    makeState();
    const Site one = addSite(serverSite(QStringLiteral("one")));
    const Site two = addSite(serverSite(QStringLiteral("two")));
    state->open(one, false);
    state->open(two, false);

    // Blanks the banner so that a cancelled choice can be seen to add nothing.
    state->showBanner(QString());
    state->chooseLocalFolder();
    EXPECT_EQ(banner(), QString()); // cancelled

    const struct {
        // The tilde stands for RealHome::path(), not for the fixture's homeDir(), which is shown
        // in full. A folder "work" under the real home therefore reads "~/work".
        QString chosen;
        QString shown;
    } cases[] = {
        {RealHome::path() + QStringLiteral("/work"), QStringLiteral("로컬 폴더: ~/work")},
        {homeDir(), QStringLiteral("로컬 폴더: ") + homeDir()},
    };
    for (const auto& c : cases) {
        grants.choice = c.chosen;
        state->chooseLocalFolder();
        EXPECT_EQ(banner(), c.shown);
        // Two sessions are open and one of them is in the background; its tree has to move to the
        // new root as well.
        for (const auto& session : state->sessions().sessions())
            EXPECT_EQ(session->localTree()->roots().first()->path(), c.chosen);
    }
}

TEST_F(AppStateSessions, FocusMovesFollowThePaneLayout)
{
    makeState();
    const Site site = addSite(serverSite());
    state->open(site, false);
    auto session = state->sessions().active();
    // The table describes local files on the left, remote files on the right and the terminal
    // below both. A move off an edge leaves the focus where it was. Going up from the terminal is
    // left out, since its target depends on what was focused before.
    const struct {
        PaneID from;
        MoveDirection move;
        PaneID to;
    } cases[] = {
        {PaneID::localFiles, MoveDirection::up, PaneID::localFiles},
        {PaneID::localFiles, MoveDirection::down, PaneID::terminal},
        {PaneID::localFiles, MoveDirection::left, PaneID::localFiles},
        {PaneID::localFiles, MoveDirection::right, PaneID::remoteFiles},
        {PaneID::remoteFiles, MoveDirection::up, PaneID::remoteFiles},
        {PaneID::remoteFiles, MoveDirection::down, PaneID::terminal},
        {PaneID::remoteFiles, MoveDirection::left, PaneID::localFiles},
        {PaneID::remoteFiles, MoveDirection::right, PaneID::remoteFiles},
        {PaneID::terminal, MoveDirection::down, PaneID::terminal},
        {PaneID::terminal, MoveDirection::left, PaneID::terminal},
        {PaneID::terminal, MoveDirection::right, PaneID::terminal},
    };
    for (const auto& c : cases) {
        // Sets the starting pane for each row, so no case depends on where the one before it
        // ended.
        session->setFocus(c.from);
        state->moveFocus(c.move);
        EXPECT_EQ(session->focus(), c.to) << static_cast<int>(c.from) << " " << static_cast<int>(c.move);
    }
    // Leaving the terminal upwards returns to the file pane used last.
    session->setFocus(PaneID::remoteFiles);
    // The last file pane is reached by a move, not by setFocus(): remote, left to local, down to
    // the terminal. Going up must return to local, so moves have to be remembered as well.
    state->moveFocus(MoveDirection::left);
    state->moveFocus(MoveDirection::down);
    EXPECT_EQ(session->focus(), PaneID::terminal);
    state->moveFocus(MoveDirection::up);
    EXPECT_EQ(session->focus(), PaneID::localFiles);
}

TEST_F(AppStateSessions, RightTabsCycleByTheSitesKind)
{
    makeState();
    // The SSH rows fit the ring remote, commands, scraps, memos. The serial rows fit the same ring
    // without remote, and a serial session set to remote behaves as if it stood on commands: one
    // forward gives scraps, one back wraps round to memos.
    const struct {
        bool serial;
        RightPaneTab from;
        bool forward;
        RightPaneTab to;
    } cases[] = {
        {false, RightPaneTab::remote, true, RightPaneTab::commands},
        {false, RightPaneTab::memos, true, RightPaneTab::remote},
        {false, RightPaneTab::remote, false, RightPaneTab::memos},
        {false, RightPaneTab::scraps, false, RightPaneTab::commands},
        {true, RightPaneTab::remote, true, RightPaneTab::scraps},
        {true, RightPaneTab::remote, false, RightPaneTab::memos},
        {true, RightPaneTab::memos, true, RightPaneTab::commands},
        {true, RightPaneTab::commands, false, RightPaneTab::memos},
    };
    const Site ssh = addSite(serverSite());
    const Site board = addSite(serialSite());
    for (const auto& c : cases) {
        const Site& site = c.serial ? board : ssh;
        // cycleRightTab() takes no session, so the session opened here has to be the active one
        // for its tab to move.
        auto session = state->sessions().open(site, store->resolved(site), false, false);
        session->setRightTab(c.from);
        state->cycleRightTab(c.forward);
        EXPECT_EQ(session->rightTab(), c.to)
            << c.serial << " " << static_cast<int>(c.from) << " " << c.forward;
    }
}

TEST_F(AppStateSessions, ZoomTogglesBetweenAreaPaneAndNone)
{
    makeState();
    const Site site = addSite(serverSite());
    state->open(site, false);
    auto session = state->sessions().active();

    session->setFocus(PaneID::remoteFiles);
    state->toggleZoomArea();
    EXPECT_EQ(session->zoom(), ZoomState::area(WorkspaceArea::files));
    // Local and remote files belong to the same area, so the second toggle finds that area already
    // zoomed and ends the zoom, although the focus has changed pane.
    session->setFocus(PaneID::localFiles);
    state->toggleZoomArea();
    EXPECT_EQ(session->zoom(), ZoomState::none());

    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::pane(PaneID::localFiles));
    state->toggleZoomArea(); // a zoomed pane first becomes the area zoom
    EXPECT_EQ(session->zoom(), ZoomState::area(WorkspaceArea::files));
    // With the focus now in another area, the toggle moves the zoom there instead of ending it.
    session->setFocus(PaneID::terminal);
    state->toggleZoomArea();
    EXPECT_EQ(session->zoom(), ZoomState::area(WorkspaceArea::terminal));
    // Going from area to pane replaces the zoom in one step. The next pane toggle meets the same
    // pane and clears it, without falling back to the area zoom.
    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::pane(PaneID::terminal));
    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::none());
}

} // namespace
