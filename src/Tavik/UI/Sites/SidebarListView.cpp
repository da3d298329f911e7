/*
 * Shows the sidebar's rows and turns mouse, context-menu and drag events into calls on the folder
 * and site rows, which carry out the actions. Row geometry comes from the delegate, and the scroll
 * range is extended by a zone below the last row where a drop goes to the top level. A press is
 * remembered until it turns into a drag or is released. During a drag, target() keeps the
 * delegate's folder and the sidebar's root flag current while a timer scrolls near the edges;
 * leaving or dropping clears them.
 */
#include "Tavik/UI/Sites/SidebarListView.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/SidebarDelegate.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Sites/SitesSidebar.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace tavik {

SidebarListView::SidebarListView(AppState& state, SitesSidebar& sidebar, SidebarModel& model, QWidget* parent)
    : QListView(parent), m_state(state), m_sidebar(sidebar), m_model(model)
{
    // updateGeometries() reads the row height from this pointer, so it has to be set before
    // anything that can trigger a layout.
    m_delegate = new SidebarDelegate(state, this);
    setItemDelegate(m_delegate);
    setModel(&m_model);
    // Equal heights are also what lets the code below find the end of the rows as row count times
    // itemHeight().
    setUniformItemSizes(true);
    // The view's own selection stays off because the highlight follows the selected IDs in
    // AppState.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Dragging is started by mouseMoveEvent(), not by the base class.
    setDragEnabled(false);
    setDropIndicatorShown(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Apart from text entry in the search field the sidebar handles no keys of its own.
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(padding, padding, padding, 0);
    // The sidebar's material shows through.
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);

    connect(&m_state, &AppState::selectedSiteIDChanged, this, &SidebarListView::followSelection);
    connect(&m_state, &AppState::selectedFolderIDChanged, this, &SidebarListView::followSelection);
    // Records the IDs already selected, so the first change knows which rows to repaint.
    followSelection();
    m_dragScroll.setInterval(std::chrono::milliseconds(40));
    connect(&m_dragScroll, &QTimer::timeout, this, &SidebarListView::dragScrollStep);
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        scheduleDelayedItemsLayout();
        viewport()->update();
    });
}

// The zone is in viewport coordinates and moves with the scrolling. Ten rows of 23 scrolled by 30
// put its top at 200; in a viewport 400 high it reaches down to 400, or further if the minimum
// height asks for it.
QRect SidebarListView::rootZoneRect() const
{
    const int top = m_model.rowCount() * m_delegate->itemHeight() - verticalOffset();
    const int bottom = std::max(top + rootZoneMinimumHeight, viewport()->height());
    return QRect(0, top, viewport()->width(), bottom - top);
}

void SidebarListView::updateGeometries()
{
    // The base class sets a range for the rows alone, so it has to run before the range is
    // replaced below.
    QListView::updateGeometries();
    // The drop zone below the last row is part of what scrolls.
    const int content = m_model.rowCount() * m_delegate->itemHeight() + rootZoneMinimumHeight;
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(m_delegate->itemHeight());
}

std::optional<QUuid> SidebarListView::targetedFolder() const
{
    return m_delegate->targeted();
}

QRect SidebarListView::chevronRect(int row) const
{
    return m_delegate->layout(m_model, row, visualRect(m_model.index(row))).chevron;
}

QRect SidebarListView::nameRect(int row) const
{
    return m_delegate->layout(m_model, row, visualRect(m_model.index(row))).name;
}

// Repaints the rows that were highlighted as well as those that are now, so the old ones lose the
// highlight and the new ones gain it. IDs without a row are skipped.
void SidebarListView::followSelection()
{
    QList<QUuid> highlighted;
    if (const auto& site = m_state.selectedSiteID())
        highlighted.append(*site);
    if (const auto& folder = m_state.selectedFolderID())
        highlighted.append(*folder);
    for (const QList<QUuid>* ids : {&m_highlighted, &highlighted})
        for (const QUuid& id : *ids)
            if (const int row = m_model.rowOf(id); row >= 0)
                viewport()->update(visualRect(m_model.index(row)));
    m_highlighted = std::move(highlighted);
}

