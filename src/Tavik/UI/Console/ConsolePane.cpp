#include "Tavik/UI/Console/ConsolePane.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Console/LargeMonospacedText.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/TreeKey.h"
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"
#include "Tavik/UI/Window/PaneClickWatcher.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

QString colourStyle(const QColor& colour)
{
    return QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb));
}

// One head line: clicks select, double clicks toggle, its own menu.
class RowHead : public QWidget {
public:
    std::function<void(bool isDouble)> onClick;
    std::function<QMenu*(QWidget*)> makeMenu;

    explicit RowHead(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        m_double = true;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && onClick)
            onClick(std::exchange(m_double, false));
        event->accept();
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (!makeMenu)
            return;
        QMenu* menu = makeMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        event->accept();
    }

private:
    bool m_double = false;
};

QLabel* elidedLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new PlainLabel(text, parent);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(20);
    return label;
}

} // namespace

ConsolePane::ConsolePane(AppState& state, std::shared_ptr<Session> session,
                         std::shared_ptr<ConsoleRecorder> console, bool embedded,
                         std::optional<Tab> forcedTab, PaneID paneID, int displayCap, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session)), m_console(std::move(console)),
      m_tab(forcedTab.value_or(Tab::commands)), m_paneID(paneID), m_displayCap(displayCap)
{
    Q_UNUSED(embedded); // an embedded pane draws no frame of its own, and this one draws none at all
    setObjectName(QStringLiteral("consolePane"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    chooseSaveFile = [this](const QString& suggested) -> std::optional<QString> {
        QFileDialog dialog(window(), QString(), suggested);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Text (*.txt)"));
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setAutoFillBackground(true);
    m_list->setBackgroundRole(QPalette::Base);
    m_rowsLayout = new QVBoxLayout(m_list);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll);

    m_keys = new TreeKeyCatcher(this);
    m_keys->onKey = [this](const TreeKey& key) { handle(key); };
    new PaneClickWatcher(this, [this] { focusPane(); });

    connect(m_console.get(), &ConsoleRecorder::entriesChanged, this, &ConsolePane::refresh);
    connect(m_console.get(), &ConsoleRecorder::scrapsChanged, this, &ConsolePane::refresh);
    connect(m_session.get(), &Session::stateChanged, this, &ConsolePane::refresh);
    connect(m_session.get(), &Session::focusChanged, this, &ConsolePane::refreshKeys);
    connect(&m_state, &AppState::isPaletteVisibleChanged, this, &ConsolePane::refreshKeys);
    for (auto signal :
         {&AppState::pendingPasteChanged, &AppState::pendingDeleteChanged, &AppState::pendingTransferChanged,
          &AppState::pendingBatchTransferChanged, &AppState::pendingManifestChanged,
          &AppState::pendingHostKeyQuestionChanged, &AppState::pendingInteractiveChanged,
          &AppState::manifestSuggestionChanged, &AppState::remoteSearchSessionChanged,
          &AppState::inspectorTargetChanged, &AppState::keyInstallSiteIDChanged,
          &AppState::pendingNewFolderChanged, &AppState::pendingRenameChanged})
        connect(&m_state, signal, this, &ConsolePane::refreshKeys);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &ConsolePane::refresh);
    refresh();
    refreshKeys();
}

ConsolePane::~ConsolePane() = default;

// --- texts and files -------------------------------------------------------------------------

qsizetype ConsolePane::characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString ConsolePane::characterPrefix(const QString& text, qsizetype n)
{
    if (n <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype position = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++count;
    }
    return text.left(position);
}

bool ConsolePane::isLong(const QString& text)
{
    // Cheap first: a text of at most 4,000 code units cannot hold more characters.
    if (text.size() <= longTextThreshold)
        return false;
    return characterPrefix(text, longTextThreshold).size() < text.size();
}

ConsolePane::ScrapHead ConsolePane::scrapHead(const QString& text)
{
    ScrapHead result;
    result.head = characterPrefix(text, scrapHeadLength);
    const qsizetype feed = result.head.indexOf(QLatin1Char('\n'));
    result.firstLine = feed < 0 ? result.head : result.head.left(feed);
    // A carriage return before the line feed belongs to the line feed.
    const bool headIsFull = characterCount(result.head) == scrapHeadLength;
    if (feed > 0 && result.firstLine.endsWith(QLatin1Char('\r')))
        result.firstLine.chop(1);
    result.canExpand = headIsFull || feed >= 0;
    return result;
}

QString ConsolePane::rowTime(const QDateTime& date)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return locale.toString(date.toLocalTime().time(), format);
}

