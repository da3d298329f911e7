// The session workspace: its rows, what each zoom shows, and the split handle's drag.
#include "UI/MainWindowFixture.h"

#include "Tavik/UI/Window/DividerHandle.h"
#include "Tavik/UI/Window/RightPane.h"
#include "Tavik/UI/Window/SplitGrip.h"
#include "Tavik/UI/Window/WorkspaceView.h"

#include <algorithm>

using namespace tavik;
using namespace tavik::test;

namespace {

class WorkspaceViewTest : public MainWindowFixture {};

TEST_F(WorkspaceViewTest, RowsLeaveTheStatusBarStripFree)
{
    const auto rows = WorkspaceView::rows(QSize(900, 600), 0.5);
    EXPECT_EQ(rows.files, QRect(0, 0, 900, 300));
    EXPECT_EQ(rows.line, QRect(0, 300, 900, 1));
    EXPECT_EQ(rows.terminal, QRect(0, 301, 900, 275));
    EXPECT_EQ(rows.terminal.bottom() + 1 + WorkspaceView::statusBarHeight, 600);
}

TEST_F(WorkspaceViewTest, DraggedRatioIsTheStartPlusTheWholeTranslationWithinItsBounds)
{
    struct Case {
        double start, translation, height, ratio;
    };
    for (const Case& c : {Case{0.5, 60, 600, 0.6}, Case{0.5, -60, 600, 0.4}, Case{0.5, 1000, 600, 0.85},
                          Case{0.5, -1000, 600, 0.15}, Case{0.8, 60, 600, 0.85}})
        EXPECT_DOUBLE_EQ(WorkspaceView::draggedRatio(c.start, c.translation, c.height), c.ratio)
            << c.start << " " << c.translation;
}

TEST_F(WorkspaceViewTest, EachZoomShowsItsParts)
{
    auto session = openSession();
    WorkspaceView view(*state, session);
    show(view, QSize(900, 600));
    struct Case {
        ZoomState zoom;
        bool files, local, right, terminal, handle;
    };
    const Case cases[] = {
        {ZoomState::none(), true, true, true, true, true},
        {ZoomState::area(WorkspaceArea::files), true, true, true, false, false},
        {ZoomState::area(WorkspaceArea::terminal), false, false, false, true, false},
        {ZoomState::pane(PaneID::localFiles), false, true, false, false, false},
        {ZoomState::pane(PaneID::remoteFiles), false, false, true, false, false},
        {ZoomState::pane(PaneID::terminal), false, false, false, true, false},
    };
    for (const Case& c : cases) {
        session->setZoom(c.zoom);
        const int index = int(&c - cases);
        EXPECT_EQ(view.filesArea() != nullptr, c.files) << index;
        EXPECT_EQ(view.localPane() != nullptr, c.local) << index;
        EXPECT_EQ(view.rightPane() != nullptr, c.right) << index;
        EXPECT_EQ(view.terminalPane() != nullptr, c.terminal) << index;
        EXPECT_EQ(view.splitHandle() != nullptr, c.handle) << index;
        if (c.zoom != ZoomState::none()) {
            // The one part shown fills the space above the status bar.
            QWidget* single = c.files   ? view.filesArea()
                              : c.local ? view.localPane()
                              : c.right ? view.rightPane()
                                        : view.terminalPane();
            EXPECT_EQ(single->geometry(), QRect(0, 0, 900, 576)) << index;
        }
    }
    // Zoomed to the right-hand pane, the whole pane with its tab header shows.
    session->setZoom(ZoomState::pane(PaneID::remoteFiles));
    auto* right = qobject_cast<RightPane*>(view.rightPane());
    ASSERT_TRUE(right);
    EXPECT_EQ(right->segmentTexts().size(), 4);
}

// The two file panes share the width evenly at first; in a small window the right-hand pane keeps
// only what it needs and the local pane gets the rest, instead of being squeezed by what the
// right-hand pane would like to have.
TEST_F(WorkspaceViewTest, TheFilePanesShareTheWidthEvenly)
{
    auto session = openSession();
    for (const QSize size : {QSize(1100, 600), QSize(900, 600), QSize(560, 500)}) {
        WorkspaceView view(*state, session);
        show(view, size);
        QWidget* local = view.localPane();
        QWidget* right = view.rightPane();
        ASSERT_TRUE(local && right);
        const int needed = right->minimumSizeHint().width();
        const int even = std::max(local->width(), right->width()) - std::min(local->width(), right->width());
        EXPECT_TRUE(even <= 12 || right->width() <= needed + 12)
            << size.width() << ": local " << local->width() << ", right " << right->width() << " (needs "
            << needed << ")";
    }
}

TEST_F(WorkspaceViewTest, SplitHandleFollowsTheDragFromItsStartAndStopsAtTheBounds)
{
    auto session = openSession();
    WorkspaceView view(*state, session);
    show(view, QSize(900, 600));
    DividerHandle* handle = view.splitHandle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(view.terminalPane()->geometry(), QRect(0, 301, 900, 275));
    const QPoint grab(450, handle->height() / 2);

    const auto drag = [&](std::initializer_list<int> moves) {
        // The handle moves with the split, so the pointer is followed in window coordinates.
        const QPointF origin = handle->mapToGlobal(QPointF(grab));
        QTest::mousePress(handle, Qt::LeftButton, {}, grab);
        for (int dy : moves) {
            const QPointF global = origin + QPointF(0, dy);
            QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(global), global, Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(origin).toPoint());
    };
    // Under 10 points nothing moves.
    drag({4, 9});
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.5);
    // Each change is the start plus the whole translation, not a sum of steps.
    drag({30, 60});
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.6);
    EXPECT_EQ(view.filesArea()->height(), 360);
    // The second drag starts from where the first left it.
    drag({-120});
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.4);
    drag({2000});
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.85);
    drag({-2000});
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.15);
    EXPECT_FALSE(handle->isDragging());
}

TEST_F(WorkspaceViewTest, HandleGripLightsWhileHoveredOrDragged)
{
    auto session = openSession();
    WorkspaceView view(*state, session);
    show(view, QSize(900, 600));
    DividerHandle* handle = view.splitHandle();
    EXPECT_FALSE(handle->grip()->isActive());
    QEnterEvent enter(QPointF(5, 3), QPointF(5, 3), handle->mapToGlobal(QPointF(5, 3)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_TRUE(handle->grip()->isActive());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(handle, &leave);
    EXPECT_FALSE(handle->grip()->isActive());
    EXPECT_TRUE(handle->grip()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(handle->grip()->isVertical());
}

} // namespace