// Only the horizontal position is tested, so the full height of the row counts as chevron. A true
// result tells the caller that the click is used up and must not select the row as well.
bool SidebarListView::chevronClick(const QModelIndex& index, const QPoint& point)
{
    const auto folder = m_model.folderRow(index.row());
    if (!folder)
        return false;
    const QRect chevron = chevronRect(index.row());
    if (point.x() < chevron.left() || point.x() > chevron.right())
        return false;
    folder->toggleExpand();
    return true;
}

void SidebarListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // Stored before the click acts, as a persistent index that follows its row if the click moves
    // it. A press on a chevron can therefore still become a drag, and a press on empty space
    // clears the previous one.
    m_pressed = index;
    m_pressPos = point;
    if (!index.isValid() || chevronClick(index, point))
        return;
    // The click acts at once; a double click adds its own action to it.
    if (const auto folder = m_model.folderRow(index.row()))
        folder->click();
    else if (const auto site = m_model.siteRow(index.row()))
        site->click();
}

void SidebarListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed.isValid() || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    const QModelIndex index = m_pressed;
    // Cleared before the drag starts because exec() runs its own event loop and the release may
    // never arrive here; a later move would otherwise start the same drag again.
    m_pressed = QPersistentModelIndex();
    startRowDrag(index);
}

void SidebarListView::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = QPersistentModelIndex();
}

void SidebarListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // The second press of a quick pair arrives here instead of in mousePressEvent(), so the
    // chevron has to be handled again for fast clicks to toggle each time.
    if (!index.isValid() || chevronClick(index, point))
        return;
    if (const auto folder = m_model.folderRow(index.row()))
        folder->doubleClick();
    else if (const auto site = m_model.siteRow(index.row()))
        site->doubleClick();
}

