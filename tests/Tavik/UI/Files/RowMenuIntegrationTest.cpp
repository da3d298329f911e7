// A file row's menu under a real window manager whose focus follows the pointer (twm): the popup
// opened by a right-click stays open when the manager hands the focus to it.
#include "UI/FileViewsFixture.h"

#include "Common/TestSupport.h"
#include "Support/XvfbServer.h"
#include "Tavik/UI/Files/FileList.h"
#include "Tavik/UI/Files/FileTreePane.h"
#include "Tavik/UI/Widgets/PopupFocusGuard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

using RowMenuIntegrationTest = FileViewsFixture;

// Twenty first right-clicks on rows, with and without a left-click on the row before: each opens
// the row's menu, and the menu stays until it is closed. (The menu comes up during the press,
// inside the list's own event loop, so a timer looks at it from there.)
TEST_F(RowMenuIntegrationTest, EveryFirstRightClickOnARowOpensItsMenu)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    PopupFocusGuard guard;
    auto session = openSrv();
    FileTreePane pane(*state, session, session->remoteTree(), PaneID::remoteFiles, QStringLiteral("위치"),
                      false);
    pane.resize(420, 320);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    FileList* list = pane.list();
    ASSERT_TRUE(processEventsUntil([&] { return list->rows().size() >= 4; }, 30s));
    // Placed and framed by twm before the pointer goes there.
    ASSERT_TRUE(processEventsUntil([&] { return pane.frameGeometry().size() != pane.size(); }, 30s));

    QPointer<QMenu> menu;
    bool shown = false;
    bool closedByTheTest = false;
    QElapsedTimer shownFor;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!shown)
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                popup && popup->isVisible()) {
                menu = popup;
                shown = true;
                shownFor.start();
            }
        // Long past the moment the window manager moves the focus, which closed the menu within
        // a few tenths of a second.
        if (menu && menu->isVisible() && shownFor.elapsed() > 800) {
            closedByTheTest = true;
            menu->close();
        }
    });
    watch.start();

    for (int click = 0; click < 20; ++click) {
        SCOPED_TRACE(click);
        const int row = 1 + click % 3;
        const QPoint at = list->viewport()->mapToGlobal(list->rowRect(row).center());
        if (click % 2 == 1) {
            xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
            ASSERT_TRUE(processEventsUntil([&] { return list->underMouse(); }, 10s));
        }
        menu = nullptr;
        shown = false;
        closedByTheTest = false;
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
        ASSERT_TRUE(
            processEventsUntil([&] { return shown && QApplication::activePopupWidget() == nullptr; }, 30s))
            << "no menu came up";
        EXPECT_TRUE(closedByTheTest) << "the menu closed by itself";
    }
}

} // namespace
} // namespace tavik::test
