#include "Tavik/UI/Window/CommandPalette.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Sites/PaletteSearch.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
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

// Titles compare by Unicode scalar values of their composed forms, case-sensitively.
bool titleGreater(const QString& a, const QString& b)
{
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end());
}

// A row: symbol, title, and the subtitle in a small monospaced font cut at its head.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        const Typography& typography = Typography::shared();
        const int height = int(std::max(typography.fontSize(13), typography.fontSize(11)) * 1.4) + 14;
        return QSize(panelWidth, height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Typography& typography = Typography::shared();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        if (selected) {
            QColor accent = option.palette.color(QPalette::Highlight);
            accent.setAlphaF(0.25);
            painter->fillRect(option.rect, accent);
        }
        QRect area = option.rect.adjusted(14, 7, -14, -7);
        const int symbolSize = int(typography.fontSize(13));
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QRect symbolBox(area.left(), area.center().y() - symbolSize / 2, 16, symbolSize);
        icon.paint(painter, symbolBox, Qt::AlignCenter, selected ? QIcon::Normal : QIcon::Disabled);
        area.setLeft(symbolBox.right() + 1 + 10);

        const QFont titleFont = typography.font(13);
        painter->setFont(titleFont);
        painter->setPen(option.palette.color(QPalette::Text));
        const QString title = index.data(Qt::DisplayRole).toString();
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
        const int subtitleWidth = std::max(0, area.width() - 8);
        painter->drawText(QRect(area.left(), area.top(), subtitleWidth, area.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          QFontMetrics(subtitleFont)
                              .elidedText(index.data(subtitleRole).toString(), Qt::ElideLeft, subtitleWidth));
        painter->restore();
    }
};

} // namespace

QList<PaletteItem> CommandPalette::results(const SiteStore& store, const SessionManager& sessions,
                                           const QString& query)
{
    QList<PaletteItem> items;
    for (const Site& site : store.sites()) {
        const auto score = PaletteSearch::bestScore({site.name, site.host}, query);
        if (!score) {
            continue;
        }
        const bool hasSession =
            std::any_of(sessions.sessions().begin(), sessions.sessions().end(),
                        [&](const auto& session) { return session->site().id == site.id; });
        items.append(PaletteItem{
            QStringLiteral("site-") + site.id.toString(QUuid::WithoutBraces).toUpper(),
            PaletteItem::Kind::site(site.id),
            site.name,
            site.host,
            hasSession ? QStringLiteral("bolt.horizontal.circle") : QStringLiteral("server.rack"),
            *score + (hasSession ? 25 : 0),
        });
    }
    if (const std::shared_ptr<Session> active = sessions.active()) {
        for (const FileNodePtr& node : active->remoteTree()->roots()) {
            const QString& path = node->path();
            const auto score = PaletteSearch::score(path, query);
            if (!score) {
                continue;
            }
            items.append(PaletteItem{QStringLiteral("pin-") + path, PaletteItem::Kind::pinnedPath(path),
                                     lastPathComponent(path), path, QStringLiteral("pin.fill"), *score});
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const PaletteItem& a, const PaletteItem& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return titleGreater(a.title, b.title);
    });
    return items;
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

    m_list = new QListWidget(this);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_list);

    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_selection = 0;
        rebuild();
    });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(m_list->row(item)); });
    connect(&m_store, &SiteStore::sitesChanged, this, &CommandPalette::rebuild);
    connect(&m_sessions, &SessionManager::sessionsChanged, this, &CommandPalette::follow);
    connect(&m_sessions, &SessionManager::activeIDChanged, this, &CommandPalette::follow);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &CommandPalette::applyFonts);
    applyFonts();
    follow();
}

QList<PaletteItem> CommandPalette::results() const
{
    return results(m_store, m_sessions, query());
}

QString CommandPalette::query() const
{
    return m_field->text();
}

void CommandPalette::setQuery(const QString& query)
{
    m_field->setText(query);
}

QString CommandPalette::emptyMessage() const
{
    return m_shown.isEmpty() ? m_message->text() : QString();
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
    rebuild();
}

void CommandPalette::rebuild()
{
    m_shown = results();
    m_list->clear();
    for (const PaletteItem& item : m_shown) {
        auto* row = new QListWidgetItem(SystemSymbol::icon(item.symbol), item.title, m_list);
        row->setData(subtitleRole, item.subtitle);
        row->setToolTip(PlainToolTip::text(item.subtitle));
    }
    const bool empty = m_shown.isEmpty();
    m_message->setText(empty ? (query().isEmpty()
                                    ? QCoreApplication::translate("Tavik", "사이트·세션·핀 경로를 찾는다")
                                    : QCoreApplication::translate("Tavik", "맞는 것이 없다"))
                             : QString());
    m_message->setVisible(empty);
    m_list->setVisible(!empty);
    if (!empty) {
        const int rowHeight = m_list->sizeHintForRow(0);
        m_list->setFixedHeight(std::min(listMaxHeight, rowHeight * int(m_shown.size()) + 2));
    }
    showSelection();
    adjustSize();
}

void CommandPalette::showSelection()
{
    if (m_selection >= 0 && m_selection < m_list->count()) {
        m_list->setCurrentRow(m_selection);
        m_list->scrollToItem(m_list->item(m_selection), QAbstractItemView::EnsureVisible);
    } else {
        m_list->clearSelection();
    }
}

void CommandPalette::moveSelection(int delta)
{
    const int count = int(results().size());
    m_selection = delta < 0 ? std::max(m_selection + delta, 0) : std::min(m_selection + delta, count - 1);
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
    const QList<PaletteItem> items = results();
    if (m_selection < 0 || m_selection >= items.size()) {
        return;
    }
    const PaletteItem item = items[m_selection];
    if (m_actions.close) {
        m_actions.close();
    }
    if (item.kind.isSite()) {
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
    m_field->setFocus();
}

} // namespace tavik