void SidebarListView::startRowDrag(const QModelIndex& index)
{
    const QRect rect = visualRect(index);
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels: a row of 200 by 23 at a ratio of 2 needs 400 by 46 to
    // stay sharp.
    QPixmap picture((QSizeF(rect.size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the drag.
        QPainter painter(&picture);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // The row is drawn at the pixmap's origin, not at its place in the list.
        option.rect = QRect(QPoint(0, 0), rect.size());
        m_delegate->paint(&painter, option, index);
    }
    // Qt deletes the drag object after the drag, and the drag owns the mime data once it is set.
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(SidebarRow::payload(m_model.key(index.row()).id));
    drag->setMimeData(mime);
    drag->setPixmap(picture);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void SidebarListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    std::unique_ptr<QMenu> menu;
    if (index.isValid()) {
        if (const auto folder = m_model.folderRow(index.row()))
            menu = folder->makeContextMenu();
        else if (const auto site = m_model.siteRow(index.row()))
            menu = site->makeContextMenu();
    } else if (rootZoneRect().contains(event->pos())) {
        menu = m_sidebar.makeRootMenu();
    }
    if (!menu)
        return;
    // Not modal: the actions capture what they need, so the row may go while the menu shows.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
}

// Marks what a drop at this point would reach and returns whether there is anything. A site row
// takes no drops, so it clears both marks and gives false. The whole viewport is repainted because
// the old and the new folder both change.
bool SidebarListView::target(const QPoint& point)
{
    const QModelIndex index = indexAt(point);
    std::optional<QUuid> folder;
    bool root = false;
    if (index.isValid()) {
        if (const SidebarModel::Key key = m_model.key(index.row()); key.folder)
            folder = key.id;
    } else {
        root = rootZoneRect().contains(point);
    }
    if (folder != m_delegate->targeted()) {
        m_delegate->setTargeted(folder);
        viewport()->update();
    }
    m_sidebar.setRootTargeted(root);
    return folder || root;
}

void SidebarListView::clearTarget()
{
    if (m_delegate->targeted()) {
        m_delegate->setTargeted(std::nullopt);
        viewport()->update();
    }
    m_sidebar.setRootTargeted(false);
}

void SidebarListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Text is accepted here even over a site row: a widget that ignores the enter event gets no
    // move events, and those decide point by point.
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    target(event->position().toPoint());
    event->acceptProposedAction();
}

void SidebarListView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint point = event->position().toPoint();
    // A folder off screen comes within reach by holding the drag at the edge.
    followDrag(point);
    if (event->mimeData()->hasText() && target(point))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SidebarListView::dragLeaveEvent(QDragLeaveEvent*)
{
    // Without this the timer would keep scrolling after the pointer has left.
    stopDragScroll();
    clearTarget();
}

void SidebarListView::followDrag(const QPoint& point)
{
    // Kept for the timer, which goes on working while the pointer is held still. With a margin of
    // 16 and a height of 400, the scrolling strips are y below 16 and y from 384 on.
    m_dragPoint = point;
    const int margin = autoScrollMargin();
    const bool nearEdge = point.y() < margin || point.y() >= viewport()->height() - margin;
    if (!nearEdge) {
        stopDragScroll();
        return;
    }
    // A running timer is left alone, so small movements inside the strip don't reset the speed.
    if (!m_dragScroll.isActive()) {
        m_dragScrollSpeed = 0;
        m_dragScroll.start();
    }
}

void SidebarListView::dragScrollStep()
{
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    // The speed grows by 2 pixels per step up to one row height: with rows of 23 it goes 2, 4, 6
    // and so on to 22, then stays at 23.
    m_dragScrollSpeed = std::min(m_dragScrollSpeed + 2, m_delegate->itemHeight());
    if (m_dragPoint.y() < autoScrollMargin())
        bar->setValue(before - m_dragScrollSpeed);
    else
        bar->setValue(before + m_dragScrollSpeed);
    // The scroll bar clamps its value, so no change means the end is reached.
    if (bar->value() == before) {
        stopDragScroll();
        return;
    }
    // The rows move under the held pointer: the drop highlight follows.
    target(m_dragPoint);
}

void SidebarListView::stopDragScroll()
{
    m_dragScroll.stop();
    m_dragScrollSpeed = 0;
}

// A drop is not followed by a leave event, so the scrolling and highlights are ended here. The
// folder and root checks come first, and the cleanup runs before the drop itself, which may change
// the rows. A drop on a site row finds neither and is ignored.
void SidebarListView::dropEvent(QDropEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QStringList items = SidebarRow::items(*event->mimeData());
    const QModelIndex index = indexAt(point);
    const bool onRoot = !index.isValid() && rootZoneRect().contains(point);
    const auto folder = index.isValid() ? m_model.folderRow(index.row()) : std::nullopt;
    stopDragScroll();
    clearTarget();
    bool accepted = false;
    if (folder)
        accepted = folder->drop(items);
    else if (onRoot)
        accepted = m_sidebar.dropOnRoot(items);
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void SidebarListView::paintEvent(QPaintEvent* event)
{
    // The rows are painted first so that the drop frame lies on top of them.
    QListView::paintEvent(event);
    if (!m_sidebar.isRootTargeted())
        return;
    const QRect zone = rootZoneRect();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = SiteViewStyle::color(SiteViewStyle::Tone::accent);
    QPen pen(accent, 1.5);
    // Dash lengths count in pen widths, so 4 / 1.5 gives dashes and gaps of 4 pixels with this
    // pen.
    pen.setDashPattern({4 / 1.5, 4 / 1.5});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Moving in by half the pen width keeps the whole stroke inside the zone.
    painter.drawRoundedRect(QRectF(zone).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    painter.setFont(SiteViewStyle::font(10));
    painter.setPen(accent);
    painter.drawText(zone, Qt::AlignCenter, SiteViewStyle::text("최상위로"));
}

} // namespace tavik
