// The console pane: its lists, menus, keys, long texts and the files it saves.
#include "UI/MainWindowFixture.h"

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/UI/Console/ConsoleListModel.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Console/LargeMonospacedText.h"
#include "Tavik/UI/Widgets/PaneKeyboard.h"
#include "Tavik/UI/Widgets/TreeKey.h"
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// One fixed day, 6 May 2026, in local time, so the texts and orders checked below depend on the
// given hour and not on the clock of the machine that runs the tests.
QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 5, 6), QTime(hour, minute, second), Qt::LocalTime);
}

TEST(ConsoleTexts, LongTextsCountUserPerceivedCharacters)
{
    // The limit itself is still short: 4,000 characters pass as short and the 4,001st makes the
    // text long.
    EXPECT_FALSE(ConsolePane::isLong(QString(4000, QLatin1Char('x'))));
    EXPECT_TRUE(ConsolePane::isLong(QString(4001, QLatin1Char('x'))));
    // 4,000 characters, each an e with a combining accent: 8,000 code units, still short.
    QString combined;
    for (int i = 0; i < 4000; ++i)
        combined += QStringLiteral("e\u0301");
    EXPECT_FALSE(ConsolePane::isLong(combined));
    // One Hangul syllable on top of the 4,000 accented letters makes 4,001 characters. The verdict
    // changes by one character although the text already had twice that many code units.
    EXPECT_TRUE(ConsolePane::isLong(combined + QStringLiteral("한")));
    EXPECT_EQ(ConsolePane::characterCount(combined), 4000);
    // A carriage return and its line feed count as one character, so a prefix of 2 is three code
    // units here. Cutting by code units would give "a\r" and tear the line ending apart.
    EXPECT_EQ(ConsolePane::characterPrefix(QStringLiteral("a\r\nb"), 2), QStringLiteral("a\r\n"));
}

// A scrap's row shows its first line, cut at 200 characters, and says whether there is more to
// open. The cases sit on both sides of that limit and on both kinds of line ending.
TEST(ConsoleTexts, ScrapHeads)
{
    struct Case {
        QString text;
        QString firstLine;
        bool canExpand;
    };
    // The limit is inclusive: 199 characters cannot be expanded, but 200 can, although the first
    // line already holds all of them. A line break makes even a short scrap expandable, and a
    // carriage return before the line feed is not left at the end of the first line.
    const Case cases[] = {
        {QString(199, QLatin1Char('a')), QString(199, QLatin1Char('a')), false},
        {QString(200, QLatin1Char('a')), QString(200, QLatin1Char('a')), true},
        {QString(500, QLatin1Char('a')), QString(200, QLatin1Char('a')), true},
        {QStringLiteral("first\nsecond"), QStringLiteral("first"), true},
        {QStringLiteral("first\r\nsecond"), QStringLiteral("first"), true},
        {QStringLiteral("one line"), QStringLiteral("one line"), false},
    };
    for (const Case& c : cases) {
        const auto head = ConsolePane::scrapHead(c.text);
        EXPECT_EQ(head.firstLine, c.firstLine) << c.text.left(20).toStdString();
        EXPECT_EQ(head.canExpand, c.canExpand) << c.text.left(20).toStdString();
    }
}

TEST(ConsoleTexts, FilesAndSuggestedNames)
{
    // The fields are filled by position: id, command, hidden, recalled, time, output. The two
    // flags stand side by side, so swapping them would compile and quietly test another kind of
    // entry.
    ConsoleEntry hidden{QUuid::createUuid(), QString(), true, false, at(9, 1, 2), QString()};
    ConsoleEntry shown{QUuid::createUuid(), QStringLiteral("ls -l"), false, false,
                       at(9, 3, 4),         QStringLiteral("a\nb")};
    ConsoleEntry recalled{QUuid::createUuid(), QStringLiteral("git pull"), false, true,
                          at(9, 5, 6),         QStringLiteral("done\n")};
    const QString d1 = ConsolePane::fileDate(hidden.sentAt);
    const QString d2 = ConsolePane::fileDate(shown.sentAt);
    const QString d3 = ConsolePane::fileDate(recalled.sentAt);
    // Each entry is its date and command, then its output. A blank line parts it from the next
    // one, and nothing is added after the last output: "a\nb" ends the file without a line feed,
    // while "done\n" below keeps the one it had.
    EXPECT_EQ(ConsolePane::commandHistoryFile({hidden, shown}), QStringLiteral("[") + d1 +
                                                                    QStringLiteral("] $ (입력 숨김)\n\n[") +
                                                                    d2 + QStringLiteral("] $ ls -l\na\nb"));
    EXPECT_EQ(ConsolePane::commandHistoryFile({recalled}),
              QStringLiteral("[") + d3 + QStringLiteral("] $ git pull\ndone\n"));
    EXPECT_TRUE(ConsolePane::commandHistoryFile({}).isEmpty());
    EXPECT_TRUE(d1.contains(QStringLiteral("2026")));

    ConsoleScrap newer{QUuid::createUuid(), QStringLiteral("A text"), at(10, 0, 0)};
    ConsoleScrap older{QUuid::createUuid(), QStringLiteral("B text"), at(8, 0, 0)};
    // Scraps are written in the order they are passed, here the newer first. Unlike the history,
    // each text gets a line feed of its own, so the file ends with one.
    EXPECT_EQ(ConsolePane::scrapsFile({newer, older}),
              QStringLiteral("[") + ConsolePane::fileDate(newer.takenAt) + QStringLiteral("]\nA text\n\n[") +
                  ConsolePane::fileDate(older.takenAt) + QStringLiteral("]\nB text\n"));

    using Saved = ConsolePane::Saved;
    // Slashes and the null character become underscores one for one, while dots stay:
    // "../etc/web/01" turns into ".._etc_web_01", a single file name. An empty site name leaves
    // the hyphen in front.
    const std::tuple<QString, Saved, QString> names[] = {
        {QStringLiteral("web-01"), Saved::history, QStringLiteral("web-01-명령기록.txt")},
        {QStringLiteral("web-01"), Saved::scraps, QStringLiteral("web-01-스크랩.txt")},
        {QStringLiteral("web-01"), Saved::excerpt, QStringLiteral("web-01-발췌.txt")},
        {QString(), Saved::history, QStringLiteral("-명령기록.txt")},
        // A site name is no path.
        {QStringLiteral("../etc/web/01"), Saved::scraps, QStringLiteral(".._etc_web_01-스크랩.txt")},
        {QStringLiteral("web") + QChar(0) + QStringLiteral("01"), Saved::excerpt,
         QStringLiteral("web_01-발췌.txt")},
    };
    for (const auto& [site, what, name] : names)
        EXPECT_EQ(ConsolePane::suggestedName(site, what), name);
}

