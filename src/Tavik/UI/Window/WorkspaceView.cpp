/*
 * Arranges one session's workspace: files on top, a thin line, the terminal below, and a strip at
 * the bottom left free for the status bar. rebuild() creates the widgets that the session's zoom
 * calls for, and relayout() only positions them. A zoom change leads to the first, a resize or a
 * new split ratio to the second. Dragging the handle writes the ratio to the session, whose signal
 * then brings it back to relayout().
 */
#include "Tavik/UI/Window/WorkspaceView.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/DividerHandle.h"
#include "Tavik/UI/Window/NeighbourViews.h"
#include "Tavik/UI/Window/RightPane.h"

#include <QSplitter>

#include <algorithm>
#include <cmath>

namespace tavik {

WorkspaceView::WorkspaceView(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session))
{
    setObjectName(QStringLiteral("workspace"));
    connect(m_session.get(), &Session::zoomChanged, this, &WorkspaceView::rebuild);
    connect(m_session.get(), &Session::splitRatioChanged, this, &WorkspaceView::relayout);
    rebuild();
}

// The terminal gets what the rounded files height, the line and the status bar leave. With height
// 800 and ratio 0.6, files take 480, the line sits at 480, and the terminal starts at 481 with 319
// less statusBarHeight, never below 0.
WorkspaceView::Rows WorkspaceView::rows(QSize size, double ratio)
{
    const int h = size.height();
    const int w = size.width();
    const int files = int(std::round(h * ratio));
    const int terminal = std::max(0, h - files - 1 - statusBarHeight);
    return {QRect(0, 0, w, files), QRect(0, files, w, 1), QRect(0, files + 1, w, terminal)};
}

// The translation counts from where start was taken. From 0.5, a drag of 80 in a height of 800
// gives 0.6, and one of 400 gives 1.0, held to 0.85. The height must not be zero.
double WorkspaceView::draggedRatio(double start, double translation, double totalHeight)
{
    return std::min(std::max(start + translation / totalHeight, 0.15), 0.85);
}

QWidget* WorkspaceView::makeLocalPane(QWidget* parent)
{
    QWidget* pane = NeighbourViews::fileTreePane(m_state, m_session, m_session->localTree(),
                                                 PaneID::localFiles, localized("로컬"), false, parent);
    // Without a file tree pane a plain one stands in, so callers get a widget in either case.
    if (!pane) {
        pane = new QWidget(parent);
        pane->setAutoFillBackground(true);
        pane->setBackgroundRole(QPalette::Base);
    }
    return pane;
}

void WorkspaceView::rebuild()
{
    // m_single can be the same widget as another part; hiding it and calling deleteLater() twice
    // does no harm. The two file panes are not listed, because they go with the splitter or are
    // m_single themselves.
    for (QWidget* part : {m_filesArea, m_terminal, m_line, static_cast<QWidget*>(m_handle), m_single}) {
        if (part) {
            part->hide();
            part->deleteLater();
        }
    }
    // relayout() takes a null m_single to mean that nothing is zoomed, so stale pointers must not
    // remain.
    m_filesArea = m_localPane = m_rightPane = m_terminal = m_line = m_single = nullptr;
    m_handle = nullptr;

    const auto makeFiles = [this] {
        auto* split = new QSplitter(Qt::Horizontal, this);
        split->setObjectName(QStringLiteral("filesArea"));
        split->setChildrenCollapsible(false);
        m_localPane = makeLocalPane(split);
        m_rightPane = new RightPane(m_state, m_session, PaneID::remoteFiles, split);
        split->addWidget(m_localPane);
        split->addWidget(m_rightPane);
        // The divider starts in the middle and the two panes grow and shrink alike; their own size
        // wishes (the right pane's tabs want more) would otherwise squeeze the local pane.
        split->setStretchFactor(0, 1);
        split->setStretchFactor(1, 1);
        // Only the proportion counts: the splitter scales two equal sizes to the width it has.
        split->setSizes({1 << 16, 1 << 16});
        m_filesArea = split;
        return split;
    };
    const ZoomState zoom = m_session->zoom();
    switch (zoom.kind()) {
    case ZoomState::Kind::none: {
        makeFiles();
        m_terminal = new TerminalPane(m_state, m_session, this);
        m_line = new QWidget(this);
        m_line->setAutoFillBackground(true);
        QPalette palette = m_line->palette();
        palette.setColor(QPalette::Window, PlatformColors::separator());
        m_line->setPalette(palette);
        m_handle = new DividerHandle(false, this);
        m_handle->setObjectName(QStringLiteral("splitHandle"));
        m_handle->currentValue = [this] { return m_session->splitRatio(); };
        m_handle->onDrag = [this](double start, double translation) {
            // Keeps draggedRatio() from dividing by zero.
            const double total = height();
            if (total <= 0)
                return;
            m_session->setSplitRatio(draggedRatio(start, translation, total));
        };
        break;
    }
    case ZoomState::Kind::area:
        if (zoom.workspaceArea() == WorkspaceArea::files)
            m_single = makeFiles();
        else
            m_single = m_terminal = new TerminalPane(m_state, m_session, this);
        break;
    case ZoomState::Kind::pane:
        switch (zoom.paneID()) {
        case PaneID::localFiles:
            m_single = m_localPane = makeLocalPane(this);
            break;
        case PaneID::remoteFiles:
            m_single = m_rightPane = new RightPane(m_state, m_session, PaneID::remoteFiles, this);
            break;
        case PaneID::terminal:
            m_single = m_terminal = new TerminalPane(m_state, m_session, this);
            break;
        }
        break;
    }
    relayout();
    // Children created after their parent became visible stay hidden until shown.
    for (QWidget* part : {m_filesArea, m_terminal, m_line, static_cast<QWidget*>(m_handle), m_single})
        if (part)
            part->show();
    // The handle overlaps its neighbours and must lie on top to receive the mouse.
    if (m_handle)
        m_handle->raise();
}

void WorkspaceView::relayout()
{
    if (m_single) {
        m_single->setGeometry(0, 0, width(), std::max(0, height() - statusBarHeight));
        return;
    }
    const Rows r = rows(size(), m_session->splitRatio());
    if (m_filesArea)
        m_filesArea->setGeometry(r.files);
    if (m_line)
        m_line->setGeometry(r.line);
    if (m_terminal)
        m_terminal->setGeometry(r.terminal);
    // Centres the handle on the line: a thickness of 9 would start 4 pixels above it and end 4
    // below.
    if (m_handle)
        m_handle->setGeometry(0, r.line.y() - (handleThickness - 1) / 2, width(), handleThickness);
}

void WorkspaceView::resizeEvent(QResizeEvent*)
{
    relayout();
}

} // namespace tavik
