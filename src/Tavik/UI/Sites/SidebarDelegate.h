#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Sessions/ConnectionState.h"
#include "Tavik/UI/Sites/FolderRow.h"
#include "Tavik/UI/Sites/SiteRow.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>

namespace tavik {

class AppState;
class SidebarModel;

// Paints the sidebar's folder and site rows: indentation by nesting level, chevron, icon, name,
// open-session dot, risk level and colour dot, over the drop or the selection highlight. Only the
// rows on screen are ever painted.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Where a row's parts lie inside its item rectangle.
    struct Layout {
        QRect row; // the highlighted area: the item without the gap below it
        QRect chevron;
        QRect icon;
        QRect name;
        QRect openDot; // empty unless an open site's row
        QRect risk;
        QRect dot;
    };

    // The space below every row.
    static constexpr int rowGap = 1;

    explicit SidebarDelegate(AppState& state, QObject* parent = nullptr);

    // The height of every row at the current font scale, the gap included.
    int itemHeight() const;
    // 0.25 while a drag hovers over a folder row, else 0.22 while the row is selected, else none.
    static double highlightOpacity(bool targeted, bool selected);

    Layout layout(const SidebarModel& model, int row, const QRect& itemRect) const;
    // The name as the row draws it: cut at the end where it does not fit.
    QString shownName(const SidebarModel& model, int row, const QRect& itemRect) const;

    // The folder a drag hovers over, drawn with the drop highlight.
    void setTargeted(std::optional<QUuid> folderID) { m_targeted = folderID; }
    const std::optional<QUuid>& targeted() const { return m_targeted; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // What one row draws, looked up and resolved once per paint.
    struct Parts {
        std::optional<FolderRow> folder;
        std::optional<SiteRow> site;
        ResolvedSettings resolved;
        bool open = false;
        // Where the open session stands; set whenever `open` is.
        ConnectionState::Kind openState = ConnectionState::Kind::idle;
        QString name;
    };
    // The open dot's colour: green while connected, red once failed, grey otherwise.
    static QColor openDotColor(ConnectionState::Kind state);
    Parts parts(const SidebarModel& model, int row) const;
    Layout layout(const Parts& parts, const QRect& itemRect) const;
    QString shownName(const Parts& parts, const Layout& layout) const;

    struct Fonts {
        double scale = 0;
        QFont folderName;
        QFont siteName;
        QFont risk;
    };
    const Fonts& fonts() const;
    const QIcon& icon(const QString& symbol) const;

    AppState& m_state;
    std::optional<QUuid> m_targeted;
    mutable Fonts m_fonts;
    mutable QHash<QString, QIcon> m_icons;
    // What the closed folder covers at the scale it was measured for.
    mutable std::optional<std::pair<double, QRectF>> m_closedFolder;
};

} // namespace tavik
