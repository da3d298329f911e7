/*
 * Checks the tab list that SessionManager keeps: how sessions are opened, reused, activated, moved
 * and closed, and which callbacks reach the owner. Every session gets a fake transport from the
 * fixture's factory, recorded in creation order, so transports[0] belongs to the first session a
 * test opens. Connecting finishes only as the event loop turns, so a test scripts the folder
 * listings, opens with connecting on and then waits for the connected state. Passing false as the
 * last argument of open leaves a new session idle, which is enough where only the list and the
 * active id matter.
 */
#include "SessionTestSupport.h"

#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

namespace tavik {
namespace {

using test::SessionFixture;

class SessionManagerTest : public SessionFixture {
protected:
    // Built before SetUp installs the transport factory. That order works because a transport is
    // only asked for when open creates a session. environment() reads home, a base class member,
    // which is already constructed here.
    SessionManager manager{environment()};

    // Paths come back in the tree's own order, so a comparison checks the order of the roots as
    // well as which ones there are.
    QStringList remoteRoots(const Session& session)
    {
        QStringList roots;
        for (const auto& root : session.remoteTree()->roots())
            roots.append(root->path());
        return roots;
    }
    QList<QUuid> order() const
    {
        QList<QUuid> ids;
        for (const auto& session : manager.sessions())
            ids.append(session->id());
        return ids;
    }
};

TEST_F(SessionManagerTest, OpeningAppendsActivatesAndConnects)
{
    EXPECT_EQ(manager.active(), nullptr);
    const auto first = manager.open(test::serverSite(QStringLiteral("a")), {}, false, false);
    // Only the last argument differs from the call above. The state is checked without turning the
    // event loop, so open itself must already have moved this session to connecting.
    const auto second = manager.open(test::serverSite(QStringLiteral("b")), {}, false, true);
    EXPECT_EQ(order(), (QList<QUuid>{first->id(), second->id()}));
    EXPECT_EQ(manager.activeID(), second->id());
    EXPECT_EQ(manager.active(), second);
    EXPECT_EQ(first->state(), ConnectionState::idle());
    EXPECT_EQ(second->state(), ConnectionState::connecting());

    // An unknown id does not fall back to the session that was active before.
    manager.setActiveID(QUuid::createUuid());
    EXPECT_EQ(manager.active(), nullptr) << "an id naming no session has no active session";
}

TEST_F(SessionManagerTest, ReopeningASiteReusesItsSessionAndAddsNewPins)
{
    const Site site = test::serverSite();
    ResolvedSettings settings;
    settings.pins = {QStringLiteral("/srv")};
    const auto session = manager.open(site, settings, false, true);
    // The reference stays good when a later open makes the transports list grow, because the list
    // holds shared pointers and the fake itself does not move.
    auto& transport = *transports[0];
    transport.setDirectory(QStringLiteral("/srv"), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    // Makes another tab active, so that the activeID check further down proves that reopening
    // brought the first one back.
    manager.open(test::serverSite(QStringLiteral("other")), {}, false, false);

    ResolvedSettings later = settings;
    // /srv is already a root and stands between two new pins. The duplicate must not become a
    // second root, so one root plus three pins gives three roots, not four.
    later.pins = {QStringLiteral("/a"), QStringLiteral("/srv"), QStringLiteral("/b")};
    // Without connect: activated, but not even the pins are added.
    EXPECT_EQ(manager.open(site, later, false, false), session);
    EXPECT_EQ(manager.activeID(), session->id());
    EXPECT_EQ(remoteRoots(*session), QStringList{QStringLiteral("/srv")});

    EXPECT_EQ(manager.open(site, later, false, true), session);
    // Still the two sites opened above: neither reopening added a tab.
    EXPECT_EQ(manager.sessions().size(), 2);
    EXPECT_EQ(remoteRoots(*session),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/srv")}));
    EXPECT_EQ(transport.shellRequests().size(), 1) << "a running terminal is not reconnected";
    EXPECT_EQ(session->settings().pins, QStringList{QStringLiteral("/srv")})
        << "the session keeps its settings";
}

TEST_F(SessionManagerTest, ReopeningWhileConnectingStartsNoSecondConnection)
{
    const Site site = test::serverSite();
    const auto session = manager.open(site, {}, false, true);
    // With the fake held, the first attempt cannot finish before the second open arrives.
    transports[0]->setHeld(true);
    EXPECT_EQ(manager.open(site, {}, false, true), session);
    transports[0]->setDirectory(QStringLiteral("~"), {});
    transports[0]->releaseHeld();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    // One shell request for two calls of open shows that the second one joined the attempt under
    // way.
    EXPECT_EQ(transports[0]->shellRequests().size(), 1);

    // After the shell ended, reopening reconnects.
    transports[0]->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));
    manager.open(site, {}, false, true);
    // The count goes from 1 to 2 on the same transport, since the site itself has not changed.
    ASSERT_TRUE(test::processEventsUntil([&] { return transports[0]->shellRequests().size() == 2; }));
}

TEST_F(SessionManagerTest, ReopeningAnEditedSiteConnectsWhereItSaysNow)
{
    const Site site = test::serverSite(QStringLiteral("web"), QStringLiteral("old.example"));
    const auto session = manager.open(site, {}, false, true);
    transports[0]->setDirectory(QStringLiteral("~"), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    transports[0]->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));