// Sets up one connected session, a recorder fed by hand and the fake shell behind the session.
// Tests feed the recorder through run() or directly, build a pane with makePane(), act on it, and
// look at the pane, at the bytes the shell received or at the files saved.
class ConsolePaneTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        session = openSession(QStringLiteral("web-01"));
        // A recorder of the test's own, which cannot read the screen back: a recalled line stays
        // unreadable.
        console = std::make_shared<ConsoleRecorder>([] { return at(12, 0, 0); });
        // The shell is looked up from the open session. A test that opens another session has to
        // fetch the shell again, or sentBy() would go on watching the old one.
        shell = shellOf(session);
    }
    void TearDown() override
    {
        // The pane was built on the state that comes from the base fixture, so it has to go before
        // the base takes that down.
        pane.reset();
        MainWindowFixture::TearDown();
    }
    // Each call replaces the pane of the call before. The new one is built first and the old one
    // is then destroyed, so a reference from an earlier call must not be used afterwards. The
    // session and the recorder carry over, but the selection and the opened rows start empty.
    ConsolePane& makePane(ConsolePane::Tab tab)
    {
        pane =
            std::make_unique<ConsolePane>(*state, session, console, true, tab, PaneID::remoteFiles, 100000);
        show(*pane, QSize(500, 400));
        // Takes the place of the modal save panel, which would block the test. It notes each
        // suggested name and answers with whatever saveTarget holds at that moment, so a test sets
        // the target before it triggers the save.
        pane->chooseSaveFile = [this](const QString& suggested) -> std::optional<QString> {
            suggestions.append(suggested);
            return saveTarget;
        };
        return *pane;
    }
    // Types a command into the recorder and lets its output follow.
    void run(const QString& command, const QByteArray& output = {})
    {
        // The carriage return ends the line as the Return key does; it is what turns the typed
        // text into an entry.
        console->noteInput(command.toUtf8() + '\r', false);
        // A shell echoes the command before it prints, so the echo goes in front of the output.
        // Without output not even the echo is noted, which leaves the entry with an empty output.
        if (!output.isEmpty())
            console->noteOutput(command.toUtf8() + "\r\n" + output);
    }
    // A copy of the ids, oldest entry first. It keeps its positions when entries are removed
    // later, so tests can go on naming rows by their first index.
    QList<QUuid> entryIDs() const
    {
        QList<QUuid> ids;
        for (const auto& e : console->entries())
            ids.append(e.id);
        return ids;
    }
    // Returns only what the action added: the length is taken before and the rest cut off after
    // it. Bytes that would be written later, from the event loop, are not seen.
    QByteArray sentBy(const std::function<void()>& action)
    {
        const qsizetype before = shell->written().size();
        action();
        return shell->written().mid(before);
    }

    std::shared_ptr<Session> session;
    std::shared_ptr<ConsoleRecorder> console;
    std::shared_ptr<FakeTerminalChannel> shell;
    std::unique_ptr<ConsolePane> pane;
    QStringList suggestions;
    // No value stands for a cancelled save panel, which is also the state each test starts in.
    std::optional<QString> saveTarget;
    TempDir files;
};

TEST_F(ConsolePaneTest, EmptyListSaysWhatItWaitsFor)
{
    auto& p = makePane(ConsolePane::Tab::commands);
    ASSERT_TRUE(p.emptyNote());
    EXPECT_EQ(p.emptyNote()->text(), QStringLiteral("터미널에서 명령을 보내면 여기에 쌓입니다"));
    // The same pane must change its note when the state changes, without being built again.
    session->setState(ConnectionState::connecting());
    EXPECT_EQ(p.emptyNote()->text(), QStringLiteral("접속을 기다리는 중"));
    // The session is still connecting here, yet the scrap list shows its own hint: the waiting
    // text belongs to the commands only.
    auto& scraps = makePane(ConsolePane::Tab::scraps);
    ASSERT_TRUE(scraps.emptyNote());
    // The terminal's scrap chord as this platform writes it.
    EXPECT_EQ(scraps.emptyNote()->text(),
              QStringLiteral("터미널에서 글자를 골라 Ctrl+Alt+Shift+P — 여기에 붙어 있습니다"));
}

