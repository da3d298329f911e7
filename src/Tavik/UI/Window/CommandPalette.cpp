/*
 * Shows a search field over a ranked list of sites and remote paths, and turns the chosen entry
 * into a callback. Typing, a store change and a session change all end in rebuild, which scores
 * the sources again, hands the ranking to the list model, then sets the message, the height and
 * the selection. The keyboard stays in the field, whose key events are filtered to move the
 * selection or run it. The selection is a plain row number that outlives a ranking, so
 * showSelection and run check it against the current count before they use it.
 */
#include "Tavik/UI/Window/CommandPalette.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Sites/PaletteRanking.h"
#include "Tavik/Features/Sites/PaletteSearch.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

enum Role { subtitleRole = Qt::UserRole + 1 };

constexpr int panelWidth = 520;
constexpr int listMaxHeight = 320;

// The last component of a path; trailing slashes are ignored and "/" stays "/".
QString lastPathComponent(const QString& path)
{
    // "/var/www/" loses its slash and gives "www"; "//" shrinks to "/" and is returned whole,
    // since cutting after its slash would leave nothing. A path without a slash comes back as it
    // is, an empty one included.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (trimmed == QLatin1String("/")) {
        return trimmed;
    }
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

} // namespace

// The listed entries as rows the view asks for as it draws; each symbol is drawn once. It keeps
// the palette's work counts too, which the view's parts add to while the view lives.
class CommandPalette::Rows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The entries in order, ordered only as far as they are read.
    PaletteRanking& ranking() const { return m_ranking; }
    // One reset of every row: the view lays the list out again once, and reads only what it shows.
    void setRanking(PaletteRanking ranking)
    {
        // The swap must stand between the two reset calls: views drop their indexes and their
        // current row at a reset, which is why rebuild sets the selection again afterwards.
        beginResetModel();
        m_ranking = std::move(ranking);
        endResetModel();
    }
    Work& work() const { return m_work; }

    int rowCount(const QModelIndex& parent) const override
    {
        // The list is flat: only the invisible root has rows, so a valid parent reports none.
        return parent.isValid() ? 0 : int(m_ranking.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_ranking.size())
            return {};
        // Reading through at() may put more of the ranking in order, which is why m_ranking is
        // mutable although data() is const.
        const PaletteItem& item = m_ranking.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return item.title;
        case subtitleRole:
            return item.subtitle;
        case Qt::DecorationRole:
            return symbol(item.symbol);
        case Qt::ToolTipRole:
            return PlainToolTip::text(item.subtitle);
        default:
            return {};
        }
    }

private:
    // Icons are kept by symbol name and outlast a new ranking, so iconsMade grows with the number
    // of distinct names asked for and not with the rows or the keys typed.
    QIcon symbol(const QString& name) const
    {
        auto found = m_icons.constFind(name);
        if (found == m_icons.cend()) {
            found = m_icons.insert(name, SystemSymbol::icon(name));
            ++m_work.iconsMade;
        }
        return *found;
    }

    mutable PaletteRanking m_ranking;
    mutable Work m_work;
    mutable QHash<QString, QIcon> m_icons;
};

