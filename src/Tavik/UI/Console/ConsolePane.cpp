#include "Tavik/UI/Console/ConsolePane.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Console/ConsoleListModel.h"
#include "Tavik/UI/Console/ConsoleRowDelegate.h"
#include "Tavik/UI/Console/LargeMonospacedText.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Widgets/PaneKeyboard.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/TreeKey.h"
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"
#include "Tavik/UI/Window/PaneClickWatcher.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

QString colourStyle(const QColor& colour)
{
    // HexArgb carries the alpha value, so a translucent colour stays translucent in the style
    // sheet.
    return QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb));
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
    // The dialog sits behind a function so that it can be replaced. No value means that the user
    // cancelled, and save() then writes nothing.
    chooseSaveFile = [this](const QString& suggested) -> std::optional<QString> {
        QFileDialog dialog(window(), QString(), suggested);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(localized("텍스트 (*.txt)"));
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_emptyNote = new PlainLabel(QString(), this);
    m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
    m_emptyNote->setMargin(10);
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_emptyNote);
    // The model is tied to one list for its whole life, so the choice of tab has to be settled
    // before this point.
    m_model = new ConsoleListModel(
        m_console, m_tab == Tab::commands ? ConsoleListModel::List::commands : ConsoleListModel::List::scraps,
        this);
    m_delegate = new ConsoleRowDelegate(*this, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("consoleList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list takes no focus and makes no selection of its own: m_keys delivers the keys,
    // eventFilter() the clicks, and the selected ids are kept in the pane.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(false);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->viewport()->setAutoFillBackground(true);
    m_list->viewport()->setBackgroundRole(QPalette::Base);
    m_list->viewport()->installEventFilter(this);
    // Scrolling brings opened rows on and off the screen, and their widgets have to follow.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ConsolePane::syncVisibleViews);
    column->addWidget(m_list, 1);
    // Growth is gathered for 250 ms. Later chunks do not restart a running timer, so a steady
    // stream of output still shows about four times a second and is not put off until it ends.
    m_openRefresh = new QTimer(this);
    m_openRefresh->setSingleShot(true);
    m_openRefresh->setInterval(250);
    connect(m_openRefresh, &QTimer::timeout, this, [this] {
        // The id is taken out before the views are synchronised, so growth reported from then on
        // is noted for the next round.
        if (const auto grown = std::exchange(m_grownID, std::nullopt))
            syncOpenViews(grown);
    });
    connect(m_model, &ConsoleListModel::countChanged, this, &ConsolePane::countChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { refreshNote(); });
    // An opened view goes with its row, so the maps that still name it are brought into line here.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
        refreshNote();
        syncOpenViews();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& topLeft) {
        // The newest entry's output grew: its opened view follows, but not on every chunk.
        const QUuid id = m_model->idAt(topLeft.row());
        // Output that grows in a closed row changes no view, so the timer is left alone.
        if (!m_laidOutOpen.contains(id))
            return;
        m_grownID = id;
        if (!m_openRefresh->isActive())
            m_openRefresh->start();
    });

    m_keys = new TreeKeyCatcher(this);
    new PaneKeyboard(this, *m_session, m_paneID);
    m_keys->onKey = [this](const TreeKey& key) { handle(key); };
    new PaneClickWatcher(this, [this] { focusPane(); });

    // The empty note is worded differently with and without a connection.
    connect(m_session.get(), &Session::stateChanged, this, &ConsolePane::refreshNote);
    connect(m_session.get(), &Session::focusChanged, this, &ConsolePane::refreshKeys);
    connect(&m_state, &AppState::isPaletteVisibleChanged, this, &ConsolePane::refreshKeys);
    // refreshKeys() asks the state for its active sheet, so it runs again on each of these
    // signals. A sheet whose signal is absent from this list would open without the pane giving up
    // its keys.
    for (auto signal :
         {&AppState::pendingPasteChanged, &AppState::pendingDeleteChanged, &AppState::pendingTransferChanged,
          &AppState::pendingBatchTransferChanged, &AppState::pendingManifestChanged,
          &AppState::pendingHostKeyQuestionChanged, &AppState::pendingInteractiveChanged,
          &AppState::manifestSuggestionChanged, &AppState::remoteSearchSessionChanged,
          &AppState::inspectorTargetChanged, &AppState::keyInstallSiteIDChanged,
          &AppState::pendingNewFolderChanged, &AppState::pendingRenameChanged})
        connect(&m_state, signal, this, &ConsolePane::refreshKeys);
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        // Every opened view is made again at the new size, and every row measured again.
        for (auto it = m_openViews.begin(); it != m_openViews.end(); ++it)
            if (const QModelIndex index = indexOf(it.key()); index.isValid())
                m_list->setIndexWidget(index, nullptr);
        // With m_openViews and m_laidOutOpen both empty, syncOpenViews() finds that the set of
        // open rows changed, if there are any, and lays the list out again. That is what makes the
        // new text size reach the row heights.
        m_openViews.clear();
        m_laidOutOpen.clear();
        refresh();
    });
    // The count is recorded before the first refresh(), so rows that were there from the start do
    // not count as new and cause no scroll to the bottom. The scraps tab does not use it, because
    // countChanged() returns early there.
    m_shownCount = m_tab == Tab::commands ? m_model->rowCount() : -1;
    refresh();
    refreshKeys();
}

