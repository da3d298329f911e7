#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class QMimeData;

namespace tavik {

class AppState;

// What the sidebar's folder and site rows share: their node and nesting level, the widths derived
// from the font scale, and the drag payload. A row is a value the list derives from its model on
// demand; the list paints it and runs its gestures.
class SidebarRow {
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

protected:
    SidebarRow(AppState& state, const QUuid& id, int depth) : m_state(&state), m_id(id), m_depth(depth) {}

    AppState* m_state;

private:
    QUuid m_id;
    int m_depth = 0;
};

} // namespace tavik