    // A copy keeps what open recognises a site by, so the edited site still finds its tab although
    // both its host and its name differ.
    Site moved = site;
    moved.host = QStringLiteral("new.example");
    moved.name = QStringLiteral("web (moved)");
    EXPECT_EQ(manager.open(moved, {}, false, true), session);
    EXPECT_EQ(session->site().name, QStringLiteral("web (moved)"));
    // The new host needs a new transport, so the factory is asked a second time; configs[0] is
    // still the one for the old host.
    ASSERT_EQ(configs.size(), 2);
    EXPECT_EQ(configs[1].host, QStringLiteral("new.example"));
    transports[1]->setDirectory(QStringLiteral("~"), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return transports[1]->shellRequests().size() == 1; }));
    // The old transport must not be used for the reconnection: its count stays at the one shell
    // from the first connection.
    EXPECT_EQ(transports[0]->shellRequests().size(), 1);
}

TEST_F(SessionManagerTest, ForcingGivesTheSameSiteASecondTab)
{
    const Site site = test::serverSite();
    const auto first = manager.open(site, {}, false, false);
    // The third argument forces a new session although the site already has one.
    const auto second = manager.open(site, {}, true, false);
    EXPECT_NE(first, second);
    EXPECT_EQ(order(), (QList<QUuid>{first->id(), second->id()}));
    EXPECT_EQ(manager.activeID(), second->id());
    // The two tabs share the site but not the connection.
    EXPECT_NE(first->embeddedTransport(), second->embeddedTransport());
    // Without force the first tab of the site is the one reused.
    EXPECT_EQ(manager.open(site, {}, false, false), first);
}

TEST_F(SessionManagerTest, ClosingPicksTheFirstTabOnlyWhenTheActiveOneCloses)
{
    const auto a = manager.open(test::serverSite(QStringLiteral("a")), {}, false, false);
    const auto b = manager.open(test::serverSite(QStringLiteral("b")), {}, false, false);
    const auto c = manager.open(test::serverSite(QStringLiteral("c")), {}, false, false);

    // Opening left c active, so b is made active first. Closing it then falls back to a, the first
    // tab, and not to c, which took b's place.
    manager.activate(1);
    manager.close(b->id());
    EXPECT_EQ(order(), (QList<QUuid>{a->id(), c->id()}));
    EXPECT_EQ(manager.activeID(), a->id());

    // The list is now a, c, so index 1 is c.
    manager.activate(1);
    manager.close(a->id());
    EXPECT_EQ(manager.activeID(), c->id()) << "closing another tab leaves the active one";

    int calls = 0;
    manager.onWillClose = [&](const std::shared_ptr<Session>&) { ++calls; };
    // An id that names no session must neither call the callback nor change the list.
    manager.close(QUuid::createUuid());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(manager.sessions().size(), 1);

    manager.close(c->id());
    EXPECT_TRUE(manager.sessions().isEmpty());
    EXPECT_FALSE(manager.activeID().has_value());
    // Counting began after a and b were closed, and the unknown id added nothing, so the one call
    // is for c.
    EXPECT_EQ(calls, 1);
}