QString ConsolePane::fileDate(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("yyyy MMM d")) + QLatin1Char(' ') + rowTime(local);
}

QString ConsolePane::commandHistoryFile(const QVector<ConsoleEntry>& entries)
{
    QStringList records;
    for (const ConsoleEntry& entry : entries) {
        const QString command = entry.isHidden ? localized("(입력 숨김)") : entry.command;
        records.append(QLatin1Char('[') + fileDate(entry.sentAt) + QStringLiteral("] $ ") + command +
                       QLatin1Char('\n') + entry.output);
    }
    return records.join(QLatin1Char('\n'));
}

QString ConsolePane::scrapsFile(const QVector<ConsoleScrap>& scraps)
{
    QStringList records;
    for (const ConsoleScrap& scrap : scraps)
        records.append(QLatin1Char('[') + fileDate(scrap.takenAt) + QStringLiteral("]\n") + scrap.text +
                       QLatin1Char('\n'));
    return records.join(QLatin1Char('\n'));
}

QString ConsolePane::suggestedName(const QString& siteName, Saved what)
{
    switch (what) {
    case Saved::history:
        return siteName + QStringLiteral("-명령기록.txt");
    case Saved::scraps:
        return siteName + QStringLiteral("-스크랩.txt");
    case Saved::excerpt:
        return siteName + QStringLiteral("-발췌.txt");
    }
    return {};
}

void ConsolePane::save(const QString& text, const QString& suggested)
{
    if (!chooseSaveFile)
        return;
    const auto path = chooseSaveFile(suggested);
    if (!path || path->isEmpty())
        return;
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}

void ConsolePane::saveEntries()
{
    save(commandHistoryFile(m_console->entries()), suggestedName(m_session->site().name, Saved::history));
}

void ConsolePane::saveScraps()
{
    save(scrapsFile(m_console->scraps()), suggestedName(m_session->site().name, Saved::scraps));
}

// --- actions ------------------------------------------------------------------------------------

std::optional<ConsoleEntry> ConsolePane::entry(const QUuid& id) const
{
    for (const ConsoleEntry& e : m_console->entries())
        if (e.id == id)
            return e;
    return std::nullopt;
}

std::optional<ConsoleScrap> ConsolePane::scrap(const QUuid& id) const
{
    for (const ConsoleScrap& s : m_console->scraps())
        if (s.id == id)
            return s;
    return std::nullopt;
}