TEST_F(ConsolePaneTest, RowsShowPlaceholdersForHiddenAndRecalledLines)
{
    run(QStringLiteral("uptime"));
    // The password prompt has to come before the input, because it is what makes the recorder hide
    // the next line.
    console->noteOutput(QByteArray("Password: "));
    console->noteInput(QByteArray("secret\r"), false);
    console->noteOutput(QByteArray("\r\n$ "));
    // Escape [ A is the Up arrow: the shell recalls a line that was not typed through the
    // recorder. All it can note is that something was recalled.
    console->noteInput(QByteArray("\x1b[A\r"), false);
    ASSERT_EQ(console->entries().size(), 3);
    ASSERT_TRUE(console->entries()[1].isHidden);
    ASSERT_TRUE(console->entries()[2].isRecalled);
    auto& p = makePane(ConsolePane::Tab::commands);
    // Looks the row up by the entry's id, so the check does not rest on the model's row numbers.
    const auto shown = [&](int i, int role) { return p.indexOf(console->entries()[i].id).data(role); };
    EXPECT_EQ(shown(0, Qt::DisplayRole).toString(), QStringLiteral("uptime"));
    EXPECT_EQ(shown(1, Qt::DisplayRole).toString(), QStringLiteral("(입력 숨김)"));
    EXPECT_EQ(shown(2, Qt::DisplayRole).toString(), QStringLiteral("(지난 명령)"));
    // The placeholders are drawn in the tertiary style, a command in the primary one.
    EXPECT_FALSE(shown(0, ConsoleListModel::PlaceholderRole).toBool());
    EXPECT_TRUE(shown(1, ConsoleListModel::PlaceholderRole).toBool());
    EXPECT_TRUE(shown(2, ConsoleListModel::PlaceholderRole).toBool());

    // Their menus: resend and copy are off for both; the rest follows the output.
    for (int i : {1, 2}) {
        // The caller owns the menu. Its actions are read by index and separators count too, so a
        // new item in the middle shifts the numbers below: 0 resends, 1 copies the command, 2
        // copies the output, 5 opens it.
        std::unique_ptr<QMenu> menu(p.entryMenu(console->entries()[i]));
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("다시 보내기"));
        EXPECT_FALSE(menu->actions()[0]->isEnabled()) << i;
        EXPECT_FALSE(menu->actions()[1]->isEnabled()) << i;
    }
    // The password prompt was noted after "uptime", yet it does not count as that command's
    // output: copying and opening the output stay off.
    std::unique_ptr<QMenu> menu(p.entryMenu(console->entries()[0]));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[2]->isEnabled()); // no output to copy
    EXPECT_EQ(menu->actions()[5]->text(), QStringLiteral("출력 펼치기"));
    EXPECT_FALSE(menu->actions()[5]->isEnabled());
    // Not connected: resend is off.
    session->setState(ConnectionState::idle());
    // Built anew, because the menu above was made while the session was still connected.
    menu.reset(p.entryMenu(console->entries()[0]));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
}

TEST_F(ConsolePaneTest, ResendWritesTheCommandWithACarriageReturnAndFocusesTheTerminal)
{
    run(QStringLiteral("df -h"));
    auto& p = makePane(ConsolePane::Tab::commands);
    // The focus starts away from the terminal, so the check below proves that resending moved it
    // there.
    session->setFocus(PaneID::remoteFiles);
    EXPECT_EQ(sentBy([&] { p.resend(console->entries()[0]); }), QByteArray("df -h\r"));
    EXPECT_EQ(session->focus(), PaneID::terminal);
    // A recalled line the screen could not give back ("(지난 명령)") has no command: Return on it,
    // or resending it, sends nothing at all, not even a bare carriage return.
    console->noteInput(QByteArray("\x1b[A\r"), false);
    ASSERT_TRUE(console->entries().last().isRecalled);
    ASSERT_TRUE(console->entries().last().command.isEmpty());
    // The second argument tells a double click from a single one. A single click only selects,
    // which gives Return its target.
    p.clickEntry(console->entries().last().id, false);
    EXPECT_TRUE(sentBy([&] { p.handle(TreeKey::activate()); }).isEmpty());
    EXPECT_TRUE(sentBy([&] { p.resend(console->entries().last()); }).isEmpty());
    // A recalled line that was read back resends what it read.
    ConsoleEntry readBack = console->entries().last();
    // Only this copy gets the command; the recorder's own entry stays empty. Resending works from
    // the entry it is handed.
    readBack.command = QStringLiteral("uptime");
    EXPECT_EQ(sentBy([&] { p.resend(readBack); }), QByteArray("uptime\r"));
    // Hidden entries and a session that is not connected send nothing.
    ConsoleEntry hidden = console->entries().first();
    // The copied entry still carries "df -h", so nothing being sent is due to the flag and not to
    // a missing command.
    hidden.isHidden = true;
    EXPECT_TRUE(sentBy([&] { p.resend(hidden); }).isEmpty());
    session->setState(ConnectionState::idle());
    // The very entry that was sent at the start of the test: only the connection has changed.
    EXPECT_TRUE(sentBy([&] { p.resend(console->entries().first()); }).isEmpty());
}