TEST_F(SessionManagerTest, TheClosingCallbackSeesTheSessionStillConnected)
{
    // Holding the session here keeps it alive after close, for the checks on its state at the end.
    const auto session = manager.open(test::serverSite(), {}, false, true);
    transports[0]->setDirectory(QStringLiteral("~"), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));

    bool runningAtCallback = false;
    bool listedAtCallback = false;
    // The callback runs inside close, so what it sees has to be recorded here: once close has
    // returned, the terminal no longer runs.
    manager.onWillClose = [&](const std::shared_ptr<Session>& closing) {
        runningAtCallback = closing->terminal()->isRunning();
        listedAtCallback = manager.sessions().contains(closing);
    };
    manager.close(session->id());
    EXPECT_TRUE(runningAtCallback);
    EXPECT_TRUE(listedAtCallback);
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_FALSE(session->terminal()->isRunning());
    // The state is idle as soon as close returns, but the transport's disconnect only follows as
    // the event loop turns.
    ASSERT_TRUE(test::processEventsUntil([&] { return transports[0]->disconnectCount() == 1; }));
}

TEST_F(SessionManagerTest, AClosedSessionsQueueSendsNothingMore)
{
    // Three uploads, the first on its way to the server when the session goes: that one fails, the
    // other two are dropped, and the session reaches its server no more, whichever way it went.
    struct Case {
        const char* name;
        bool byItsCommand; // else the manager is let go of with it, as when the application quits
    };
    for (const Case& c : {Case{"closed by its command", true}, Case{"let go of with the manager", false}}) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's manager on purpose: this one can be destroyed in the middle of the
        // test.
        auto manager = std::make_unique<SessionManager>(environment());
        int drains = 0;
        manager->onQueueDrained = [&](const std::shared_ptr<Session>&) { ++drains; };
        QList<std::pair<QString, qsizetype>> told;
        manager->onTransfersNotSent = [&](const std::shared_ptr<Session>& closed, qsizetype unsent) {
            told.append({closed->site().name, unsent});
        };
        QList<TransferItemPtr> items;
        for (const char* name : {"a", "b", "c"})
            items.append(TransferItem::make(TransferDirection::upload, QStringLiteral("/l/") + name,
                                            QStringLiteral("/srv/") + name, false));
        // Weak, and the session below lives in its own block, so that the test does not keep alive
        // what letting go of the manager should release.
        std::weak_ptr<TransferQueue> queue;
        {
            const auto session = manager->open(test::serverSite(), {}, false, false);
            queue = session->transfers();
            // Held before anything is queued, so no upload can finish before the session goes.
            transports.last()->setHeld(true);
            session->transfers()->enqueue(items);
        }
        auto& transport = *transports.last();
        // The first under way, the second handed over behind it.
        ASSERT_TRUE(test::processEventsUntil([&] { return transport.heldCount() == 2; }));

        // Already finished, so the wait below passes at once in the case that never calls close.
        QFuture<qsizetype> counted = QtFuture::makeReadyFuture(qsizetype(0));
        if (c.byItsCommand)
            counted = manager->close(manager->sessions().first()->id());
        else
            manager.reset();
        // Lets the held calls go on after the session has gone. A queue that carried on would send
        // its files now.
        transport.releaseHeld();
        ASSERT_TRUE(test::processEventsUntil([&] { return counted.isFinished(); }));
        // The checks below are for things that must not happen, so everything already posted gets
        // its turn first.
        test::runTurns();

        EXPECT_EQ(transport.transfers().size(), 0) << "a closed session's transport sent a file";
        EXPECT_EQ(transport.commands(), QStringList());
        EXPECT_EQ(items[0]->state(), TransferState::failed(QStringLiteral("세션을 닫아 멈췄다")));
        // The second upload had been handed over too, yet it goes back to waiting instead of
        // failing.
        EXPECT_EQ(items[1]->state(), TransferState::waiting());
        EXPECT_EQ(drains, 0);
        // The queue may be gone by now. If something still holds it, only the failed item may be
        // left in it.
        if (const auto left = queue.lock()) {
            EXPECT_EQ(left->items(), QList<TransferItemPtr>{items[0]});
        }
        // 3 counts the failed upload and the two dropped ones. Without close, the owner is told
        // nothing.
        EXPECT_EQ(told, (c.byItsCommand ? QList<std::pair<QString, qsizetype>>{{QStringLiteral("web"), 3}}
                                        : QList<std::pair<QString, qsizetype>>{}));
    }
}