void ConsolePane::copy(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

void ConsolePane::focusPane()
{
    m_session->setFocus(m_paneID);
}

void ConsolePane::toggle(const ConsoleEntry& e)
{
    if (e.output.isEmpty())
        return;
    if (!m_expanded.remove(e.id))
        m_expanded.insert(e.id);
    refresh();
}

void ConsolePane::toggleScrap(const ConsoleScrap& s)
{
    if (!m_expandedScraps.remove(s.id))
        m_expandedScraps.insert(s.id);
    refresh();
}

void ConsolePane::resend(const ConsoleEntry& e)
{
    if (e.isHidden || !m_session->state().isConnected())
        return;
    m_session->terminal()->write(e.command.toUtf8() + '\r', false);
    m_session->setFocus(PaneID::terminal);
}

void ConsolePane::clickEntry(const QUuid& id, bool isDouble)
{
    const bool changed = m_selectedEntryID != id;
    m_selectedEntryID = id;
    focusPane();
    if (isDouble) {
        if (const auto e = entry(id))
            toggle(*e);
    }
    refresh();
    if (changed)
        scrollToEntry(id);
}

void ConsolePane::clickScrap(const QUuid& id, bool isDouble)
{
    m_selectedScrapID = id;
    focusPane();
    if (isDouble) {
        if (const auto s = scrap(id))
            toggleScrap(*s);
    }
    refresh();
}

void ConsolePane::handle(const TreeKey& key)
{
    const bool commands = m_tab == Tab::commands;
    QList<QUuid> ids;
    if (commands) {
        for (const ConsoleEntry& e : m_console->entries())
            ids.append(e.id);
    } else {
        for (const ConsoleScrap& s : m_console->scraps())
            ids.append(s.id);
    }
    const int n = int(ids.size());
    if (n == 0)
        return;
    std::optional<QUuid>& selected = commands ? m_selectedEntryID : m_selectedScrapID;
    QSet<QUuid>& open = commands ? m_expanded : m_expandedScraps;
    std::optional<int> c;
    if (selected) {
        const qsizetype at = ids.indexOf(*selected);
        if (at >= 0)
            c = int(at);
    }
    const auto select = [&](int k) {
        const QUuid id = ids[std::clamp(k, 0, n - 1)];
        const bool changed = selected != id;
        selected = id;
        refresh();
        if (commands && changed)
            scrollToEntry(id);
    };
    using Kind = TreeKey::Kind;
    switch (key.kind()) {
    case Kind::up:
        select(c ? std::max(*c - 1, 0) : n - 1);
        break;
    case Kind::down:
        select(c ? std::min(*c + 1, n - 1) : 0);
        break;
    case Kind::pageUp:
        if (commands)
            select(c ? std::max(*c - pageStep, 0) : std::max(n - pageStep, 0));
        break;
    case Kind::pageDown:
        if (commands)
            select(c ? std::min(*c + pageStep, n - 1) : std::min(pageStep - 1, n - 1));
        break;
    case Kind::home:
        select(0);
        break;
    case Kind::end:
        select(n - 1);
        break;
    case Kind::left:
        if (selected) {
            open.remove(*selected);
            refresh();
        }
        break;
    case Kind::right:
        if (selected) {
            open.insert(*selected);
            refresh();
        }
        break;
    case Kind::expandDeep:
        open = QSet<QUuid>(ids.begin(), ids.end());
        refresh();
        break;
    case Kind::activate:
        if (commands) {
            if (selected)
                if (const auto e = entry(*selected))
                    resend(*e);
        } else if (selected) {
            if (const auto s = scrap(*selected))
                m_session->terminal()->write(s->text.toUtf8(), false);
        }
        break;
    case Kind::character:
        break;
    }
}

// --- menus ------------------------------------------------------------------------------------

QMenu* ConsolePane::paneMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (m_tab == Tab::commands) {
        const bool empty = m_console->entries().isEmpty();
        menu->addAction(localized("전부 펼치기"), this, [this] {
            m_expanded.clear();
            for (const ConsoleEntry& e : m_console->entries())
                m_expanded.insert(e.id);
            refresh();
        });
        menu->addAction(localized("전부 접기"), this, [this] {
            m_expanded.clear();
            refresh();
        });
        menu->addSeparator();
        menu->addAction(localized("명령 기록 파일로 저장…"), this, [this] { saveEntries(); })
            ->setEnabled(!empty);
        menu->addAction(localized("명령 기록 비우기"), this, [this] { m_console->clearEntries(); })
            ->setEnabled(!empty);
    } else {
        const bool empty = m_console->scraps().isEmpty();
        menu->addAction(localized("전부 펼치기"), this,
                        [this] {
                            m_expandedScraps.clear();
                            for (const ConsoleScrap& s : m_console->scraps())
                                m_expandedScraps.insert(s.id);
                            refresh();
                        })
            ->setEnabled(!empty);
        menu->addAction(localized("전부 접기"), this,
                        [this] {
                            m_expandedScraps.clear();
                            refresh();
                        })
            ->setEnabled(!empty);
        menu->addSeparator();
        menu->addAction(localized("스크랩 파일로 저장…"), this, [this] { saveScraps(); })->setEnabled(!empty);
        menu->addAction(localized("스크랩 비우기"), this, [this] { m_console->clearScraps(); })
            ->setEnabled(!empty);
    }
    return menu;
}