TEST_F(ConsolePaneTest, KeysMoveTheSelectionAndOpenRows)
{
    // Only entry 3 gets an output, so nearly every row below is opened or closed without one.
    for (int i = 0; i < 20; ++i)
        run(QStringLiteral("cmd%1").arg(i), i == 3 ? QByteArray("out\n$ ") : QByteArray());
    auto& p = makePane(ConsolePane::Tab::commands);
    const auto ids = entryIDs();
    ASSERT_EQ(ids.size(), 20);
    const auto selected = [&] { return int(ids.indexOf(*p.selectedEntryID())); };
    struct Step {
        TreeKey key;
        int expected;
    };
    // The steps build on each other. Up without a selection takes the last row, 19. A page is 15
    // rows and stops at the ends instead of wrapping: 18 to 3, 3 to 0, then 15 and 19. A plain
    // character leaves the selection alone.
    const Step steps[] = {
        {TreeKey::up(), 19},
        {TreeKey::up(), 18},
        {TreeKey::pageUp(), 3},
        {TreeKey::pageUp(), 0},
        {TreeKey::up(), 0},
        {TreeKey::pageDown(), 15},
        {TreeKey::pageDown(), 19},
        {TreeKey::down(), 19},
        {TreeKey::home(), 0},
        {TreeKey::end(), 19},
        {TreeKey::character(QStringLiteral("x")), 19},
    };
    for (const Step& step : steps) {
        p.handle(step.key);
        EXPECT_EQ(selected(), step.expected) << int(step.key.kind());
    }
    // Without a selection: ↓ the first, Page Down the fifteenth.
    auto& fresh = makePane(ConsolePane::Tab::commands);
    fresh.handle(TreeKey::pageDown());
    EXPECT_EQ(int(ids.indexOf(*fresh.selectedEntryID())), 14);
    auto& other = makePane(ConsolePane::Tab::commands);
    other.handle(TreeKey::pageUp());
    // Page Up without a selection counts from the end: the fifteenth of 20 rows from the bottom
    // has index 5.
    EXPECT_EQ(int(ids.indexOf(*other.selectedEntryID())), 5);

    // → opens even an entry without output, ← closes, Option+→ opens all.
    other.handle(TreeKey::right());
    EXPECT_TRUE(other.expanded().contains(ids[5]));
    other.handle(TreeKey::left());
    EXPECT_FALSE(other.expanded().contains(ids[5]));
    other.handle(TreeKey::expandDeep());
    EXPECT_EQ(other.expanded().size(), 20);
    // A deleted selection: ↑ selects the last, ↓ the first.
    console->removeEntry(ids[5]);
    other.handle(TreeKey::up());
    EXPECT_EQ(*other.selectedEntryID(), ids[19]);
    other.clickEntry(ids[7], false);
    console->removeEntry(ids[7]);
    other.handle(TreeKey::down());
    EXPECT_EQ(*other.selectedEntryID(), ids[0]);
}

TEST_F(ConsolePaneTest, ClicksToggleOnlyWithOutputAndDoubleClicksOnce)
{
    run(QStringLiteral("ls"), QByteArray("file-a\nfile-b\n$ "));
    run(QStringLiteral("true"));
    auto& p = makePane(ConsolePane::Tab::commands);
    const auto withOutput = console->entries()[0];
    const auto empty = console->entries()[1];
    ASSERT_FALSE(withOutput.output.isEmpty());
    ASSERT_TRUE(empty.output.isEmpty());
    // Toggling leaves an entry without output closed, unlike the right arrow key, which opens it
    // anyway.
    p.toggle(empty);
    EXPECT_TRUE(p.expanded().isEmpty());
    // A double click selects, gives the pane the session's focus and toggles, all in one call.
    p.clickEntry(withOutput.id, true);
    EXPECT_TRUE(p.expanded().contains(withOutput.id));
    EXPECT_EQ(*p.selectedEntryID(), withOutput.id);
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    ASSERT_TRUE(p.openView(withOutput.id));
    QLabel* shown = p.openView(withOutput.id)->findChild<QLabel*>(QStringLiteral("shortText"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), withOutput.output);
    // A single click on an open row must not close it; only the next double click does.
    p.clickEntry(withOutput.id, false);
    EXPECT_TRUE(p.expanded().contains(withOutput.id));
    p.clickEntry(withOutput.id, true);
    EXPECT_FALSE(p.expanded().contains(withOutput.id));
}