ConsolePane::~ConsolePane() = default;

// --- texts and files -------------------------------------------------------------------------

qsizetype ConsolePane::characterCount(const QString& text)
{
    // Counts grapheme clusters, not code units: an "e" followed by a combining accent is two code
    // units but counts as 1. An empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// Gives the first n grapheme clusters without cutting one in two; a text that holds fewer comes
// back whole.
QString ConsolePane::characterPrefix(const QString& text, qsizetype n)
{
    if (n <= 0)
        return {};
    // A finder segments all the text it is given: it is given a window a little longer than asked
    // for. A boundary inside the window is the text's own (it depends only on the characters round
    // it); only the window's end may not be one, and then the window grows.
    for (qsizetype window = std::min(text.size(), 2 * n + 64);; window = std::min(text.size(), 2 * window)) {
        // For n = 4,000 and a text of 100,000 code units the first window is 8,064. If that holds
        // too few clusters it doubles to 16,128, and so on until it covers the text, so the cost
        // follows n and not the size of the text.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        qsizetype count = 0;
        qsizetype position = 0;
        while (count < n) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0)
                break;
            position = next;
            ++count;
        }
        // The window now covers the text, so its end is a true boundary. This is also what
        // guarantees that the loop ends.
        if (window == text.size())
            return count < n ? text : text.left(position);
        if (count == n && position < window)
            return text.left(position);
    }
}

bool ConsolePane::isLong(const QString& text)
{
    // Cheap first: a text of at most 4,000 code units cannot hold more characters.
    if (text.size() <= longTextThreshold)
        return false;
    // The prefix is the whole text exactly when the text has no more characters than the
    // threshold. 2,500 emoji of two code units each make 5,000 code units, which passes the check
    // above, but only 2,500 characters, so the text is not long.
    return characterPrefix(text, longTextThreshold).size() < text.size();
}

ConsolePane::ScrapHead ConsolePane::scrapHead(const QString& text)
{
    ScrapHead result;
    result.head = characterPrefix(text, scrapHeadLength);
    // The line feed is looked for in the head alone, so a huge scrap costs no more than a small
    // one.
    const qsizetype feed = result.head.indexOf(QLatin1Char('\n'));
    result.firstLine = feed < 0 ? result.head : result.head.left(feed);
    // A carriage return before the line feed belongs to the line feed.
    const bool headIsFull = characterCount(result.head) == scrapHeadLength;
    if (feed > 0 && result.firstLine.endsWith(QLatin1Char('\r')))
        result.firstLine.chop(1);
    // There may be more to show when the head was filled to its limit or has a second line. This
    // looks at the head only, so a single line of exactly scrapHeadLength characters counts as
    // expandable as well.
    result.canExpand = headIsFull || feed >= 0;
    return result;
}

QString ConsolePane::rowTime(const QDateTime& date)
{
    return ConsoleListModel::rowTime(date);
}

QString ConsolePane::fileDate(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // rowTime() converts to local time once more, which leaves a time that is already local
    // unchanged.
    return locale.toString(local.date(), QStringLiteral("yyyy MMM d")) + QLatin1Char(' ') + rowTime(local);
}

