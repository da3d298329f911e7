#pragma once

#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <optional>

namespace tavik {

class AppState;
class SidebarDelegate;
class SidebarModel;
class SitesSidebar;

// The sidebar's scrolling column: one painted row per tree row, then the top-level drop zone that
// takes the rest of the height (at least 40 points). A click selects, the chevron or a double click
// on a folder expands it, a double click on a site connects, a drag carries the node's UUID onto a
// folder row or the drop zone, and a secondary click opens the row's menu (the root menu below the
// rows). The list handles no keys.
class SidebarListView : public QListView {
    Q_OBJECT
public:
    static constexpr int padding = 6;
    static constexpr int rootZoneMinimumHeight = 40;

    SidebarListView(AppState& state, SitesSidebar& sidebar, SidebarModel& model, QWidget* parent = nullptr);

    SidebarModel& sidebarModel() const { return m_model; }
    SidebarDelegate& sidebarDelegate() const { return *m_delegate; }
    // The drop zone below the last row, in viewport coordinates.
    QRect rootZoneRect() const;
    // The folder a drag hovers over.
    std::optional<QUuid> targetedFolder() const;
    // The row's rectangle and its parts, in viewport coordinates; the row must be shown.
    QRect chevronRect(int row) const;
    QRect nameRect(int row) const;

    // How often a drag held near the top or bottom edge scrolls the list a step further.
    void setDragScrollInterval(std::chrono::milliseconds interval) { m_dragScroll.setInterval(interval); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;

private:
    // The folder chevron's own click: toggles the folder; false when the point misses it.
    bool chevronClick(const QModelIndex& index, const QPoint& point);
    // Points the drop highlight at what lies under the point; true when it takes drops.
    bool target(const QPoint& point);
    void clearTarget();
    void startRowDrag(const QModelIndex& index);
    // Repaints the rows whose selection highlight came or went.
    void followSelection();
    // Scrolls while a drag is held near the top or bottom edge, faster the longer it stays.
    void followDrag(const QPoint& point);
    void dragScrollStep();
    void stopDragScroll();

    AppState& m_state;
    SitesSidebar& m_sidebar;
    SidebarModel& m_model;
    SidebarDelegate* m_delegate = nullptr;
    QList<QUuid> m_highlighted;
    QTimer m_dragScroll;
    QPoint m_dragPoint;
    int m_dragScrollSpeed = 0;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPos;
};

} // namespace tavik