TEST_F(ConsolePaneTest, UnderAFloodRowsArePaintedNotBuiltAndMenusAndClicksStay)
{
    for (int i = 0; i < 300; ++i)
        run(QStringLiteral("cmd%1").arg(i), QByteArray("done\n$ "));
    run(QStringLiteral("tail -f app.log"));
    auto& p = makePane(ConsolePane::Tab::commands);
    // Rows are painted: the pane holds a handful of widgets, not one set per entry.
    const qsizetype widgets = p.findChildren<QWidget*>().size();
    EXPECT_LT(widgets, 60);

    QListView* list = p.listView();
    const QUuid newest = console->entries().last().id;
    // The commands have indices 0 to 299 and the tail is 300, so this row lies two above the one
    // that is about to grow.
    const QUuid earlier = console->entries()[298].id;
    list->scrollToBottom();
    QCoreApplication::processEvents();
    const QRect row = list->visualRect(p.indexOf(earlier));
    ASSERT_TRUE(list->viewport()->rect().contains(row.center()));
    // A point near the top of the row. It is used again for the click after the flood, which only
    // hits the same entry if the growing output has not moved the rows.
    const QPoint onHead(row.left() + 60, row.top() + 4);
    QContextMenuEvent request(QContextMenuEvent::Mouse, onHead, list->viewport()->mapToGlobal(onHead));
    QCoreApplication::sendEvent(list->viewport(), &request);
    // A guarded pointer: it turns null if the pane deletes the menu during the flood, which the
    // second check on it would catch.
    QPointer<QMenu> menu = p.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("다시 보내기"));

    // The log floods into the newest entry: the menu stays up and a click still lands.
    console->noteOutput(QByteArray("tail -f app.log\r\n"));
    for (int i = 0; i < 300; ++i) {
        console->noteOutput(QByteArray("GET /index.html 200\n"));
        // Lets the pane work after every tenth line, 30 times in all. Without it the flood would
        // reach the pane as one single change, and the menu would not be put to the test.
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    // The model gathers changes before it passes them on, so the checks wait until none is
    // pending.
    ASSERT_TRUE(processEventsUntil([&] { return !p.model()->hasPendingUpdate(); }));
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    // An open menu would take the mouse press for itself, so it is closed before the click.
    menu->close();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onHead);
    ASSERT_TRUE(p.selectedEntryID());
    EXPECT_EQ(*p.selectedEntryID(), earlier);
    EXPECT_LE(p.findChildren<QWidget*>().size(), widgets + 2);

    // An opened output (long by now: the scrolling view) follows the flood.
    p.clickEntry(newest, true);
    ASSERT_TRUE(p.openView(newest));
    console->noteOutput(QByteArray("POST /login 302\n"));
    ASSERT_TRUE(processEventsUntil([&] {
        // Looked up again at each poll, since the view inside the row may be another one after an
        // update.
        auto* large = p.openView(newest)->findChild<LargeMonospacedText*>();
        return large && large->lastText().endsWith(QStringLiteral("POST /login 302\n"));
    }));
}

TEST_F(ConsolePaneTest, LongOutputsShowACappedViewAndCopyAndSaveTheWholeText)
{
    auto& p = makePane(ConsolePane::Tab::commands);
    // One character more than the 100,000 makePane() hands to the pane, so exactly one is missing
    // from the view and the note has to appear.
    const QString huge = QString(100001, QLatin1Char('z'));
    std::unique_ptr<QWidget> view(p.expandedText(huge, 24, nullptr));
    auto* text = view->findChild<LargeMonospacedText*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText().size(), 100000);
    EXPECT_EQ(text->height(), LargeMonospacedText::viewHeight);
    auto* note = view->findChild<QLabel*>(QStringLiteral("truncationNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("… 너무 커서 앞부분만 보입니다."));
    // Copying and saving take the full text, not the part on view: both must give 100,001
    // characters. The text is ASCII, so the file has as many bytes.
    view->findChild<QPushButton*>(QStringLiteral("copyAll"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 100001);
    saveTarget = QString::fromStdString(files.path()) + QStringLiteral("/out.txt");
    view->findChild<QPushButton*>(QStringLiteral("saveExcerpt"))->click();
    EXPECT_EQ(suggestions.last(), QStringLiteral("web-01-발췌.txt"));
    QFile saved(*saveTarget);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().size(), 100001);

    // 4,001 characters: the text view without the note; 4,000: a label.
    std::unique_ptr<QWidget> justLong(p.expandedText(QString(4001, QLatin1Char('y')), 24, nullptr));
    EXPECT_TRUE(justLong->findChild<LargeMonospacedText*>());
    EXPECT_FALSE(justLong->findChild<QLabel*>(QStringLiteral("truncationNote")));
    std::unique_ptr<QWidget> justShort(p.expandedText(QString(4000, QLatin1Char('y')), 24, nullptr));
    EXPECT_FALSE(justShort->findChild<LargeMonospacedText*>());
    EXPECT_TRUE(justShort->findChild<QLabel*>(QStringLiteral("shortText")));
}

TEST_F(ConsolePaneTest, SavingTheHistoryAndTheScrapsWritesTheirFiles)
{
    run(QStringLiteral("whoami"), QByteArray("root\n$ "));
    console->addScrap(QStringLiteral("kept text"));
    auto& p = makePane(ConsolePane::Tab::commands);
    saveTarget = QString::fromStdString(files.path()) + QStringLiteral("/history.txt");
    std::unique_ptr<QMenu> menu(p.paneMenu());
    QStringList texts;
    // Separators are listed as well, so the comparison pins the indices by which the actions are
    // triggered.
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("전부 펼치기"), QStringLiteral("전부 접기"), QStringLiteral("—"),
                           QStringLiteral("명령 기록 파일로 저장…"), QStringLiteral("명령 기록 비우기")}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(suggestions.last(), QStringLiteral("web-01-명령기록.txt"));
    QFile history(*saveTarget);
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray written = history.readAll();
    // Compared with the text made from the same entries, so the layout is checked in one place and
    // here only that it reaches the disk unchanged, in UTF-8 and without a byte order mark.
    EXPECT_EQ(written, ConsolePane::commandHistoryFile(console->entries()).toUtf8());
    EXPECT_FALSE(written.startsWith("\xef\xbb\xbf"));
    EXPECT_TRUE(written.contains("] $ whoami\n"));

    auto& scraps = makePane(ConsolePane::Tab::scraps);
    saveTarget = QString::fromStdString(files.path()) + QStringLiteral("/scraps.txt");
    scraps.saveScraps();
    EXPECT_EQ(suggestions.last(), QStringLiteral("web-01-스크랩.txt"));
    QFile scrapFile(*saveTarget);
    ASSERT_TRUE(scrapFile.open(QIODevice::ReadOnly));
    // Only the end is compared, because the date in front is formatted by the pane.
    EXPECT_TRUE(scrapFile.readAll().endsWith("]\nkept text\n"));
    // A cancelled panel writes nothing.
    saveTarget.reset();
    const qsizetype before = suggestions.size();
    scraps.saveScraps();
    // The panel was asked once more, so the save stopped at the cancelled answer and not before
    // it.
    EXPECT_EQ(suggestions.size(), before + 1);
}

