// The first main window under a real window manager, which frames it and puts it where it likes.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/XvfbServer.h"

#include "Tavik/App/AppState.h"
#include "Tavik/UI/Widgets/OnScreenPlacement.h"
#include "Tavik/UI/Window/StatusBar.h"
#include "Tavik/UI/Window/TavikApp.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// twm puts a new window at an offset of its own (its first at 50, 50): the window, its frame and
// its status bar end up on the screen all the same, on a laptop's screen and at a scale of 2.
TEST(FirstWindowIntegration, TheWholeWindowLiesOnTheScreenWhereverItIsPut)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        const struct {
            QSize screen;
            const char* scale;
        } cases[] = {{QSize(1280, 800), "1"}, {QSize(1600, 1000), "2"}, {QSize(1920, 1080), "1"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(text(QRect(QPoint(), c.screen)).toStdString() + " at scale " + c.scale);
            ranOnItsOwnServerUnderTwm({c.screen, {{"QT_SCALE_FACTOR", c.scale}}});
        }
        return;
    }
    TavikApp app;
    app.openWindow(QStringLiteral("main"));
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QRect room = main->screen()->availableGeometry();
    // Framed by twm (the frame is larger than the window) and inside the screen's free area.
    const bool inside = processEventsUntil(
        [&] { return main->frameGeometry().size() != main->size() && room.contains(main->frameGeometry()); },
        30s);
    EXPECT_TRUE(inside) << "frame " << text(main->frameGeometry()).toStdString() << " on "
                        << text(room).toStdString();
    auto* bar = main->findChild<StatusBar*>();
    ASSERT_NE(bar, nullptr);
    const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_TRUE(room.contains(barOnScreen)) << text(barOnScreen).toStdString();
    EXPECT_GT(bar->height(), 0);
    // As large as the screen lets it be: the window keeps the size it opened with.
    EXPECT_EQ(main->size(), TavikApp::openingSize(main->screen()));
}

// After a launch the window has the keyboard without a click: twm's focus follows the pointer, and
// the pointer rests outside the window.
TEST(FirstWindowIntegration, AChordReachesTheFirstWindowWithoutAClick)
{
    if (ranOnItsOwnServerUnderTwm({QSize(1280, 800), {}}))
        return;
    const ProcessResult moved = runProcess({"xdotool", "mousemove", "0", "0"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    TavikApp app;
    app.openWindow(QStringLiteral("main"));
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(processEventsUntil(
        [&] { return main->frameGeometry().size() != main->size() && OnScreenPlacement::inside(*main); },
        30s));
    ASSERT_FALSE(main->frameGeometry().contains(QPoint(0, 0)));
    ASSERT_FALSE(app.state().isPaletteVisible());
    const ProcessResult pressed = runProcess({"xdotool", "key", "ctrl+shift+k"});
    ASSERT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_TRUE(processEventsUntil([&] { return app.state().isPaletteVisible(); }, 30s));
}

} // namespace