QString ConsolePane::commandHistoryFile(const QVector<ConsoleEntry>& entries)
{
    QStringList records;
    for (const ConsoleEntry& entry : entries) {
        // The hidden mark alone decides on the placeholder here. The output of a hidden entry is
        // still written to the file.
        const QString command = entry.isHidden ? localized("(입력 숨김)") : entry.command;
        records.append(QLatin1Char('[') + fileDate(entry.sentAt) + QStringLiteral("] $ ") + command +
                       QLatin1Char('\n') + entry.output);
    }
    // One line feed joins the records, so an output that itself ends in a line feed is followed by
    // an empty line, and one that does not is followed directly by the next record.
    return records.join(QLatin1Char('\n'));
}

QString ConsolePane::scrapsFile(const QVector<ConsoleScrap>& scraps)
{
    QStringList records;
    for (const ConsoleScrap& scrap : scraps)
        records.append(QLatin1Char('[') + fileDate(scrap.takenAt) + QStringLiteral("]\n") + scrap.text +
                       QLatin1Char('\n'));
    // Every record ends in its own line feed and the join adds another, which leaves one empty
    // line between two scraps.
    return records.join(QLatin1Char('\n'));
}

QString ConsolePane::suggestedName(const QString& siteName, Saved what)
{
    // A site name is no path: a slash or a NUL in it would pre-fill another folder or cut the name.
    QString name = siteName;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    switch (what) {
    case Saved::history:
        return name + QStringLiteral("-명령기록.txt");
    case Saved::scraps:
        return name + QStringLiteral("-스크랩.txt");
    case Saved::excerpt:
        return name + QStringLiteral("-발췌.txt");
    }
    return {};
}

void ConsolePane::save(const QString& text, const QString& suggested)
{
    // Without a way to ask for a path there is nowhere to write, so the call does nothing.
    if (!chooseSaveFile)
        return;
    const auto path = chooseSaveFile(suggested);
    if (!path || path->isEmpty())
        return;
    QSaveFile file(*path);
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes to a temporary file and commit() puts it in place of the target, so a
    // failure at any step leaves an existing file as it was. The steps run in this order and stop
    // at the first that fails, whose reason errorString() then gives.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // A full disk or a folder that takes no files: the user hears of it, with the reason.
        m_state.showBanner(localized("파일을 저장하지 못했다: ") + *path + QStringLiteral(" — ") +
                           file.errorString());
    }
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
    // The result is a copy, so callers can go on using it while their action changes the
    // recorder's list.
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
    // remove() tells whether the id was in the set: if it was, the row is now closed; if not, it
    // is opened here. An entry without output never gets this far.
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

// Reached from the menu and from the activate key. The menu disables its action when there is
// nothing to send, but the key has no such state, and the connection may drop while a menu is
// open, so the conditions are checked here as well.
void ConsolePane::resend(const ConsoleEntry& e)
{
    // A line that was never read back has nothing to send; a bare carriage return would run
    // whatever stands at the live prompt.
    if (e.isHidden || e.command.isEmpty() || !m_session->state().isConnected())
        return;
    m_session->terminal()->write(m_console->resendBytes(e.command), false);
    m_session->setFocus(PaneID::terminal);
}

void ConsolePane::sendScrap(const ConsoleScrap& s)
{
    // A scrap is pasted text: the same guard stands before the shell.
    m_state.paste(s.text, m_session);
}

void ConsolePane::clickEntry(const QUuid& id, bool isDouble)
{
    // The comparison has to come before the assignment. Scrolling depends on it, so that a second
    // click on the selected row does not shift the list under the mouse.
    const bool changed = m_selectedEntryID != id;
    m_selectedEntryID = id;
    focusPane();
    if (isDouble) {
        if (const auto e = entry(id))
            toggle(*e);
    }
    // Runs before the scroll, so that the list is scrolled with a row just opened or closed
    // already taken into account.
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
    // The ids come from the recorder and not from the rows, which may lag behind by a frame.
    // select() calls refresh(), which brings the rows up to date before anything scrolls.
    QList<QUuid> ids;
    if (commands) {
        for (const ConsoleEntry& e : m_console->entries())
            ids.append(e.id);
    } else {
        for (const ConsoleScrap& s : m_console->scraps())
            ids.append(s.id);
    }
    const int n = int(ids.size());
    // This return also protects select(): clamp() needs an upper bound that is not below the lower
    // one, and with no ids n - 1 would be -1.
    if (n == 0)
        return;
    // Both names refer to the current tab's own members, so the cases below change the right
    // selection and the right set of open rows.
    std::optional<QUuid>& selected = commands ? m_selectedEntryID : m_selectedScrapID;
    QSet<QUuid>& open = commands ? m_expanded : m_expandedScraps;
    // Stays empty when nothing is selected or when the selected record has left the recorder. Up
    // then starts from the last row and down from the first.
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
        // Without a selection the step is counted from just outside the list: with 30 entries and
        // a step of 10, page up lands on row 20 and page down on row 9. Scraps do not answer to
        // the page keys.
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
            // Unlike toggle(), this also accepts an entry that has no output yet; openText()
            // treats it as closed for as long as its output is empty.
            open.insert(*selected);
            refresh();
        }
        break;
    case Kind::expandDeep:
        // The set is replaced and not added to, which also drops the ids of records that are gone.
        open = QSet<QUuid>(ids.begin(), ids.end());
        refresh();
        break;
    case Kind::activate:
        if (commands) {
            // The record is looked up again, because the selection may outlive it; nothing is sent
            // for one that is gone.
            if (selected)
                if (const auto e = entry(*selected))
                    resend(*e);
        } else if (selected) {
            if (const auto s = scrap(*selected))
                sendScrap(*s);
        }
        break;
    case Kind::character:
        break;
    }
}

