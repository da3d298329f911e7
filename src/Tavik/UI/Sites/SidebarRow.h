#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QMimeData;

namespace tavik {

class AppState;

// What the sidebar's folder and site rows share: indentation by nesting level, the selection and
// drop highlights, clicks, dragging the node's UUID as plain text, and a context menu.
class SidebarRow : public QWidget {
    Q_OBJECT
public:
    // Widths derived from the scaled 13-point size.
    struct Metrics {
        double textSize = 13; // T
        double smallSize = 9; // t
        int indentStep = 12;
        int chevronColumn = 10;
        int iconColumn = 17;
    };
    static Metrics metrics(double scale);

    // The drag payload: the UUID in its upper-case text form.
    static QString payload(const QUuid& id);
    // The first dropped item read as a UUID; none for no item or for other text.
    static std::optional<QUuid> droppedID(const QStringList& items);
    static QStringList items(const QMimeData& mime);

    QUuid nodeID() const { return m_id; }
    int depth() const { return m_depth; }
    bool isTargeted() const { return m_targeted; }
    virtual bool isSelected() const = 0;
    // The leading inset of the row's content.
    virtual int leadingInset() const = 0;

    // The context menu as the row offers it; the caller owns it.
    virtual std::unique_ptr<QMenu> makeContextMenu() = 0;

    // The row's gestures, as the mouse handlers run them.
    virtual void click() = 0;
    virtual void doubleClick() = 0;

    // Redraws the highlight after a change of the selection.
    void refreshSelection() { update(); }

protected:
    SidebarRow(AppState& state, const QUuid& id, int depth, QWidget* parent);

    void setTargeted(bool targeted);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Runs the action of a child that has one of its own (the chevron) when the point hits it.
    virtual bool ownClick(const QPoint&) { return false; }

    AppState& m_state;

private:
    QUuid m_id;
    int m_depth = 0;
    bool m_targeted = false;
    QPoint m_pressPos;
    bool m_pressed = false;
};

} // namespace tavik
