// The catalogue's file panels and question under a real window manager: when one goes, the keys
// typed next reach the widget of the window that had the keyboard before, with no click between.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/XvfbServer.h"

#include "Tavik/UI/Window/CataloguePanels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

// Where the server has the keyboard, asked on the application's own connection.
xcb_window_t keyboardWindow()
{
    xcb_connection_t* connection =
        qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    return reply ? reply->focus : XCB_NONE;
}

// Closes the panel or question that comes up next, once it is on the screen, with the pointer
// resting on it where it reaches past the window: as it goes, the pointer is over no window of the
// application.
void closeWhenShown(const QWidget& window, bool& seen)
{
    QTimer::singleShot(0, [&window, &seen] {
        auto* panel = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        const QRect frame = panel->frameGeometry();
        const QPoint beyond(frame.left() + 8, frame.bottom() - 8);
        ASSERT_FALSE(window.frameGeometry().contains(beyond)) << "the panel does not reach past the window";
        xdotool({"mousemove", std::to_string(beyond.x()), std::to_string(beyond.y())});
        ASSERT_TRUE(processEventsUntil([&] { return QCursor::pos() == beyond; }, 10s));
        seen = true;
        panel->reject();
    });
}

TEST(CataloguePanelsKeyboardIntegration, KeysReachTheWindowOnceAPanelHasGone)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    column->addWidget(field);
    window.setGeometry(200, 160, 320, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the import panel", [] { CataloguePanels::chooseImportFile(); }},
        {"the export panel", [] { CataloguePanels::chooseExportFile(); }},
        {"the risky import question",
         [] {
             CataloguePanels::confirmImport(
                 {{QStringLiteral("web"), {QStringLiteral("점프 호스트: bastion")}, {}, false}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->setFocus();
        window.activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == field; }, 10s));
        field->clear();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        bool seen = false;
        closeWhenShown(window, seen);
        c.open();
        ASSERT_TRUE(seen);
        // The keyboard comes back by itself (a user types once the panel has gone).
        EXPECT_TRUE(processEventsUntil(
            [&] { return window.isActiveWindow() && keyboardWindow() == xcb_window_t(window.winId()); }, 10s))
            << "the window never had the keyboard back";
        xdotool({"key", "k"});
        EXPECT_TRUE(processEventsUntil([&] { return field->text() == QStringLiteral("k"); }, 5s))
            << "the key went elsewhere";
    }
}

} // namespace