// The pane's own save panel: the suggested name filled in, text files under a filter in the
// window's language, and nothing chosen when it is cancelled.
TEST_F(ConsolePaneTest, TheSavePanelOffersTextFilesInKorean)
{
    // Built by hand because makePane() would replace the very function under test.
    ConsolePane own(*state, session, console, true, ConsolePane::Tab::commands, PaneID::remoteFiles, 100000);
    show(own, QSize(500, 400));
    QStringList filters;
    QStringList chosen;
    QTimer watch;
    watch.setInterval(10);
    // The call below does not return until the panel closes, so the timer has to run before it and
    // act from the panel's own event loop. It polls until the panel is visible, reads it and only
    // then cancels it; without that the test would hang.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel || !panel->isVisible())
            return;
        filters = panel->nameFilters();
        chosen = panel->selectedFiles();
        panel->reject();
    });
    watch.start();
    EXPECT_EQ(own.chooseSaveFile(QStringLiteral("web-01-발췌.txt")), std::nullopt);
    EXPECT_EQ(filters, QStringList{QStringLiteral("텍스트 (*.txt)")});
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(QFileInfo(chosen.first()).fileName(), QStringLiteral("web-01-발췌.txt"));
}

// A save that cannot be made says so in the banner, with the path and the reason; a save that
// worked says nothing.
TEST_F(ConsolePaneTest, ASaveThatFailsSaysWhy)
{
    run(QStringLiteral("whoami"), QByteArray("root\n$ "));
    console->addScrap(QStringLiteral("kept text"));
    auto& p = makePane(ConsolePane::Tab::commands);
    const QString folder = QString::fromStdString(files.path());
    // A folder with the name of the target cannot be opened for writing, which makes the second
    // save fail for another reason than the first.
    QDir(folder).mkdir(QStringLiteral("taken"));
    const struct {
        const char* name;
        QString target;
        std::function<void()> save;
    } cases[] = {
        {"history into a missing folder", folder + QStringLiteral("/missing/history.txt"),
         [&] { p.saveEntries(); }},
        {"scraps onto a folder", folder + QStringLiteral("/taken"), [&] { p.saveScraps(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saveTarget = c.target;
        // Cleared before each save, so the message of the case before cannot pass for this one's.
        state->showBanner(QString());
        c.save();
        EXPECT_TRUE(banner().startsWith(QStringLiteral("파일을 저장하지 못했다: ") + c.target +
                                        QStringLiteral(" — ")))
            << banner().toStdString();
        // The reason is worded by the system, so only its presence is checked: the banner must be
        // longer than the fixed part and the path.
        EXPECT_GT(banner().size(),
                  (QStringLiteral("파일을 저장하지 못했다: ") + c.target + QStringLiteral(" — ")).size())
            << "the reason follows";
        EXPECT_FALSE(QFileInfo(c.target).isFile());
    }
    // The same pane can save once the target is good, and the cleared banner stays empty.
    saveTarget = folder + QStringLiteral("/history.txt");
    state->showBanner(QString());
    p.saveEntries();
    EXPECT_EQ(banner(), QString());
    EXPECT_TRUE(QFileInfo(*saveTarget).isFile());
}

TEST_F(ConsolePaneTest, EmptyScrapListDisablesItsMenuAndScrapsSendWithoutReturn)
{
    auto& p = makePane(ConsolePane::Tab::scraps);
    std::unique_ptr<QMenu> menu(p.paneMenu());
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    }
    console->addScrap(QStringLiteral("echo hi"));
    // 199 characters on one line are just below the limit of 200, so this scrap has nothing more
    // to open.
    console->addScrap(QString(199, QLatin1Char('s')));
    // Scraps are listed newest first, the other way round from the entries: first() is the one of
    // 199 characters, last() the echo.
    const ConsoleScrap newest = console->scraps().first();
    std::unique_ptr<QMenu> rowMenu(p.scrapMenu(newest));
    EXPECT_EQ(rowMenu->actions()[2]->text(), QStringLiteral("펼치기"));
    EXPECT_FALSE(rowMenu->actions()[2]->isEnabled());
    // A double click still opens a scrap that cannot be expanded.
    p.clickScrap(newest.id, true);
    EXPECT_TRUE(p.expandedScraps().contains(newest.id));
    // Return sends the selected scrap as it is; the focus stays.
    const ConsoleScrap echo = console->scraps().last();
    p.clickScrap(echo.id, false);
    // No carriage return follows, unlike with a resent command: the text waits on the command line
    // for the user to finish it.
    EXPECT_EQ(sentBy([&] { p.handle(TreeKey::activate()); }), QByteArray("echo hi"));
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    rowMenu.reset(p.scrapMenu(echo));
    EXPECT_EQ(sentBy([&] { rowMenu->actions()[1]->trigger(); }), QByteArray("echo hi"));
    // Page keys do nothing in the scrap list.
    p.handle(TreeKey::pageDown());
    EXPECT_EQ(*p.selectedScrapID(), echo.id);
}

TEST_F(ConsolePaneTest, ScrapsReachTheTerminalThroughThePasteGuard)
{
    // On a production site a scrap of several lines is a risky paste like any other: held back
    // for the confirmation, whether sent by Return or by the menu.
    session = openSession(QStringLiteral("db-01"), RiskLevel::production);
    shell = shellOf(session);
    auto& p = makePane(ConsolePane::Tab::scraps);
    console->addScrap(QStringLiteral("systemctl stop nginx\nrm -rf /var/www"));
    const ConsoleScrap scrap = console->scraps().first();
    const QString text = scrap.text;
    p.clickScrap(scrap.id, false);

    // Both ways must end in the same guard: nothing reaches the shell, and the whole text waits
    // together with the session it is meant for.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Return", [&] { p.handle(TreeKey::activate()); }},
        {"터미널에 보내기",
         [&] {
             std::unique_ptr<QMenu> menu(p.scrapMenu(scrap));
             ASSERT_EQ(menu->actions()[1]->text(), QStringLiteral("터미널에 보내기"));
             menu->actions()[1]->trigger();
         }},
    };
    for (const auto& [name, send] : ways) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(sentBy(send).isEmpty());
        ASSERT_TRUE(state->pendingPaste().has_value());
        EXPECT_EQ(state->pendingPaste()->text, text);
        EXPECT_EQ(state->pendingPaste()->session, session);
        // Clears the waiting paste, so the second way has to raise one of its own.
        state->dismissSheet();
    }
    // Confirmed, it goes out as pasted, as xterm sends a paste: line feeds as carriage returns.
    p.handle(TreeKey::activate());
    EXPECT_EQ(sentBy([&] { state->confirmPendingPaste(); }), text.toUtf8().replace('\n', '\r'));
}