QMenu* ConsolePane::entryMenu(const ConsoleEntry& e, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool connected = m_session->state().isConnected();
    const bool unreadable = e.isHidden || e.isRecalled;
    QAction* resendAction = menu->addAction(localized("다시 보내기"), this, [this, e] { resend(e); });
    resendAction->setShortcut(
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return)));
    resendAction->setEnabled(!unreadable && connected);
    QAction* copyCommand = menu->addAction(localized("명령 복사"), this, [e] { copy(e.command); });
    copyCommand->setShortcut(
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)));
    copyCommand->setEnabled(!unreadable);
    const bool noOutput = e.output.isEmpty();
    menu->addAction(localized("출력 복사"), this, [e] { copy(e.output); })->setEnabled(!noOutput);
    menu->addAction(localized("출력을 스크랩에 붙여 두기"), this,
                    [this, e] { m_console->addScrap(e.output); })
        ->setEnabled(!noOutput);
    menu->addSeparator();
    menu->addAction(m_expanded.contains(e.id) ? localized("출력 접기") : localized("출력 펼치기"), this,
                    [this, e] { toggle(e); })
        ->setEnabled(!noOutput);
    menu->addSeparator();
    menu->addAction(localized("이 항목 지우기"), this, [this, id = e.id] { m_console->removeEntry(id); });
    menu->addAction(localized("전체 지우기"), this, [this] { m_console->clearEntries(); });
    for (QAction* action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
    return menu;
}

QMenu* ConsolePane::scrapMenu(const ConsoleScrap& s, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(localized("복사"), this, [s] { copy(s.text); });
    copyAction->setShortcut(
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)));
    copyAction->setShortcutVisibleInContextMenu(true);
    menu->addAction(localized("터미널에 보내기"), this,
                    [this, s] { m_session->terminal()->write(s.text.toUtf8(), false); })
        ->setEnabled(m_session->state().isConnected());
    menu->addAction(m_expandedScraps.contains(s.id) ? localized("접기") : localized("펼치기"), this,
                    [this, s] { toggleScrap(s); })
        ->setEnabled(scrapHead(s.text).canExpand);
    menu->addSeparator();
    menu->addAction(localized("이 항목 지우기"), this, [this, id = s.id] { m_console->removeScrap(id); });
    menu->addAction(localized("전체 지우기"), this, [this] { m_console->clearScraps(); });
    return menu;
}

void ConsolePane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = paneMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- drawing ----------------------------------------------------------------------------------

QWidget* ConsolePane::expandedText(const QString& text, int leading, QWidget* parent)
{
    const Typography& type = Typography::shared();
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(leading, 0, 0, 0);
    column->setSpacing(3);
    if (!isLong(text)) {
        auto* label = new PlainLabel(text, box);
        label->setObjectName(QStringLiteral("shortText"));
        label->setFont(type.font(11, true));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(colourStyle(PlatformColors::secondary()));
        column->addWidget(label);
        return box;
    }
    const QString shown = characterPrefix(text, m_displayCap);
    column->addWidget(new LargeMonospacedText(shown, type.fontSize(11), box));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    if (shown.size() < text.size()) {
        auto* note = new PlainLabel(localized("… 너무 커서 앞부분만 보입니다."), box);
        note->setObjectName(QStringLiteral("truncationNote"));
        note->setFont(type.font(10));
        note->setStyleSheet(colourStyle(PlatformColors::tertiary()));
        row->addWidget(note);
    }
    const auto link = [&](const QString& title, std::function<void()> action) {
        auto* button = new QPushButton(title, box);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(type.font(10));
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; %1 }").arg(colourStyle(PlatformColors::accent())));
        connect(button, &QPushButton::clicked, box, std::move(action));
        row->addWidget(button);
        return button;
    };
    link(localized("전체 복사"), [text] { copy(text); })->setObjectName(QStringLiteral("copyAll"));
    link(localized("파일로 저장…"), [this, text] {
        save(text, suggestedName(m_session->site().name, Saved::excerpt));
    })->setObjectName(QStringLiteral("saveExcerpt"));
    row->addStretch(1);
    column->addLayout(row);
    return box;
}