// --- menus ------------------------------------------------------------------------------------

QMenu* ConsolePane::paneMenu(QWidget* parent)
{
    // Which actions are enabled is decided while the menu is built, so a new menu is made for
    // every request. Both places that show it set it to delete itself on closing.
    auto* menu = new QMenu(parent);
    if (m_tab == Tab::commands) {
        const bool empty = m_console->entries().isEmpty();
        menu->addAction(localized("전부 펼치기"), this, [this] {
            // Clearing first gets rid of ids whose entries have left the recorder.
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
    // The actions hold a copy of the entry, as the record may change or go while the menu is open.
    // Copying the output therefore gives the output as it was when the menu was made; removal
    // needs the id alone.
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
    // Whether a context menu shows shortcuts is otherwise left to the platform.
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
    menu->addAction(localized("터미널에 보내기"), this, [this, s] { sendScrap(s); })
        ->setEnabled(m_session->state().isConnected());
    // A scrap that scrapHead() finds complete in its single line has nothing to open, so the
    // action is disabled for it.
    menu->addAction(m_expandedScraps.contains(s.id) ? localized("접기") : localized("펼치기"), this,
                    [this, s] { toggleScrap(s); })
        ->setEnabled(scrapHead(s.text).canExpand);
    menu->addSeparator();
    menu->addAction(localized("이 항목 지우기"), this, [this, id = s.id] { m_console->removeScrap(id); });
    menu->addAction(localized("전체 지우기"), this, [this] { m_console->clearScraps(); });
    return menu;
}

// Serves the parts of the pane outside the list's viewport, such as the empty note; requests on
// the viewport end in eventFilter().
void ConsolePane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = paneMenu(this);
    // popup() returns at once, so the menu cannot be deleted here and has to do it itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- drawing ----------------------------------------------------------------------------------

QWidget* ConsolePane::expandedText(const QString& text, int leading, QWidget* parent)
{
    return expandedText(
        text, [text] { return text; }, leading, parent);
}

// text is what is drawn, while whole is asked again when a link is clicked, so the two may differ
// by then.
QWidget* ConsolePane::expandedText(const QString& text, std::function<QString()> whole, int leading,
                                   QWidget* parent)
{
    if (!isLong(text))
        return textDisplay(text, false, false, std::move(whole), leading, parent);
    const QString shown = characterPrefix(text, m_displayCap);
    // A text above the long-text threshold but within m_displayCap gets the long view with all of
    // its characters and no note. The note appears when the cap really cut something off.
    return textDisplay(shown, true, shown.size() < text.size(), std::move(whole), leading, parent);
}

QWidget* ConsolePane::textDisplay(const QString& shown, bool isLongText, bool noted,
                                  std::function<QString()> whole, int leading, QWidget* parent)
{
    const Typography& type = Typography::shared();
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(leading, 0, 0, 0);
    column->setSpacing(3);
    if (!isLongText) {
        auto* label = new PlainLabel(shown, box);
        // The name is used as a key: showIn() and heightOfShort() find the label by it.
        label->setObjectName(QStringLiteral("shortText"));
        label->setFont(type.font(11, true));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(colourStyle(PlatformColors::secondary()));
        column->addWidget(label);
        return box;
    }
    column->addWidget(new LargeMonospacedText(shown, type.fontSize(11), box));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    if (noted) {
        auto* note = new PlainLabel(localized("… 너무 커서 앞부분만 보입니다."), box);
        // showIn() looks for this name to learn whether the view was built with a note.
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
    // The links take the whole text as it is when clicked (an open output may have grown).
    link(localized("전체 복사"), [whole] { copy(whole()); })->setObjectName(QStringLiteral("copyAll"));
    link(localized("파일로 저장…"), [this, whole] {
        save(whole(), suggestedName(m_session->site().name, Saved::excerpt));
    })->setObjectName(QStringLiteral("saveExcerpt"));
    row->addStretch(1);
    column->addLayout(row);
    return box;
}

bool ConsolePane::showIn(QWidget* view, const QString& text)
{
    // The same kind of display as before: the label or the long view takes the new text, and the
    // long view keeps its selection and scroll position when what it shows did not change.
    auto* label = view->findChild<QLabel*>(QStringLiteral("shortText"));
    auto* large = view->findChild<LargeMonospacedText*>();
    // A result of false tells the caller that this view cannot show the text and has to be
    // replaced: the text has crossed the long-text threshold, or the need for the truncation note
    // has changed.
    if (!isLong(text)) {
        if (!label)
            return false;
        if (label->text() != text)
            label->setText(text);
        return true;
    }
    if (!large)
        return false;
    const QString shown = characterPrefix(text, m_displayCap);
    const bool noted = view->findChild<QLabel*>(QStringLiteral("truncationNote")) != nullptr;
    if (noted != (shown.size() < text.size()))
        return false;
    // Growth beyond the cap leaves the visible prefix the same, so an output that keeps growing
    // does not disturb what is being read.
    large->apply(shown, Typography::shared().fontSize(11));
    return true;
}

QModelIndex ConsolePane::indexOf(const QUuid& id) const
{
    const int row = m_model->rowOf(id);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

QWidget* ConsolePane::openView(const QUuid& id) const
{
    return m_openViews.value(id);
}

QWidget* ConsolePane::makeOpenView(const QUuid& id)
{
    if (m_tab == Tab::commands) {
        const auto e = entry(id);
        if (!e)
            return nullptr;
        // Used by the links when the entry or the pane is gone at the time of the click: they then
        // give the output as it was when the view was made.
        const QString kept = e->output;
        // The indent of 24 here, and of 16 for scraps below, has to agree with openViewHeight()
        // and unwrappedLines(), or rows are laid out with a height that does not fit their view.
        return holdOutput(expandedText(
            e->output,
            [weak = QPointer<ConsolePane>(this), id, kept] {
                const auto now = weak ? weak->entry(id) : std::nullopt;
                return now ? now->output : kept;
            },
            24, nullptr));
    }
    const auto s = scrap(id);
    return s ? expandedText(s->text, 16, nullptr) : nullptr;
}

QWidget* ConsolePane::holdOutput(QWidget* text)
{
    auto* holder = new QWidget;
    holder->setAutoFillBackground(true);
    QPalette fill = holder->palette();
    fill.setColor(QPalette::Window, PlatformColors::withOpacity(PlatformColors::windowBackground(), 0.5));
    holder->setPalette(fill);
    auto* inner = new QVBoxLayout(holder);
    // unwrappedLines() takes off the 8 on the right as well, so the two have to be changed
    // together.
    inner->setContentsMargins(0, 4, 8, 4);
    inner->addWidget(text);
    return holder;
}

int ConsolePane::heightOf(QWidget* view, int width)
{
    // A wrapped label grows taller as it gets narrower, so the height for this width is asked for
    // first; the size hint serves a view whose height does not depend on its width.
    const int h = view->hasHeightForWidth() ? view->heightForWidth(width) : -1;
    return h > 0 ? h : view->sizeHint().height();
}

int ConsolePane::heightOfShort(const QString& text, int width) const
{
    // m_shortStandIn has to exist when this is called; openViewHeight() makes it first. It is
    // built by the same code as a short view on screen, so its layout gives the same height.
    QLabel* label = m_shortStandIn->findChild<QLabel*>(QStringLiteral("shortText"));
    label->setText(text);
    // The layouts keep the height they found for a width: they are told the text changed.
    for (QWidget* widget = label; widget; widget = widget->parentWidget()) {
        widget->updateGeometry();
        if (widget->layout())
            widget->layout()->invalidate();
    }
    return heightOf(m_shortStandIn.get(), width);
}

// Returns the number of lines if none of them would wrap, or 0 if that cannot be told cheaply and
// the label has to be laid out. An empty text counts as 1 line.
int ConsolePane::unwrappedLines(const QString& text, int width) const
{
    // The short display's label has the row's width less the margins round it; a line that fits
    // in it with room to spare is not wrapped. Tabs and other controls are left to the label.
    if (text.size() > longTextThreshold)
        return 0;
    const int leading = m_tab == Tab::commands ? 24 : 16;
    // For a command row 400 wide this is 400 - 24 - 8 - 4 = 364, and for a scrap row 400 - 16 - 4
    // = 380. The last 4 are the room to spare.
    const int room = width - leading - (m_tab == Tab::commands ? 8 : 0) - 4;
    const QFontMetricsF metrics(Typography::shared().font(11, true));
    int lines = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        for (const QChar c : line)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return 0;
        if (metrics.horizontalAdvance(line.toString()) > room)
            return 0;
        ++lines;
    }
    return lines;
}

const QString* ConsolePane::openText(int row) const
{
    // This is the single test of whether a row is open, shared by measuring and synchronising. The
    // pointer leads into the recorder's list and is meant for immediate use.
    const QUuid id = m_model->idAt(row);
    if (m_tab == Tab::commands) {
        const ConsoleEntry* e = m_model->entryAt(row);
        return e && m_expanded.contains(id) && !e->output.isEmpty() ? &e->output : nullptr;
    }
    const ConsoleScrap* s = m_model->scrapAt(row);
    return s && m_expandedScraps.contains(id) ? &s->text : nullptr;
}

int ConsolePane::openViewHeight(int row, int width) const
{
    const QString* text = openText(row);
    if (!text)
        return 0;
    const QUuid id = m_model->idAt(row);
    // A view that exists knows its own height, so the measurements below serve rows without a
    // widget.
    if (QWidget* view = m_openViews.value(id))
        return heightOf(view, width);
    const double scale = Typography::shared().scale();
    // The subscript creates an empty record when there is none, and every path below fills it
    // before returning.
    Measured& measured = m_measured[id];
    // Length, width and scale stand for the whole measurement: growing output changes its length,
    // so the text itself need not be compared.
    if (measured.textSize == text->size() && measured.width == width && measured.scale == scale)
        return measured.height;
    auto* self = const_cast<ConsolePane*>(this);
    const int leading = m_tab == Tab::commands ? 24 : 16;
    const auto standIn = [&](bool isLongText, bool noted) {
        QWidget* display = self->textDisplay(
            QString(), isLongText, noted, [] { return QString(); }, leading, nullptr);
        return std::unique_ptr<QWidget>(m_tab == Tab::commands ? holdOutput(display) : display);
    };
    if (m_standInScale != scale) {
        m_heightByLines.clear();
        m_shortStandIn.reset();
        m_longStandIn[0].reset();
        m_longStandIn[1].reset();
        m_standInScale = scale;
    }
    QWidget* model = nullptr;
    if (const int lines = unwrappedLines(*text, width); lines > 0) {
        // Lines that all fit: the height depends on their number only, measured once for each.
        auto& byLines = m_heightByLines[{width, scale}];
        if (!byLines.contains(lines)) {
            if (!m_shortStandIn)
                m_shortStandIn = standIn(false, false);
            // Any text with the right number of short lines will do: for 3 lines it is "x\nx\nx".
            byLines.insert(
                lines, heightOfShort(QStringLiteral("x\n").repeated(lines - 1) + QLatin1Char('x'), width));
        }
        measured = Measured{text->size(), width, scale, byLines.value(lines)};
        return measured.height;
    }
    if (!isLong(*text)) {
        if (!m_shortStandIn)
            m_shortStandIn = standIn(false, false);
        measured = Measured{text->size(), width, scale, heightOfShort(*text, width)};
        return measured.height;
    } else {
        // No text of at most displayCap code units holds more characters.
        const bool noted =
            text->size() > m_displayCap && characterPrefix(*text, m_displayCap).size() < text->size();
        // Slot 0 holds the long view without the truncation note and slot 1 the one with it. Both
        // stay empty, so this relies on a long view being equally tall whatever it shows;
        // syncVisibleViews() lays the rows out again if a real view turns out different.
        if (!m_longStandIn[noted])
            m_longStandIn[noted] = standIn(true, noted);
        model = m_longStandIn[noted].get();
    }
    measured = Measured{text->size(), width, scale, heightOf(model, width)};
    return measured.height;
}

void ConsolePane::syncOpenViews(const std::optional<QUuid>& changedID)
{
    // Opened rows are measured, not built: only those on screen get widgets (syncVisibleViews), so
    // opening every entry costs what the screen shows.
    QSet<QUuid> open;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (openText(row))
            open.insert(m_model->idAt(row));
    // Collects the reasons for a new layout, which is costly for a long list: a different set of
    // open rows, a dropped view, or an open text that grew.
    bool changed = open != m_laidOutOpen;
    for (auto it = m_openViews.begin(); it != m_openViews.end();) {
        const QModelIndex index = indexOf(it.key());
        if (it.value() && open.contains(it.key()) && index.isValid()) {
            ++it;
            continue;
        }
        // Closed, or its row went (its view goes with the row).
        if (it.value() && index.isValid())
            m_list->setIndexWidget(index, nullptr);
        it = m_openViews.erase(it);
        changed = true;
    }
    if (changedID && open.contains(*changedID)) {
        changed = true;
        const int row = m_model->rowOf(*changedID);
        // openText() cannot be null here, because the id was found in the set of open rows that
        // was built from it just above.
        if (QWidget* view = m_openViews.value(*changedID); view && !showIn(view, *openText(row))) {
            // Short became long: made again.
            m_list->setIndexWidget(m_model->index(row), nullptr);
            // Once the old view is forgotten, syncVisibleViews() at the end builds the right kind
            // if the row is on screen.
            m_openViews.remove(*changedID);
        }
    }
    // Heights are kept for open rows only, so the cache does not collect records that are closed
    // or gone.
    for (auto it = m_measured.begin(); it != m_measured.end();)
        it = open.contains(it.key()) ? std::next(it) : m_measured.erase(it);
    // Has to be set before the layout: laying out can move the scroll bar, and that calls
    // syncVisibleViews(), which reads this set.
    m_laidOutOpen = open;
    if (changed)
        m_list->doItemsLayout();
    syncVisibleViews();
}

void ConsolePane::syncVisibleViews()
{
    // This runs at every step of the scroll bar, so the usual case of no open rows leaves at once.
    if (m_laidOutOpen.isEmpty() && m_openViews.isEmpty())
        return;
    const QRect screen = m_list->viewport()->rect();
    bool mismatch = false;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QUuid id = m_model->idAt(row);
        if (!m_laidOutOpen.contains(id))
            continue;
        const QModelIndex index = m_model->index(row);
        const QRect rect = m_list->visualRect(index);
        QWidget* view = m_openViews.value(id);
        const bool onScreen = rect.intersects(screen);
        if (onScreen && !view) {
            // Taken while the row has no widget, so it rests on the measured height. The same
            // question after setIndexWidget() is answered with the real view there, and a
            // difference shows that the measurement was off.
            const int expected = m_delegate->openViewRect(rect, index).height();
            view = makeOpenView(id);
            if (!view)
                continue;
            m_list->setIndexWidget(index, view);
            m_openViews.insert(id, view);
            mismatch = mismatch || m_delegate->openViewRect(rect, index).height() != expected;
        } else if (!onScreen && view) {
            // The view is given up and not hidden, so the number of widgets stays in step with
            // what the screen shows; a new one is made when the row comes back.
            m_list->setIndexWidget(index, nullptr);
            m_openViews.remove(id);
        }
    }
    // Left until the loop is over, because a layout inside it would move rows that are still to be
    // compared with the screen.
    if (mismatch)
        m_list->doItemsLayout();
}

void ConsolePane::refreshNote()
{
    const Typography& type = Typography::shared();
    const bool empty = m_model->rowCount() == 0;
    if (m_tab == Tab::commands)
        m_emptyNote->setText(m_session->state().isConnected()
                                 ? localized("터미널에서 명령을 보내면 여기에 쌓입니다")
                                 : localized("접속을 기다리는 중"));
    else
        m_emptyNote->setText(
            localized("터미널에서 글자를 골라 %1 — 여기에 붙어 있습니다")
                .arg(KeyCatcher::sequence(KeyCatcher::Chord::scrap).toString(QKeySequence::NativeText)));
    m_emptyNote->setFont(type.font(11));
    m_emptyNote->setStyleSheet(colourStyle(PlatformColors::tertiary()));
    // The note and the list take turns: exactly one of them is visible, depending on whether there
    // are rows.
    m_emptyNote->setVisible(empty);
    m_list->setVisible(!empty);
}

void ConsolePane::refresh()
{
    // The rows have to be current first, since the note and the open views are both worked out
    // from the model. The repaint at the end covers changes that move nothing, such as a new
    // selection.
    m_model->update();
    refreshNote();
    syncOpenViews();
    m_list->viewport()->update();
}

void ConsolePane::countChanged(int count)
{
    // A change in the number of entries brings the last one to the bottom edge (not on first show).
    if (m_tab != Tab::commands)
        return;
    const bool changed = m_shownCount >= 0 && count != m_shownCount;
    m_shownCount = count;
    // Clearing the list also changes the count, but leaves nothing to scroll to.
    if (changed && count > 0)
        scrollToBottom();
}

bool ConsolePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        // Once the list has laid its rows out for the new size.
        QTimer::singleShot(0, this, &ConsolePane::syncVisibleViews);
        // Returning false lets the list handle the resize itself; the delayed call then works with
        // the new row positions.
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A double click arrives as press, release, double click, release. The first release has
        // already acted as a single click, and this flag makes the second one act as the double
        // click.
        if (mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonDblClick)
            m_pressedDouble = true;
        // Presses are kept from the list view, so that it starts nothing of its own; the pane acts
        // on the release.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        // Reading the flag also clears it, so the next click starts as a single one.
        const bool isDouble = std::exchange(m_pressedDouble, false);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid())
            return true;
        const QRect row = m_list->visualRect(index);
        const QUuid id = m_model->idAt(index.row());
        // The chevron is tested before the head line and ends the event, so a click on it never
        // reaches the selection code below.
        if (m_delegate->chevronRect(row).contains(at)) {
            // The chevron opens and closes, and selects nothing.
            if (m_tab == Tab::commands) {
                if (const auto e = entry(id))
                    toggle(*e);
            } else if (const auto s = scrap(id)) {
                toggleScrap(*s);
            }
            return true;
        }
        // A command row answers on its head line; a scrap row on all of it.
        if (m_tab == Tab::commands && !m_delegate->headRect(row).contains(at))
            return true;
        if (m_tab == Tab::commands)
            clickEntry(id, isDouble);
        else
            clickScrap(id, isDouble);
        return true;
    }
    case QEvent::ContextMenu: {
        auto* request = static_cast<QContextMenuEvent*>(event);
        const QModelIndex index = m_list->indexAt(request->pos());
        QMenu* menu = nullptr;
        if (index.isValid()) {
            const QUuid id = m_model->idAt(index.row());
            if (m_tab == Tab::commands) {
                // If the record left the recorder while its row was still shown, the request falls
                // back to the menu for the whole pane.
                const auto e = entry(id);
                menu = e ? entryMenu(*e, this) : paneMenu(this);
            } else {
                const auto s = scrap(id);
                menu = s ? scrapMenu(*s, this) : paneMenu(this);
            }
        } else {
            menu = paneMenu(this);
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(request->globalPos());
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ConsolePane::refreshKeys()
{
    // The pane takes keys while it has the session's focus and neither the palette nor a sheet is
    // up; otherwise keys meant for those would move the selection here.
    m_keys->setActive(m_session->focus() == m_paneID && !m_state.isPaletteVisible() &&
                      !m_state.activeSheet());
}

void ConsolePane::scrollToEntry(const QUuid& id)
{
    // An entry that was just recorded may not have a row yet, so the rows are brought up to date
    // before the id is looked up. An id without a row causes no scroll.
    m_model->update();
    if (const QModelIndex index = indexOf(id); index.isValid())
        m_list->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void ConsolePane::scrollToBottom()
{
    // Scrolls as far as the present range allows; the delayed call finishes the way. The pane may
    // be destroyed in between, hence the guarded pointer to the list.
    m_list->scrollToBottom();
    // After the new rows are laid out, the range has grown.
    QTimer::singleShot(0, this, [list = QPointer<QListView>(m_list)] {
        if (list)
            list->scrollToBottom();
    });
}

} // namespace tavik