TEST_F(ConsolePaneTest, KeysWorkOnlyWhileThePaneHasTheFocusAndNothingCoversIt)
{
    run(QStringLiteral("a"));
    auto& p = makePane(ConsolePane::Tab::commands);
    session->setFocus(PaneID::terminal);
    EXPECT_FALSE(p.keyCatcher()->isActive());
    // The focus stays on the pane from here on. What switches the keys off and on again is only
    // what lies over it: first the palette, then the key installation sheet.
    session->setFocus(PaneID::remoteFiles);
    EXPECT_TRUE(p.keyCatcher()->isActive());
    state->setPaletteVisible(true);
    EXPECT_FALSE(p.keyCatcher()->isActive());
    state->setPaletteVisible(false);
    EXPECT_TRUE(p.keyCatcher()->isActive());
    state->setKeyInstallSiteID(session->site().id);
    EXPECT_FALSE(p.keyCatcher()->isActive());
    state->dismissSheet();
    EXPECT_TRUE(p.keyCatcher()->isActive());
}

// The pane's keys act only while the keyboard is in the pane: a field elsewhere in the window keeps
// what is typed into it, even while the pane holds the session's focus.
TEST_F(ConsolePaneTest, KeysTypedIntoAFieldElsewhereStayThere)
{
    run(QStringLiteral("a"));
    run(QStringLiteral("b"));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    column->addWidget(field);
    // Made directly with the window as its parent, because the pane and the field must share one
    // window to compete for the keyboard. The window owns both.
    auto* p = new ConsolePane(*state, session, console, true, ConsolePane::Tab::commands, PaneID::remoteFiles,
                              100000, &window);
    column->addWidget(p, 1);
    show(window, QSize(500, 400));
    window.activateWindow();
    // Qt gives keyboard focus only to widgets in the active window, so the test cannot begin
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    session->setFocus(PaneID::remoteFiles);
    // The pane counts as active by the session's focus alone. This makes sure that the keys stay
    // in the field because of where the keyboard is and not because the catcher was off.
    ASSERT_TRUE(p->keyCatcher()->isActive());

    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    // Keys go to whichever widget has the keyboard, as real ones do. Up and Return matter most: a
    // line edit has little use for them, while the pane would select a row or resend it.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("db"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("db"));
    EXPECT_FALSE(p->selectedEntryID()) << "the pane took keys typed into the field";

    // Assigning the pane the focus again (a click, a menu command) gives it the keyboard.
    session->setFocus(PaneID::remoteFiles);
    EXPECT_TRUE(PaneKeyboard::holds(*p));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // Up without a selection takes the last entry, so the key did arrive in the pane.
    EXPECT_EQ(p->selectedEntryID(), std::optional(console->entries().last().id));
    EXPECT_EQ(field->text(), QStringLiteral("db"));
}