QWidget* ConsolePane::makeEntryRow(const ConsoleEntry& e)
{
    const Typography& type = Typography::shared();
    auto* rowWidget = new QWidget(m_list);
    auto* column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new RowHead(rowWidget);
    head->setObjectName(QStringLiteral("entryHead"));
    QPalette palette = head->palette();
    palette.setColor(QPalette::Window, m_selectedEntryID == e.id
                                           ? PlatformColors::withOpacity(PlatformColors::accent(), 0.22)
                                           : QColor(Qt::transparent));
    head->setPalette(palette);
    auto* line = new QHBoxLayout(head);
    line->setContentsMargins(8, 3, 8, 3);
    line->setSpacing(6);
    const bool open = m_expanded.contains(e.id);
    auto* chevron = new QToolButton(head);
    chevron->setObjectName(QStringLiteral("chevron"));
    chevron->setAutoRaise(true);
    chevron->setFocusPolicy(Qt::NoFocus);
    chevron->setFixedWidth(10 + 4);
    chevron->setIcon(
        SystemSymbol::icon(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right")));
    chevron->setProperty("isOpen", open);
    chevron->setIconSize(QSize(int(type.fontSize(9)), int(type.fontSize(9))));
    if (e.output.isEmpty()) {
        auto* dim = new QGraphicsOpacityEffect(chevron);
        dim->setOpacity(0.3);
        chevron->setGraphicsEffect(dim);
    }
    connect(chevron, &QToolButton::clicked, this, [this, id = e.id] {
        if (const auto current = entry(id))
            toggle(*current);
    });
    const bool placeholder = e.isHidden || e.isRecalled;
    const QString text = e.isHidden     ? localized("(입력 숨김)")
                         : e.isRecalled ? localized("(지난 명령)")
                                        : e.command;
    QLabel* label = elidedLabel(text, type.font(13, true), head);
    label->setObjectName(QStringLiteral("command"));
    label->setStyleSheet(colourStyle(placeholder ? PlatformColors::tertiary() : PlatformColors::primary()));
    QFont timeFont = type.font(10, true);
    timeFont.setWeight(QFont::DemiBold);
    auto* time = new PlainLabel(rowTime(e.sentAt), head);
    time->setFont(timeFont);
    time->setStyleSheet(colourStyle(PlatformColors::accent()));
    line->addWidget(chevron);
    line->addWidget(label, 1);
    line->addSpacing(6);
    line->addWidget(time);
    head->onClick = [this, id = e.id](bool isDouble) { clickEntry(id, isDouble); };
    head->makeMenu = [this, id = e.id](QWidget* parent) -> QMenu* {
        const auto current = entry(id);
        return current ? entryMenu(*current, parent) : paneMenu(parent);
    };
    column->addWidget(head);
    if (open && !e.output.isEmpty()) {
        auto* holder = new QWidget(rowWidget);
        holder->setAutoFillBackground(true);
        QPalette fill = holder->palette();
        fill.setColor(QPalette::Window, PlatformColors::withOpacity(PlatformColors::windowBackground(), 0.5));
        holder->setPalette(fill);
        auto* inner = new QVBoxLayout(holder);
        inner->setContentsMargins(0, 4, 8, 4);
        inner->addWidget(expandedText(e.output, 24, holder));
        column->addWidget(holder);
    }
    return rowWidget;
}

QWidget* ConsolePane::makeScrapRow(const ConsoleScrap& s)
{
    const Typography& type = Typography::shared();
    const ScrapHead headText = scrapHead(s.text);
    const bool open = m_expandedScraps.contains(s.id);
    auto* rowWidget = new RowHead(m_list);
    rowWidget->setObjectName(QStringLiteral("scrapRow"));
    QPalette palette = rowWidget->palette();
    palette.setColor(QPalette::Window, m_selectedScrapID == s.id
                                           ? PlatformColors::withOpacity(PlatformColors::accent(), 0.22)
                                           : QColor(Qt::transparent));
    rowWidget->setPalette(palette);
    auto* column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(8, 5, 8, 5);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* chevron = new QToolButton(rowWidget);
    chevron->setObjectName(QStringLiteral("chevron"));
    chevron->setAutoRaise(true);
    chevron->setFocusPolicy(Qt::NoFocus);
    chevron->setFixedWidth(10 + 4);
    chevron->setIcon(
        SystemSymbol::icon(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right")));
    chevron->setProperty("isOpen", open);
    if (!headText.canExpand) {
        auto* dim = new QGraphicsOpacityEffect(chevron);
        dim->setOpacity(0.3);
        chevron->setGraphicsEffect(dim);
    }
    connect(chevron, &QToolButton::clicked, this, [this, id = s.id] {
        if (const auto current = scrap(id))
            toggleScrap(*current);
    });
    QFont timeFont = type.font(10, true);
    timeFont.setWeight(QFont::DemiBold);
    auto* time = new PlainLabel(rowTime(s.takenAt), rowWidget);
    time->setFont(timeFont);
    time->setStyleSheet(colourStyle(PlatformColors::accent()));
    line->addWidget(chevron);
    line->addWidget(time);
    if (!open) {
        QLabel* first = elidedLabel(headText.firstLine, type.font(11, true), rowWidget);
        first->setObjectName(QStringLiteral("firstLine"));
        first->setStyleSheet(colourStyle(PlatformColors::secondary()));
        line->addWidget(first, 1);
    } else {
        line->addStretch(1);
    }
    column->addLayout(line);
    if (open)
        column->addWidget(expandedText(s.text, 16, rowWidget));
    rowWidget->onClick = [this, id = s.id](bool isDouble) { clickScrap(id, isDouble); };
    rowWidget->makeMenu = [this, id = s.id](QWidget* parent) -> QMenu* {
        const auto current = scrap(id);
        return current ? scrapMenu(*current, parent) : paneMenu(parent);
    };
    return rowWidget;
}

void ConsolePane::refresh()
{
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    for (QWidget* rowWidget : std::as_const(m_rows)) {
        rowWidget->hide();
        rowWidget->deleteLater();
    }
    m_rows.clear();
    if (m_emptyNote) {
        m_emptyNote->hide();
        m_emptyNote->deleteLater();
        m_emptyNote = nullptr;
    }
    while (QLayoutItem* item = m_rowsLayout->takeAt(0))
        delete item;

    const Typography& type = Typography::shared();
    qsizetype count = 0;
    if (m_tab == Tab::commands) {
        for (const ConsoleEntry& e : m_console->entries()) {
            QWidget* rowWidget = makeEntryRow(e);
            m_rows.insert(e.id, rowWidget);
            m_rowsLayout->addWidget(rowWidget);
        }
        count = m_console->entries().size();
        if (count == 0) {
            m_emptyNote = new PlainLabel(m_session->state().isConnected()
                                             ? localized("터미널에서 명령을 보내면 여기에 쌓입니다")
                                             : localized("접속을 기다리는 중"),
                                         m_list);
        }
    } else {
        for (const ConsoleScrap& s : m_console->scraps()) {
            QWidget* rowWidget = makeScrapRow(s);
            m_rows.insert(s.id, rowWidget);
            m_rowsLayout->addWidget(rowWidget);
            auto* divider = new QFrame(rowWidget);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            static_cast<QVBoxLayout*>(rowWidget->layout())->addWidget(divider);
        }
        count = m_console->scraps().size();
        if (count == 0)
            m_emptyNote =
                new PlainLabel(localized("터미널에서 글자를 골라 ⌘⇧P — 여기에 붙어 있습니다"), m_list);
    }
    if (m_emptyNote) {
        m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
        m_emptyNote->setFont(type.font(11));
        m_emptyNote->setStyleSheet(colourStyle(PlatformColors::tertiary()));
        m_emptyNote->setMargin(10);
        m_emptyNote->setWordWrap(true);
        m_rowsLayout->addWidget(m_emptyNote);
    }
    m_rowsLayout->addStretch(1);
    m_scroll->verticalScrollBar()->setValue(scrollValue);

    // A change in the number of entries brings the last one to the bottom edge (not on first show).
    const bool countChanged = m_tab == Tab::commands && m_shownCount >= 0 && count != m_shownCount;
    m_shownCount = m_tab == Tab::commands ? count : m_shownCount;
    if (countChanged && count > 0)
        scrollToBottom();
}

void ConsolePane::refreshKeys()
{
    m_keys->setActive(m_session->focus() == m_paneID && !m_state.isPaletteVisible() &&
                      !m_state.activeSheet());
}

void ConsolePane::scrollToEntry(const QUuid& id)
{
    if (QWidget* rowWidget = m_rows.value(id)) {
        m_list->adjustSize();
        m_scroll->ensureWidgetVisible(rowWidget, 0, 0);
    }
}

void ConsolePane::scrollToBottom()
{
    m_list->adjustSize();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    // After the new rows are laid out, the range has grown.
    QTimer::singleShot(0, this, [bar = QPointer<QScrollBar>(bar)] {
        if (bar)
            bar->setValue(bar->maximum());
    });
}

} // namespace tavik