TEST_F(SessionManagerTest, MoveClampsTheTargetAndActivateChecksTheIndex)
{
    struct Case {
        int from;
        int to;
        QList<int> expected; // original positions, in the new order
    };
    // The target is clamped to 0..2, the source is not. For {0, 99} the target becomes 2, so tab 0
    // goes to the end: 1, 2, 0. For {2, -4} it becomes 0: 2, 0, 1. A source of 5 or -1 names no
    // tab and leaves the order alone.
    const Case cases[] = {
        {0, 99, {1, 2, 0}}, {5, 0, {0, 1, 2}}, {2, -4, {2, 0, 1}},
        {-1, 0, {0, 1, 2}}, {1, 1, {0, 1, 2}}, {0, 1, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SessionManager local(environment());
        QList<QUuid> ids;
        for (int i = 0; i < 3; ++i)
            ids.append(local.open(test::serverSite(QString::number(i)), {}, false, false)->id());
        // Opening left the last tab active. Activating the first makes the check below cover cases
        // where the active tab itself moves.
        local.activate(0);
        local.move(c.from, c.to);
        QList<QUuid> expected;
        for (int position : c.expected)
            expected.append(ids[position]);
        QList<QUuid> actual;
        for (const auto& session : local.sessions())
            actual.append(session->id());
        EXPECT_EQ(actual, expected) << "move(" << c.from << ", " << c.to << ")";
        EXPECT_EQ(local.activeID(), ids[0]) << "moving never changes the active tab";
    }

    manager.open(test::serverSite(QStringLiteral("x")), {}, false, false);
    const auto active = manager.open(test::serverSite(QStringLiteral("y")), {}, false, false);
    // With two tabs the valid indexes are 0 and 1. Unlike the target of move, -1 and 2 are
    // ignored, not clamped.
    manager.activate(-1);
    manager.activate(2);
    EXPECT_EQ(manager.activeID(), active->id());
    manager.activate(0);
    EXPECT_EQ(manager.activeID(), manager.sessions()[0]->id());
}

TEST_F(SessionManagerTest, ActiveIDNotifiesOnlyOnChange)
{
    int notified = 0;
    QObject::connect(&manager, &SessionManager::activeIDChanged, [&] { ++notified; });
    const auto session = manager.open(test::serverSite(), {}, false, false);
    // Adding the session and activating it count as one change, from no id to the new one.
    EXPECT_EQ(notified, 1);
    // Both calls name the session that is already active.
    manager.setActiveID(session->id());
    manager.activate(0);
    EXPECT_EQ(notified, 1);
}

TEST_F(SessionManagerTest, QueueDrainedReachesTheOwnerWithTheSession)
{
    const auto session = manager.open(test::serverSite(), {}, false, false);
    std::shared_ptr<Session> drained;
    session->transfers()->onQueueDrained(); // no callback set yet: nothing happens
    // Set after the session was opened, so the manager must look the callback up when the queue
    // drains, not when it opens the session.
    manager.onQueueDrained = [&](const std::shared_ptr<Session>& s) { drained = s; };
    session->transfers()->onQueueDrained();
    EXPECT_EQ(drained, session);

    // A session that outlives its manager calls nobody.
    drained.reset();
    // Keeps the session alive past the block in which its manager is destroyed.
    std::shared_ptr<Session> orphan;
    {
        auto shortLived = std::make_unique<SessionManager>(environment());
        shortLived->onQueueDrained = [&](const std::shared_ptr<Session>& s) { drained = s; };
        orphan = shortLived->open(test::serverSite(QStringLiteral("o")), {}, false, false);
    }
    orphan->transfers()->onQueueDrained();
    EXPECT_EQ(drained, nullptr);
}

} // namespace
} // namespace tavik