TEST_F(ConsolePaneTest, AGrowingOpenedOutputKeepsItsPlaceAndSelection)
{
    QByteArray lines;
    // 600 lines make 5,290 characters, past the 4,000 of a short text, so the output opens in the
    // scrolling view.
    for (int i = 0; i < 600; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    run(QStringLiteral("tail -f app.log"), lines);
    auto& p = makePane(ConsolePane::Tab::commands);
    const QUuid id = console->entries().last().id;
    p.clickEntry(id, true);
    ASSERT_TRUE(p.openView(id));
    // Guarded, because the view must be updated in place: were it replaced, the pointer would turn
    // null and the wait below would fail.
    QPointer<LargeMonospacedText> large = p.openView(id)->findChild<LargeMonospacedText*>();
    ASSERT_TRUE(large);
    QApplication::processEvents();

    // Line 500 selected, the view scrolled down to line 200.
    const QTextBlock chosen = large->document()->findBlockByNumber(500);
    QTextCursor cursor = large->textCursor();
    cursor.setPosition(chosen.position());
    cursor.setPosition(chosen.position() + chosen.length() - 1, QTextCursor::KeepAnchor);
    large->setTextCursor(cursor);
    large->verticalScrollBar()->setValue(200);
    // The text of the line at the top edge of the view. Comparing the text and not the scroll
    // value matters once old lines are dropped, when the same line has another number.
    const auto topText = [&] { return large->cursorForPosition(QPoint(4, 8)).block().text(); };
    const QString top = topText();
    ASSERT_EQ(large->textCursor().selectedText(), QStringLiteral("line 500"));
    ASSERT_NE(top, QStringLiteral("line 0"));

    struct Case {
        const char* what;
        int lines; // "more N" lines of 11 characters
    };
    // Appended output, then so much that the recorder drops the output's oldest lines.
    int written = 0;
    // The counter runs on through all three cases, so each ends in a line not seen before. The
    // wait then cannot be met by text that was already there.
    for (const Case& c : {Case{"appended", 50}, Case{"appended again", 50}, Case{"past the cap", 5000}}) {
        QByteArray more;
        for (int i = 0; i < c.lines; ++i)
            more += "more " + QByteArray::number(100000 + written++) + "\n";
        console->noteOutput(more);
        ASSERT_TRUE(processEventsUntil([&] {
            // Counting from 100000 gives every number six digits, so each line is 12 characters
            // with its line feed, and the last 12 are exactly the final line.
            return large && large->lastText().endsWith(QLatin1String(more.right(12)));
        })) << c.what;
        EXPECT_EQ(large->toPlainText(), console->entries().last().output) << c.what;
        EXPECT_EQ(topText(), top) << c.what;
        EXPECT_EQ(large->textCursor().selectedText(), QStringLiteral("line 500")) << c.what;
    }
    // Proves that the last case really went past the cap. Otherwise the place and the selection
    // would only have been tested with lines added at the end.
    ASSERT_FALSE(console->entries().last().output.startsWith(QStringLiteral("line 0\n")));
}

TEST_F(ConsolePaneTest, OpeningEveryEntryBuildsViewsOnlyForTheRowsOnScreen)
{
    QByteArray longOutput;
    for (int i = 0; i < 600; ++i)
        longOutput += "line " + QByteArray::number(i) + "\n";
    // Every tenth entry has the 5,290 characters that need the scrolling view, the others three
    // short lines, so rows of very different heights are mixed.
    for (int i = 0; i < 500; ++i)
        run(QStringLiteral("cmd%1").arg(i), i % 10 == 0 ? longOutput : QByteArray("one\ntwo\nthree\n$ "));
    ASSERT_EQ(console->entries().size(), 500);
    auto& p = makePane(ConsolePane::Tab::commands);
    QListView* list = p.listView();
    list->scrollToTop();
    QApplication::processEvents();
    const qsizetype widgets = p.findChildren<QWidget*>().size();

    std::unique_ptr<QMenu> menu(p.paneMenu());
    ASSERT_EQ(menu->actions()[0]->text(), QStringLiteral("전부 펼치기"));
    menu->actions()[0]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(p.expanded().size(), 500);
    // The rows on screen have their texts; the others are measured, not built.
    EXPECT_LT(p.findChildren<QWidget*>().size(), widgets + 60);
    const QUuid first = console->entries().first().id;
    ASSERT_TRUE(p.openView(first));
    EXPECT_TRUE(p.openView(first)->isVisible());

    // Wherever the list goes, the rows there show their texts in the height the list gave them.
    for (int row : {499, 250, 0, 499}) {
        const QUuid id = console->entries()[row].id;
        list->scrollTo(p.indexOf(id), QAbstractItemView::PositionAtCenter);
        ASSERT_TRUE(processEventsUntil([&] { return p.openView(id) && p.openView(id)->isVisible(); })) << row;
        // The list sets a row's height from a measurement made without the view. Equal bottom
        // edges and widths show that the view, once built, fits it.
        const QRect rect = list->visualRect(p.indexOf(id));
        EXPECT_EQ(p.openView(id)->geometry().bottom(), rect.bottom()) << row;
        EXPECT_EQ(p.openView(id)->geometry().width(), rect.width()) << row;
        // Widgets given up with deleteLater() may outlive a normal round of events. Delivering
        // their deletion here keeps them out of the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LT(p.findChildren<QWidget*>().size(), widgets + 60) << row;
    }

    // Closed again, nothing of them stays.
    menu.reset(p.paneMenu());
    menu->actions()[1]->trigger();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.expanded().isEmpty());
    EXPECT_FALSE(p.openView(console->entries().last().id));
    EXPECT_LE(p.findChildren<QWidget*>().size(), widgets + 1);
}

} // namespace
