// Opening sessions, the sandbox gate, the local root and the pane layout operations.
#include "AppStateFixture.h"

#include "Tavik/Transport/RealHome.h"

using namespace tavik;
using namespace tavik::test;

namespace {

using AppStateSessions = AppStateFixture;

Site serialSite(const QString& name = QStringLiteral("board"))
{
    Site site;
    site.name = name;
    site.kind = SiteKind::serial;
    return site;
}

TEST_F(AppStateSessions, OpenReusesTheSitesSessionUnlessForcedAndShowsItsName)
{
    makeState();
    const Site site = addSite(serverSite(QStringLiteral("web")));
    state->open(site, false);
    const auto first = state->sessions().active();
    ASSERT_TRUE(first);
    EXPECT_EQ(banner(), QStringLiteral("web"));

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
    state->open(ssh, false);
    EXPECT_EQ(grants.panels, 1);
    EXPECT_TRUE(state->sessions().sessions().isEmpty());
    EXPECT_FALSE(state->transitionBanner().has_value());

    const Site board = addSite(serialSite());
    state->open(board, false);
    EXPECT_EQ(grants.panels, 1);
    ASSERT_EQ(state->sessions().sessions().size(), 1);
    state->reconnect(state->sessions().active());
    EXPECT_EQ(grants.panels, 1);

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
    top.name = QStringLiteral("Top %2");
    store->add(top);
    SiteFolder sub;
    sub.name = QStringLiteral("Sub");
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
    transports.last()->setHeld(true);
    state->showBanner(QStringLiteral("unchanged"));
    state->reconnect(session);
    ASSERT_TRUE(session->state().isConnecting());
    state->reconnect(session);
    transports.last()->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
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
    const int made = int(configs.size());

    site.host = QStringLiteral("new.example");
    ASSERT_FALSE(store->update(site).has_value());
    state->reconnect(session);
    ASSERT_EQ(configs.size(), made + 1);
    EXPECT_EQ(configs.last().host, QStringLiteral("new.example"));
    EXPECT_EQ(session->site().host, QStringLiteral("new.example"));
    ASSERT_TRUE(processEventsUntil([&] { return transports.last()->shellRequests().size() == 1; }));
}

TEST_F(AppStateSessions, ChosenLocalRootGoesToEverySessionAndShowsTheHomeAsTilde)
{
    makeState();
    const Site one = addSite(serverSite(QStringLiteral("one")));
    const Site two = addSite(serverSite(QStringLiteral("two")));
    state->open(one, false);
    state->open(two, false);

    state->showBanner(QString());
    state->chooseLocalFolder();
    EXPECT_EQ(banner(), QString()); // cancelled

    const struct {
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
        session->setFocus(c.from);
        state->moveFocus(c.move);
        EXPECT_EQ(session->focus(), c.to) << static_cast<int>(c.from) << " " << static_cast<int>(c.move);
    }
    // Leaving the terminal upwards returns to the file pane used last.
    session->setFocus(PaneID::remoteFiles);
    state->moveFocus(MoveDirection::left);
    state->moveFocus(MoveDirection::down);
    EXPECT_EQ(session->focus(), PaneID::terminal);
    state->moveFocus(MoveDirection::up);
    EXPECT_EQ(session->focus(), PaneID::localFiles);
}

TEST_F(AppStateSessions, RightTabsCycleByTheSitesKind)
{
    makeState();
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
    session->setFocus(PaneID::localFiles);
    state->toggleZoomArea();
    EXPECT_EQ(session->zoom(), ZoomState::none());

    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::pane(PaneID::localFiles));
    state->toggleZoomArea(); // a zoomed pane first becomes the area zoom
    EXPECT_EQ(session->zoom(), ZoomState::area(WorkspaceArea::files));
    session->setFocus(PaneID::terminal);
    state->toggleZoomArea();
    EXPECT_EQ(session->zoom(), ZoomState::area(WorkspaceArea::terminal));
    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::pane(PaneID::terminal));
    state->toggleZoomPane();
    EXPECT_EQ(session->zoom(), ZoomState::none());
}

} // namespace