// A row: symbol, title, and the subtitle in a small monospaced font cut at its head.
class CommandPalette::RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(Work& work, QObject* parent) : QStyledItemDelegate(parent), m_work(work) {}

    // The index is ignored: the height depends on the type scale alone, which is what lets the
    // view treat all rows as equally high.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        ++m_work.rowsLaidOut;
        const Typography& typography = Typography::shared();
        // The larger font sets the height, and the 14 is the 7 points that paint() trims from both
        // the top and the bottom. With font sizes of 13 and 11 this is int(18.2) + 14 = 32.
        const int height = int(std::max(typography.fontSize(13), typography.fontSize(11)) * 1.4) + 14;
        return QSize(panelWidth, height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Drawing adds to the same count as measuring, so a row that is measured and then drawn
        // counts twice.
        ++m_work.rowsLaidOut;
        const Typography& typography = Typography::shared();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        if (selected) {
            QColor accent = option.palette.color(QPalette::Highlight);
            accent.setAlphaF(0.25);
            painter->fillRect(option.rect, accent);
        }
        // From here on area is the space still free; its left edge moves right past the symbol and
        // then past the title.
        QRect area = option.rect.adjusted(14, 7, -14, -7);
        const int symbolSize = int(typography.fontSize(13));
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QRect symbolBox(area.left(), area.center().y() - symbolSize / 2, 16, symbolSize);
        icon.paint(painter, symbolBox, Qt::AlignCenter, selected ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last column inside the box, so the 1 steps past it and the 10 is
        // the gap. For a row starting at 0 the box covers 14 to 29 and the title starts at 40.
        area.setLeft(symbolBox.right() + 1 + 10);

        const QFont titleFont = typography.font(13);
        painter->setFont(titleFont);
        painter->setPen(option.palette.color(QPalette::Text));
        const QString title = index.data(Qt::DisplayRole).toString();
        // The 1 makes up for the fraction that int() cuts off: an advance of 82.4 gives 83, so a
        // title that fits is not elided. The cap at the free width lets a long title use up the
        // room of the subtitle.
        const int titleWidth =
            std::min(int(QFontMetricsF(titleFont).horizontalAdvance(title)) + 1, area.width());
        painter->drawText(QRect(area.left(), area.top(), titleWidth, area.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleWidth));
        area.setLeft(area.left() + titleWidth + 10);

        const QFont subtitleFont = typography.font(11, true);
        painter->setFont(subtitleFont);
        QColor tertiary = option.palette.color(QPalette::Text);
        tertiary.setAlphaF(0.45);
        painter->setPen(tertiary);
        // A title that took the whole width leaves area 10 points below zero, and the margin makes
        // it -18; the floor turns that into an empty subtitle.
        const int subtitleWidth = std::max(0, area.width() - 8);
        painter->drawText(QRect(area.left(), area.top(), subtitleWidth, area.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          QFontMetrics(subtitleFont)
                              .elidedText(index.data(subtitleRole).toString(), Qt::ElideLeft, subtitleWidth));
        painter->restore();
    }

private:
    Work& m_work;
};

QList<PaletteItem> CommandPalette::results(const SiteStore& store, const SessionManager& sessions,
                                           const QString& query)
{
    return ranked(store, sessions, query).all();
}

PaletteRanking CommandPalette::ranked(const SiteStore& store, const SessionManager& sessions,
                                      const QString& query)
{
    // Collecting the site ids first makes the test for each site a hash lookup. Several sessions
    // on one site collapse into one id, so the bonus below is given once.
    QSet<QUuid> withSession;
    for (const auto& session : sessions.sessions()) {
        withSession.insert(session->site().id);
    }
    PaletteRanking ranking;
    // The query is split into its characters once, not once a name.
    const PaletteSearch::Query prepared(query);
    for (const Site& site : store.sites()) {
        // The better match of name and host counts, and a site that matches on neither is left
        // out.
        const auto score = PaletteSearch::bestScore({site.name, site.host}, prepared);
        if (!score) {
            continue;
        }
        const bool hasSession = withSession.contains(site.id);
        // The "site-" and "pin-" prefixes keep the ids of the two kinds apart. An open session
        // adds 25 to the score, so a site scoring 60 is ranked with 85, ahead of an equal match
        // without a session.
        ranking.add(PaletteItem{
            QStringLiteral("site-") + site.id.toString(QUuid::WithoutBraces).toUpper(),
            PaletteItem::Kind::site(site.id),
            site.name,
            site.host,
            hasSession ? QStringLiteral("bolt.horizontal.circle") : QStringLiteral("server.rack"),
            *score + (hasSession ? 25 : 0),
        });
    }
    // Without an active session the ranking holds sites only.
    if (const std::shared_ptr<Session> active = sessions.active()) {
        for (const FileNodePtr& node : active->remoteTree()->roots()) {
            const QString& path = node->path();
            // The path reads, and is found, as it reads everywhere else; choosing it hands on the
            // path itself.
            const QString shown = DisplayName::of(path);
            const auto score = PaletteSearch::score(shown, prepared);
            if (!score) {
                continue;
            }
            // The score comes from the whole displayed path, although the title is just its last
            // component, so a query can match on a parent folder. The kind carries the raw path,
            // which run() passes on.
            ranking.add(PaletteItem{QStringLiteral("pin-") + path, PaletteItem::Kind::pinnedPath(path),
                                    DisplayName::of(lastPathComponent(path)), shown,
                                    QStringLiteral("pin.fill"), *score});
        }
    }
    return ranking;
}

CommandPalette::CommandPalette(const SiteStore& store, const SessionManager& sessions, Actions actions,
                               QWidget* parent)
    : QFrame(parent), m_store(store), m_sessions(sessions), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("CommandPalette"));
    setFixedWidth(panelWidth);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setContentsMargins(14, 12, 14, 12);
    fieldRow->setSpacing(8);
    auto* glass = new QLabel(this);
    glass->setPixmap(SystemSymbol::icon(QStringLiteral("magnifyingglass")).pixmap(16, 16));
    fieldRow->addWidget(glass);
    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QCoreApplication::translate("Tavik", "어디로 갈까"));
    // The filter sees the keys before the field does, so the arrows, Return and Escape can steer
    // the list while the field keeps the focus.
    m_field->installEventFilter(this);
    fieldRow->addWidget(m_field, 1);
    layout->addLayout(fieldRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setContentsMargins(14, 14, 14, 14);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_message);

    m_list = new QListView(this);
    // The model before the delegate: children go in the order they came, after the view itself.
    m_rows = new Rows(m_list);
    m_list->setItemDelegate(new RowDelegate(m_rows->work(), m_list));
    m_list->setModel(m_rows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    // The view then measures one row and uses its size for the rest, so laying out a long list
    // does not ask for a hint per entry.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a row must not take the keyboard away from the field, where the key filter sits.
    m_list->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_list);

    // The selection goes back to the top before rebuild, because rebuild ends by showing it. The
    // other signals keep the row number, which may then stand for a different entry.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_selection = 0;
        rebuild();
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(&m_store, &SiteStore::sitesChanged, this, &CommandPalette::rebuild);
    connect(&m_sessions, &SessionManager::sessionsChanged, this, &CommandPalette::follow);
    connect(&m_sessions, &SessionManager::activeIDChanged, this, &CommandPalette::follow);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &CommandPalette::applyFonts);
    // Fonts come first so that the size set at the end of the first rebuild is measured with them;
    // follow() then connects to the active tree and fills the list.
    applyFonts();
    follow();
}

