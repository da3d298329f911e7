// The session rail (letters, clicks, reorder drag, menu) and the status bar with its marquee.
#include "Core/LogCapture.h"
#include "UI/MainWindowFixture.h"
#include "UI/ToolTipText.h"

#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sites/SitesSidebar.h"
#include "Tavik/UI/Window/MarqueeText.h"
#include "Tavik/UI/Window/SessionDot.h"
#include "Tavik/UI/Window/SessionRail.h"
#include "Tavik/UI/Window/StatusBar.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Widgets/DayChange.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "UI/NearMidnight.h"
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// No dot is moving or growing.
bool railSettled(SessionRail& rail)
{
    const auto idle = [](const QAbstractAnimation& animation) {
        return animation.state() == QAbstractAnimation::Stopped;
    };
    const auto dots = rail.dots();
    return std::all_of(dots.begin(), dots.end(),
                       [&](SessionDot* d) { return idle(d->moveAnimation()) && idle(d->sizeAnimation()); });
}

// Each stack stands 10 points below the one above it, the first 14 points from the top.
bool railInPlace(SessionRail& rail)
{
    int y = SessionRail::topPadding;
    for (SessionDot* d : rail.dots()) {
        if (d->y() + SessionDot::overhang != y)
            return false;
        y += d->stackHeight() + SessionRail::spacing;
    }
    return true;
}

class RailTest : public MainWindowFixture {
protected:
    QStringList order() const
    {
        QStringList names;
        for (const auto& session : state->sessions().sessions())
            names.append(session->site().name);
        return names;
    }
};

TEST(SessionRailLetters, LettersThenNumbers)
{
    const std::pair<int, const char*> cases[] = {{0, "A"}, {1, "B"}, {25, "Z"}, {26, "27"}, {99, "100"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(SessionRail::letter(n), QString::fromLatin1(text)) << n;
}

TEST_F(RailTest, SiblingsAreLetteredInRailOrder)
{
    Site web = addSite(serverSite(QStringLiteral("web")));
    Site db = addSite(serverSite(QStringLiteral("db")));
    state->sessions().open(web, {}, true, false);
    state->sessions().open(db, {}, true, false);
    state->sessions().open(web, {}, true, false);
    SessionRail rail(*state);
    const auto& sessions = state->sessions().sessions();
    auto labels = rail.siblingLabels();
    EXPECT_EQ(labels.value(sessions[0]->id()), QStringLiteral("A"));
    EXPECT_FALSE(labels.contains(sessions[1]->id()));
    EXPECT_EQ(labels.value(sessions[2]->id()), QStringLiteral("B"));
    // Moving the second web session to the top gives it the first letter.
    const QUuid second = sessions[2]->id();
    state->sessions().move(2, 0);
    labels = rail.siblingLabels();
    EXPECT_EQ(labels.value(second), QStringLiteral("A"));
    EXPECT_EQ(rail.dot(second)->siblingLabel(), QStringLiteral("A"));
}

TEST_F(RailTest, ClickActivatesAndShowsTheSiteName)
{
    auto first = openSession(QStringLiteral("alpha"));
    auto second = openSession(QStringLiteral("beta"));
    // The sidebar shows the site the user picked last, the second one.
    SitesSidebar sidebar(*state);
    state->setSelectedSiteID(second->site().id);
    ASSERT_TRUE(sidebar.card());
    SessionRail rail(*state);
    show(rail, QSize(SessionRail::railWidth, 400));
    SessionDot* dot = rail.dot(first->id());
    ASSERT_TRUE(dot);
    EXPECT_FALSE(dot->isActive());
    QTest::mouseClick(dot, Qt::LeftButton, {}, QPoint(22, dot->height() / 2));
    EXPECT_EQ(state->sessions().activeID(), first->id());
    EXPECT_EQ(banner(), QStringLiteral("alpha"));
    // The sidebar's selection and its card move to the session's site.
    EXPECT_EQ(state->selectedSiteID(), first->site().id);
    ASSERT_TRUE(
        processEventsUntil([&] { return sidebar.card() && sidebar.card()->site().id == first->site().id; }));
    EXPECT_TRUE(rail.dot(first->id())->isActive());
    EXPECT_EQ(rail.dot(first->id())->discDiameter(), 24);
    EXPECT_EQ(rail.dot(second->id())->discDiameter(), 20);
}

TEST_F(RailTest, DragMovesByWholeSlotsFromWhereItStarted)
{
    for (const char* name : {"s0", "s1", "s2", "s3"})
        state->sessions().open(addSite(serverSite(QString::fromLatin1(name))), {}, true, false);
    SessionRail rail(*state);
    struct Case {
        double dy;
        QStringList after;
    };
    const Case cases[] = {
        {14, {"s0", "s1", "s2", "s3"}},
        {15, {"s1", "s0", "s2", "s3"}},
        {45, {"s1", "s2", "s0", "s3"}},
        {1000, {"s1", "s2", "s3", "s0"}},
    };
    for (const Case& c : cases) {
        // Each drag starts afresh with s0 at the top.
        while (order().first() != QStringLiteral("s0"))
            state->sessions().move(int(order().indexOf(QStringLiteral("s0"))), 0);
        auto s0 = state->sessions().sessions().first();
        rail.dragChanged(s0, 0, c.dy);
        EXPECT_EQ(order(), c.after) << c.dy;
        rail.dragEnded();
        EXPECT_EQ(rail.dragOffset(), 0);
        EXPECT_FALSE(rail.draggingID());
    }
    // Upwards: the last dot moves one place up at −15.
    auto last = state->sessions().sessions().last();
    const QString name = last->site().name;
    rail.dragChanged(last, 3, -15);
    EXPECT_EQ(order().indexOf(name), 2);
    // A fast drag crosses several slots on one change; the offset keeps the dot under the pointer.
    rail.dragChanged(last, 3, -75);
    EXPECT_EQ(order().indexOf(name), 0);
    EXPECT_DOUBLE_EQ(rail.dragOffset(), -75 - SessionRail::slotPitch * (2 - 3));
    rail.dragEnded();
}

TEST_F(RailTest, ASessionClosedDuringItsOwnDragEndsTheDragWithoutMoving)
{
    for (const char* name : {"s0", "s1", "s2", "s3"})
        state->sessions().open(addSite(serverSite(QString::fromLatin1(name))), {}, true, false);
    SessionRail rail(*state);
    auto s0 = state->sessions().sessions().first();
    rail.dragChanged(s0, 0, 7);
    ASSERT_TRUE(rail.draggingID());
    state->sessions().close(s0->id());
    // The drag goes on past a slot: the session that now stands at the start index stays put.
    rail.dragChanged(s0, 0, 40);
    EXPECT_EQ(order(), (QStringList{"s1", "s2", "s3"}));
    EXPECT_FALSE(rail.draggingID());
    EXPECT_EQ(rail.dragOffset(), 0);
    rail.dragEnded();
    EXPECT_EQ(order(), (QStringList{"s1", "s2", "s3"}));
}

TEST_F(RailTest, RowsGlideIntoPlaceDotsGrowAndTheBalloonSlidesIn)
{
    for (const char* name : {"s0", "s1", "s2"})
        state->sessions().open(addSite(serverSite(QString::fromLatin1(name))), {}, true, false);
    QWidget window;
    SessionRail rail(*state, &window);
    show(window, QSize(400, 300));
    rail.setGeometry(0, 0, SessionRail::railWidth, 300);
    const auto idle = [](const QAbstractAnimation& animation) {
        return animation.state() == QAbstractAnimation::Stopped;
    };
    const auto settled = [&] { return railSettled(rail); };
    const auto inPlace = [&] { return railInPlace(rail); };
    ASSERT_TRUE(processEventsUntil(settled));
    ASSERT_TRUE(inPlace());

    // Reordering: the rows that change places glide there.
    SessionDot* moved = rail.dot(state->sessions().sessions().first()->id());
    state->sessions().move(0, 2);
    EXPECT_EQ(moved->moveAnimation().state(), QAbstractAnimation::Running);
    ASSERT_TRUE(processEventsUntil(settled));
    EXPECT_TRUE(inPlace());
    EXPECT_EQ(rail.dots().last(), moved);

    // Another session becomes active: its disc grows to 24 points while the other shrinks to 20.
    SessionDot* before = rail.dot(*state->sessions().activeID());
    state->sessions().activate(2);
    ASSERT_NE(before, moved);
    EXPECT_EQ(moved->sizeAnimation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(before->sizeAnimation().state(), QAbstractAnimation::Running);
    ASSERT_TRUE(processEventsUntil(settled));
    EXPECT_EQ(moved->shownDiameter(), 24);
    EXPECT_EQ(before->shownDiameter(), 20);
    EXPECT_TRUE(inPlace());

    // Hovering: the balloon fades and slides in to 46 points right of the dot, and out again.
    QEnterEvent enter(QPointF(5, 5), moved->mapTo(&window, QPointF(5, 5)), moved->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(moved, &enter);
    ASSERT_TRUE(moved->balloon());
    EXPECT_TRUE(moved->balloon()->isVisible());
    ASSERT_TRUE(moved->balloonAnimation());
    EXPECT_EQ(moved->balloonAnimation()->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(processEventsUntil([&] { return idle(*moved->balloonAnimation()); }));
    const QWidget* body = moved->balloon()->findChild<QWidget*>(QStringLiteral("nameBalloonBody"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->mapTo(&window, QPoint(0, 0)).x(), moved->mapTo(&window, QPoint(0, 0)).x() + 46);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(moved, &leave);
    EXPECT_EQ(moved->balloonAnimation()->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(processEventsUntil([&] { return idle(*moved->balloonAnimation()); }));
    EXPECT_FALSE(moved->balloon()->isVisible());
}

// The balloon fades in with its shadow and draws without a word on standard error: effects nested
// one inside another make Qt complain at every frame.
TEST_F(RailTest, TheBalloonDrawsItsShadowWithoutComplaint)
{
    state->sessions().open(addSite(serverSite(QStringLiteral("web-01"))), {}, true, false);
    QWidget window;
    SessionRail rail(*state, &window);
    show(window, QSize(400, 300));
    rail.setGeometry(0, 0, SessionRail::railWidth, 300);
    ASSERT_TRUE(processEventsUntil([&] { return railSettled(rail); }));
    SessionDot* dot = rail.dots().first();
    const LogCapture log;

    QEnterEvent enter(QPointF(5, 5), dot->mapTo(&window, QPointF(5, 5)), dot->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(dot, &enter);
    ASSERT_TRUE(dot->balloon());
    // Frames of the fade, and the balloon once it is in.
    QImage shot;
    ASSERT_TRUE(processEventsUntil([&] {
        shot = window.grab().toImage();
        return dot->balloonAnimation()->state() == QAbstractAnimation::Stopped;
    }));
    shot = window.grab().toImage();
    EXPECT_EQ(log.lines().join(QLatin1Char('\n')), QString());

    const QWidget* body = dot->balloon()->findChild<QWidget*>(QStringLiteral("nameBalloonBody"));
    ASSERT_TRUE(body);
    const QRect box(body->mapTo(&window, QPoint(0, 0)), body->size());
    const QColor ground = shot.pixelColor(window.width() - 2, window.height() - 2);
    // Inside, right of the text: the balloon's fill.
    EXPECT_EQ(shot.pixelColor(box.right() - 4, box.center().y()).rgb(),
              PlatformColors::windowBackground().rgb());
    // Just below it: its shadow, darker than the window around it.
    const QColor shadow = shot.pixelColor(box.center().x(), box.bottom() + 3);
    EXPECT_LT(shadow.lightness(), ground.lightness() - 8) << "no shadow under the balloon";
    EXPECT_EQ(shot.pixelColor(box.center().x(), box.bottom() + 30).rgb(), ground.rgb())
        << "the shadow spreads far";
}

// Sessions open with the taller connecting arc; once their connections settle the rows close up
// at once, so the dots stay where a click finds them and a second click lands on the session shown.
TEST_F(RailTest, RowsCloseUpWhenConnectionsSettleNotAtTheNextClick)
{
    QWidget window;
    SessionRail rail(*state, &window);
    show(window, QSize(400, 800));
    rail.setGeometry(0, 0, SessionRail::railWidth, 800);
    for (int i = 0; i < 20; ++i)
        state->open(addSite(serverSite(QStringLiteral("n%1").arg(i))), false);
    const auto& sessions = state->sessions().sessions();
    ASSERT_EQ(sessions.size(), 20);
    ASSERT_TRUE(std::any_of(sessions.begin(), sessions.end(), [](const auto& session) {
        return session->state().isConnecting();
    })) << "the arcs show while connecting";

    const auto settled = [&] { return railSettled(rail); };
    const auto inPlace = [&] { return railInPlace(rail); };
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(),
                           [](const auto& session) { return session->state().isConnected(); });
    }));
    ASSERT_TRUE(processEventsUntil(settled));
    EXPECT_TRUE(inPlace());
    EXPECT_EQ(rail.dots().at(2)->y() - rail.dots().at(1)->y(), int(SessionRail::slotPitch));

    // Where the dots are shown now is where clicks find them, one after another.
    const auto centre = [&](int index) {
        SessionDot* d = rail.dots().at(index);
        return d->mapTo(&rail, QPoint(d->width() / 2, d->height() / 2));
    };
    const QPoint second = centre(1);
    const QPoint third = centre(2);
    for (const auto& [point, index] : {std::pair{second, 1}, std::pair{third, 2}}) {
        QWidget* hit = rail.childAt(point);
        ASSERT_NE(hit, nullptr) << index;
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&rail, point));
        EXPECT_EQ(state->sessions().activeID(), sessions.at(index)->id()) << index;
        ASSERT_TRUE(processEventsUntil(settled));
    }
}

// Site names and failure messages are outside text: the dot's help shows them as they stand.
TEST_F(RailTest, DotHelpIsPlainText)
{
    auto session = state->sessions().open(addSite(serverSite(QStringLiteral("<b>db</b>"))), {}, true, false);
    SessionRail rail(*state);
    session->setState(ConnectionState::failed(QStringLiteral("<i>refused</i> & gone")));
    const QString shown = shownToolTip(rail.dot(session->id())->toolTip());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>db</b> · <i>refused</i> & gone (")))
        << shown.toStdString();
}

// A question the user did not ask for is on screen without the keyboard: its session's dot carries a
// mark and says so, until the user turns to it.
TEST_F(RailTest, ADotIsMarkedWhileItsSessionsQuestionWaits)
{
    auto front = state->sessions().open(addSite(serverSite(QStringLiteral("front"))), {}, true, false);
    auto behind = state->sessions().open(addSite(serverSite(QStringLiteral("behind"))), {}, true, false);
    state->sessions().activate(0);
    SessionRail rail(*state);
    SessionDot* dot = rail.dot(behind->id());
    EXPECT_FALSE(dot->questionWaits());
    const QString riskOnly = dot->balloonSubtitle();
    const QImage unmarked = dot->grab().toImage();

    InteractivePrompt asked;
    asked.siteID = behind->site().id;
    asked.sessionID = behind->id();
    asked.fields = {{QUuid::createUuid(), QStringLiteral("Password:"), true}};
    auto answer = state->askInteractive(asked);
    EXPECT_TRUE(dot->questionWaits());
    EXPECT_FALSE(rail.dot(front->id())->questionWaits());
    EXPECT_EQ(dot->balloonSubtitle(), QStringLiteral("질문이 기다리고 있습니다 — 누르면 봅니다"));
    EXPECT_TRUE(shownToolTip(dot->toolTip()).startsWith(QStringLiteral("behind · 질문이 기다리고 있습니다")));
    EXPECT_NE(dot->grab().toImage(), unmarked) << "the mark is not drawn";

    ASSERT_TRUE(state->pendingInteractive());
    state->turnToSheet();
    EXPECT_FALSE(dot->questionWaits());
    EXPECT_EQ(dot->balloonSubtitle(), riskOnly);
    EXPECT_EQ(dot->grab().toImage(), unmarked);
    state->finishInteractive(std::nullopt);
}

TEST_F(RailTest, MenuTooltipAndFailedState)
{
    for (int i = 0; i < 10; ++i)
        state->sessions().open(addSite(serverSite(QStringLiteral("n%1").arg(i))), {}, true, false);
    Site prod = serverSite(QStringLiteral("prod"));
    prod.settings.risk = RiskLevel::production;
    auto production = state->sessions().open(addSite(prod), {}, true, false);
    SessionRail rail(*state);
    const auto& sessions = state->sessions().sessions();
    EXPECT_EQ(rail.dot(sessions[0]->id())->shortcutNumber(), 1);
    EXPECT_TRUE(rail.dot(sessions[0]->id())->helpText().startsWith(QStringLiteral("n0 · 개발 (")));
    EXPECT_TRUE(rail.dot(sessions[0]->id())->helpText().endsWith(QStringLiteral("1)")));
    // The tenth has no shortcut.
    EXPECT_FALSE(rail.dot(sessions[9]->id())->shortcutNumber());
    EXPECT_EQ(rail.dot(sessions[9]->id())->helpText(), QStringLiteral("n9 · 개발"));

    SessionDot* dot = rail.dot(production->id());
    production->setState(ConnectionState::failed(QStringLiteral("호스트에 연결할 수 없습니다.")));
    EXPECT_EQ(dot->balloonSubtitle(), QStringLiteral("호스트에 연결할 수 없습니다."));
    EXPECT_EQ(shownToolTip(dot->toolTip()), QStringLiteral("prod · 호스트에 연결할 수 없습니다."));
    std::unique_ptr<QMenu> menu(dot->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("재연결하기"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("닫기"));
    production->setState(ConnectionState::connecting());
    EXPECT_EQ(dot->stackHeight(), SessionDot::arcSize);
    menu.reset(dot->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    // Closing the active session makes the first remaining one active.
    state->sessions().activate(3);
    std::unique_ptr<QMenu> closeMenu(rail.dot(sessions[3]->id())->makeContextMenu(nullptr));
    const QUuid firstID = sessions[0]->id();
    closeMenu->actions().last()->trigger();
    EXPECT_EQ(state->sessions().activeID(), firstID);
    EXPECT_EQ(state->sessions().sessions().size(), 10);
}

TEST(MarqueeGeometry, ModesCopiesAndPhase)
{
    using Mode = MarqueeText::Mode;
    struct Case {
        bool running;
        double available, width;
        Mode mode;
    };
    for (const Case& c : {Case{true, 300, 400, Mode::scrolling}, Case{true, 400, 400, Mode::leading},
                          Case{false, 400, 400, Mode::centred}, Case{false, 300, 400, Mode::leading},
                          Case{true, 0, 400, Mode::leading}, Case{true, 300, 100, Mode::leading}})
        EXPECT_EQ(MarqueeText::mode(c.running, c.available, c.width), c.mode)
            << c.available << " " << c.width;
    EXPECT_EQ(MarqueeText::copies(460, 300), 2);
    EXPECT_EQ(MarqueeText::copies(300, 1000), 5);
    EXPECT_EQ(MarqueeText::copies(0, 1000), 2);
    EXPECT_EQ(MarqueeText::copies(-5, 1000), 2);
    // 34 points a second over a 460-point cycle: about 13.5 s a loop, seamless at the wrap.
    EXPECT_DOUBLE_EQ(MarqueeText::phase(10, 34, 460), 340);
    EXPECT_NEAR(MarqueeText::phase(460.0 / 34, 34, 460), 0, 1e-9);
    EXPECT_DOUBLE_EQ(MarqueeText::phase(20, 34, 460), 220);
}

class StatusBarTest : public MainWindowFixture {
protected:
    // A bar along the bottom of the window, as the root layout places it.
    StatusBar* barAtTheBottom(QWidget& window)
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        auto* bar = new StatusBar(*state, &window);
        column->addWidget(bar);
        return bar;
    }
};

TEST_F(StatusBarTest, WithoutASessionAPlaceholder)
{
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    ASSERT_TRUE(bar.placeholder());
    EXPECT_EQ(bar.placeholder()->text(), QStringLiteral("접속한 서버 없음"));
    EXPECT_FALSE(bar.riskTitle());
    EXPECT_EQ(bar.backgroundColour(), PlatformColors::windowBackground());
}

TEST_F(StatusBarTest, ConnectionStatesAndTheProductionTint)
{
    auto session = openSession(QStringLiteral("db-01"), RiskLevel::production, SiteColor::blue);
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    ASSERT_TRUE(bar.riskTitle());
    EXPECT_EQ(bar.riskTitle()->text(), QStringLiteral("운영"));
    EXPECT_NE(bar.backgroundColour(), PlatformColors::windowBackground());
    const std::pair<ConnectionState, QString> cases[] = {
        {ConnectionState::idle(), QStringLiteral("대기")},
        {ConnectionState::connecting(), QStringLiteral("접속 중")},
        {ConnectionState::signingIn(), QStringLiteral("접속 중 · 인증")},
        {ConnectionState::connected(), QStringLiteral("연결됨")},
        {ConnectionState::failed(QStringLiteral("인증에 실패했습니다.")),
         QStringLiteral("인증에 실패했습니다.")},
    };
    for (const auto& [connection, text] : cases) {
        session->setState(connection);
        ASSERT_TRUE(bar.stateLabel());
        EXPECT_EQ(bar.stateLabel()->text(), text);
        EXPECT_EQ(bar.stateLabel()->styleSheet().contains(PlatformColors::systemRed().name(QColor::HexArgb)),
                  connection.isFailed());
    }
    ASSERT_TRUE(bar.statusLine());
    EXPECT_TRUE(session->statusLine().startsWith(QStringLiteral("db-01.example : ")));
    // Wide enough, the whole line shows once the row is laid out.
    EXPECT_TRUE(processEventsUntil([&] { return bar.statusLine()->text() == session->statusLine(); }))
        << bar.statusLine()->text().toStdString();
}

// The "user@host : path" line follows the remote tree while the user browses it.
TEST_F(StatusBarTest, StatusLineFollowsTheRemoteSelection)
{
    auto session =
        openWithRemote(serverSite(QStringLiteral("web-01")), {folderEntry("a"), fileEntry("c.txt")});
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    FileTreeModel& tree = *session->remoteTree();
    const QString host = session->statusLine().section(QStringLiteral(" : "), 0, 0);
    const std::pair<QString, QString> steps[] = {
        {QStringLiteral("/srv/a"), QStringLiteral("/srv/a")},
        {QStringLiteral("/srv/c.txt"), QStringLiteral("/srv")},
    };
    const auto shows = [&](const QString& expected) {
        return processEventsUntil([&] { return bar.statusLine()->text() == host + " : " + expected; });
    };
    for (const auto& [path, shown] : steps) {
        tree.setSelectedID(row(tree, path)->id());
        EXPECT_TRUE(shows(shown)) << path.toStdString() << " shows "
                                  << bar.statusLine()->text().toStdString();
    }

    // The list view says the folder it shows, as its heading does, and the line follows it back to
    // the tree view and to the folder above one that went from the server.
    transports.last()->setDirectory(QStringLiteral("/srv/a"), {});
    tree.toggleViewMode();
    tree.descendFlat(row(tree, QStringLiteral("/srv/a")));
    EXPECT_TRUE(shows(QStringLiteral("/srv/a"))) << bar.statusLine()->text().toStdString();
    tree.toggleViewMode();
    EXPECT_TRUE(shows(QStringLiteral("/srv"))) << bar.statusLine()->text().toStdString();
    tree.toggleViewMode();
    tree.descendFlat(row(tree, QStringLiteral("/srv/a")));
    EXPECT_TRUE(shows(QStringLiteral("/srv/a"))) << bar.statusLine()->text().toStdString();
    transports.last()->setDirectory(QStringLiteral("/srv"), {fileEntry("c.txt")});
    tree.reloadRoots();
    EXPECT_TRUE(shows(QStringLiteral("/srv"))) << bar.statusLine()->text().toStdString();
}

// A window left open past midnight shows the new day's text in its status bar.
TEST_F(StatusBarTest, TheDailyTextTurnsAtMidnight)
{
    const QDate evening(2026, 12, 16);
    const auto first = StatusBar::dailyLine(evening);
    const auto next = StatusBar::dailyLine(evening.addDays(1));
    if (!first || !next || *first == *next)
        GTEST_SKIP() << "the list in use has one text for both days";
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    QSignalSpy turned(&bar.dayChange(), &DayChange::dayChanged);
    test::runFromJustBeforeMidnight(bar.dayChange(), evening);
    ASSERT_TRUE(processEventsUntil([&] { return turned.size() == 1; }, std::chrono::seconds(30)));
    ASSERT_NE(bar.marquee(), nullptr);
    EXPECT_EQ(bar.marquee()->text(), *next);
}

TEST_F(StatusBarTest, RunningTransferReplacesTheDailyText)
{
    auto session = openSession(QStringLiteral("web-01"));
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    EXPECT_FALSE(bar.transferButton());
    EXPECT_EQ(bar.dailyWordButton() != nullptr, StatusBar::dailyLine().has_value());
    const auto queue = session->transfers();
    const auto upload =
        TransferItem::make(TransferDirection::upload, QStringLiteral("/home/me/site/index.html"),
                           QStringLiteral("/srv/www/index.html"), false);
    const auto download = TransferItem::make(TransferDirection::download, QStringLiteral("/home/me/dump.sql"),
                                             QStringLiteral("/var/backups/dump-2026.sql"), false);
    const auto third = TransferItem::make(TransferDirection::upload, QStringLiteral("/home/me/a"),
                                          QStringLiteral("/srv/a"), false);
    // States set by hand on a queue that is not running: listed as ended, so that the queue starts
    // none of them, then moved. The bar shows each change at the end of its frame.
    for (const auto& item : {upload, download, third})
        item->setState(TransferState::done());
    queue->enqueue(QList<TransferItemPtr>{upload, download, third});
    for (const auto& item : {upload, download, third})
        item->setState(TransferState::waiting());
    ASSERT_TRUE(processEventsUntil(
        [&] { return bar.transferButton() && bar.transferButton()->text() == QStringLiteral("전송 3건"); }));
    EXPECT_FALSE(bar.transferringFile());
    download->setState(TransferState::running(0.5));
    ASSERT_TRUE(processEventsUntil([&] { return bar.transferringName() != nullptr; }));
    EXPECT_FALSE(bar.dailyWordButton());
    EXPECT_EQ(bar.transferringFile()->findChild<QLabel*>(QStringLiteral("arrow.down")) != nullptr, true);
    ASSERT_TRUE(bar.transferButton());
    EXPECT_FALSE(bar.transferButton()->text().isEmpty());
    EXPECT_EQ(StatusBar::transferFileName(*download), QStringLiteral("dump-2026.sql"));
    EXPECT_EQ(StatusBar::transferFileName(*upload), QStringLiteral("index.html"));
    EXPECT_EQ(StatusBar::transferFileName(*TransferItem::make(TransferDirection::download, "/home/me/x",
                                                              "/srv/new\nline.txt", false)),
              QStringLiteral("new\\nline.txt"));
    // Only finished items: the icon-only button, no running file, the daily text back.
    for (const auto& item : {upload, download, third})
        item->setState(TransferState::done());
    ASSERT_TRUE(processEventsUntil([&] { return !bar.transferringFile(); }));
    ASSERT_TRUE(bar.transferButton());
    EXPECT_TRUE(bar.transferButton()->text().isEmpty());
    EXPECT_EQ(bar.dailyWordButton() != nullptr, StatusBar::dailyLine().has_value());
}

// A failure about as wide as the window (682 points in 700) is cut at its end with "…" inside the bar,
// its whole sentence in the label's help; the status line beside it keeps its whole text instead of
// being squeezed to its 40-point floor.
TEST_F(StatusBarTest, ALongFailureIsCutWithAnEllipsisAndWholeInItsHelp)
{
    auto session = openSession(QStringLiteral("db-01"));
    QWidget window;
    StatusBar* bar = barAtTheBottom(window);
    show(window, QSize(700, 300));
    const QFontMetrics metrics(Typography::shared().font(10));
    QString message = QStringLiteral("접속하지 못했다:");
    while (metrics.horizontalAdvance(message) < 682)
        message += QStringLiteral(" 서버가 응답하지 않습니다");
    while (metrics.horizontalAdvance(message) > 682)
        message.chop(1);
    session->setState(ConnectionState::failed(message));
    // Laid out, as the window does when the new text asks for it.
    bar->layout()->activate();

    QLabel* line = bar->statusLine();
    ASSERT_TRUE(line);
    ASSERT_TRUE(bar->stateLabel());
    const ElidedLabel* label = bar->stateLabel();
    EXPECT_EQ(label->text(), message);
    const QString shown = label->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), message.size());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_LT(label->geometry().right(), bar->width() - 12 + 1);
    EXPECT_EQ(line->text(), session->statusLine()) << line->width() << " beside " << label->width();
    bar->grab();
    EXPECT_EQ(shownToolTip(label->toolTip()), message);

    // A short failure shows whole, with no help of its own.
    session->setState(ConnectionState::failed(QStringLiteral("인증에 실패했습니다.")));
    bar->layout()->activate();
    EXPECT_EQ(bar->stateLabel()->shownText(), QStringLiteral("인증에 실패했습니다."));
    bar->grab();
    EXPECT_TRUE(bar->stateLabel()->toolTip().isEmpty());
}

// The transfer list opens above its button and inside the window, also in a small window where the
// button sits near the right edge.
TEST_F(StatusBarTest, TransferListStaysInsideTheWindow)
{
    auto session = openSession(QStringLiteral("web-01"));
    const auto item = TransferItem::make(TransferDirection::upload, QStringLiteral("/home/me/a"),
                                         QStringLiteral("/srv/a"), false);
    session->transfers()->enqueue(item);
    item->setState(TransferState::done());
    for (const QSize size : {QSize(820, 560), QSize(420, 300)}) {
        QWidget window;
        StatusBar* bar = barAtTheBottom(window);
        show(window, size);
        ASSERT_TRUE(bar->transferButton());
        // Laid out: the button sits at the right end of the bar.
        ASSERT_TRUE(processEventsUntil([&] { return bar->transferButton()->x() > size.width() / 2; }));
        bar->transferButton()->click();
        QWidget* popover = bar->transferPopover();
        ASSERT_TRUE(popover && popover->isVisible());
        // A few pixels of slack for the frame offset some window systems add to a moved popup.
        const QRect area = QRect(window.mapToGlobal(QPoint(0, 0)), window.size()).adjusted(-4, -4, 4, 4);
        EXPECT_TRUE(area.contains(popover->geometry()))
            << size.width() << ": " << popover->geometry().x() << "+" << popover->width() << " in "
            << area.x() << "+" << area.width();
        EXPECT_LE(popover->geometry().bottom(), bar->transferButton()->mapToGlobal(QPoint(0, 0)).y() + 4);
        popover->hide();
    }
}

TEST_F(StatusBarTest, DailyTextTogglesScrollingAndItsHelp)
{
    if (!StatusBar::dailyLine())
        GTEST_SKIP() << "no daily text today";
    StatusBar bar(*state);
    show(bar, QSize(1000, 24));
    ASSERT_TRUE(bar.dailyWordButton());
    EXPECT_EQ(bar.dailyWordButton()->toolTip(), QStringLiteral("눌러서 흐르게 한다"));
    EXPECT_FALSE(bar.marquee()->isRunning());
    bar.dailyWordButton()->click();
    EXPECT_TRUE(bar.isWordScrolling());
    EXPECT_TRUE(bar.marquee()->isRunning());
    EXPECT_EQ(bar.dailyWordButton()->toolTip(), QStringLiteral("눌러서 멈춘다"));
    bar.dailyWordButton()->click();
    EXPECT_EQ(bar.dailyWordButton()->toolTip(), QStringLiteral("눌러서 흐르게 한다"));
}

} // namespace