CommandPalette::~CommandPalette() = default;

QList<PaletteItem> CommandPalette::shown() const
{
    return m_rows->ranking().all();
}

int CommandPalette::count() const
{
    return int(m_rows->ranking().size());
}

const CommandPalette::Work& CommandPalette::work() const
{
    return m_rows->work();
}

QString CommandPalette::query() const
{
    return m_field->text();
}

void CommandPalette::setQuery(const QString& query)
{
    // Going through the field raises textChanged, so a query set from code resets the selection
    // and rebuilds just as typing does. Setting the text it already has does neither.
    m_field->setText(query);
}

QString CommandPalette::emptyMessage() const
{
    return count() == 0 ? m_message->text() : QString();
}

void CommandPalette::follow()
{
    // The active session's remote roots feed the list too; listen to the tree that is active now.
    for (const auto& connection : m_treeConnections) {
        disconnect(connection);
    }
    m_treeConnections.clear();
    if (const std::shared_ptr<Session> active = m_sessions.active()) {
        m_treeConnections.append(connect(active->remoteTree().get(), &FileTreeModel::rootsChanged, this,
                                         &CommandPalette::rebuild));
    }
    rebuild();
}

void CommandPalette::applyFonts()
{
    const Typography& typography = Typography::shared();
    m_field->setFont(typography.font(15));
    m_message->setFont(typography.font(13));
    // The rows take their height from the scale: the same entries, laid out again.
    if (count() > 0) {
        m_list->doItemsLayout();
        fitList();
    }
}

void CommandPalette::rebuild()
{
    // The new ranking has to be in place before count() is read, since the message, the visibility
    // and the height below all follow from it.
    m_rows->setRanking(ranked(m_store, m_sessions, query()));
    ++m_rows->work().scoringPasses;
    const bool empty = count() == 0;
    // An empty list has two causes with different texts: nothing typed yet, or a query that
    // matched nothing.
    m_message->setText(empty ? (query().isEmpty()
                                    ? QCoreApplication::translate("Tavik", "사이트·세션·핀 경로를 찾는다")
                                    : QCoreApplication::translate("Tavik", "맞는 것이 없다"))
                             : QString());
    m_message->setVisible(empty);
    m_list->setVisible(!empty);
    fitList();
    showSelection();
}

void CommandPalette::fitList()
{
    if (count() > 0) {
        // Row 0 stands for all rows, as they share one height. At 32 points 5 rows need 162, while
        // 20 rows would need 642 and are held at 320, where the list scrolls.
        const int rowHeight = m_list->sizeHintForRow(0);
        m_list->setFixedHeight(std::min(listMaxHeight, rowHeight * count() + 2));
    }
    // Runs for an empty list too, so that the panel shrinks to the message.
    adjustSize();
}

void CommandPalette::showSelection()
{
    if (m_selection >= 0 && m_selection < count()) {
        const QModelIndex current = m_rows->index(m_selection, 0);
        m_list->setCurrentIndex(current);
        m_list->scrollTo(current, QAbstractItemView::EnsureVisible);
    } else {
        m_list->clearSelection();
    }
}

void CommandPalette::moveSelection(int delta)
{
    // Only the end being moved towards is clamped, so the selection stops there and does not wrap:
    // with 3 entries, Down on row 2 stays on 2. With no entries Down gives -1, which
    // showSelection() and run() take as no selection.
    m_selection = delta < 0 ? std::max(m_selection + delta, 0) : std::min(m_selection + delta, count() - 1);
    showSelection();
}

void CommandPalette::choose(int row)
{
    m_selection = row;
    showSelection();
    run();
}

void CommandPalette::run()
{
    if (m_selection < 0 || m_selection >= count()) {
        return;
    }
    // A copy, so that the steps after close() do not depend on the ranking still holding this
    // entry.
    const PaletteItem item = m_rows->ranking().at(m_selection);
    if (m_actions.close) {
        m_actions.close();
    }
    if (item.kind.isSite()) {
        // The entry carries only the id, so the site is read from the store now. If it is gone,
        // the palette has closed and nothing opens.
        const auto site = m_store.site(item.kind.siteID());
        if (site && m_actions.open) {
            m_actions.open(*site);
        }
    } else if (m_actions.jumpToRemotePath) {
        m_actions.jumpToRemotePath(item.kind.path());
    }
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        // Returning true keeps a key from the field. Keys not listed here, such as Left and Right,
        // fall through and edit the text as usual.
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Down:
            moveSelection(1);
            return true;
        case Qt::Key_Escape:
            if (m_actions.close) {
                m_actions.close();
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            run();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void CommandPalette::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Typing can start at once, and the key filter only works while the field has the focus.
    m_field->setFocus();
}

} // namespace tavik
