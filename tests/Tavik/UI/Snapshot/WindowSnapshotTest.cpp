// The screenshot mode: launch options, the script and its verbs, the demonstration console, and
// the description and image of the target window.
#include "App/AppStateFixture.h"
#include "Core/LogCapture.h"

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// Builds a launch argument list with the program name in front, as the options expect it. fromUtf8
// copies each text, so a caller may pass a pointer into a temporary such as dataDir().toUtf8().
QStringList args(std::initializer_list<const char*> rest)
{
    QStringList list{QStringLiteral("tavik")};
    for (const char* a : rest)
        list << QString::fromUtf8(a);
    return list;
}

// The terminal's lines without the blanks that fill each row to its width.
QString screenText(const TerminalModel& terminal)
{
    // Scrollback comes before the buffer, so the text runs from oldest to newest line. With the
    // padding cut, a search can include the line break: "board\n" matches a row that ends in
    // board, which the blanks after it would otherwise prevent.
    QString text;
    auto add = [&](const auto& row) {
        QString line = VTEngine::plainText(row);
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    };
    for (const auto& row : terminal.engine().scrollback())
        add(row);
    for (const auto& row : terminal.engine().buffer())
        add(row);
    return text;
}

// WindowSnapshot keeps its arguments and run state in statics that outlive a test. This fixture
// clears them after each one and gives the tests a way to run steps to their end.
class WindowSnapshotTest : public AppStateFixture {
protected:
    // Both resets are needed: runIfRequested acts only on the first call of a run, so a leftover
    // mark would make a later test's call do nothing, and leftover arguments would be read as that
    // test's launch options. They come before the base class takes its own state down.
    void TearDown() override
    {
        WindowSnapshot::resetForTesting();
        WindowSnapshot::setArgumentsForTesting(std::nullopt);
        AppStateFixture::TearDown();
    }

    // Runs the steps on the window and waits for the completion.
    bool runSteps(const QStringList& steps, QWidget* window, int* doneCount = nullptr)
    {
        // The completion can fire inside run() itself, when no step pauses, or later from the
        // event loop. A flag covers both: the wait below finds it already set or processes events
        // until it is. The result is false when the steps have not ended after 60 seconds.
        bool done = false;
        WindowSnapshot::run(steps, window, [&] {
            done = true;
            if (doneCount)
                ++*doneCount;
        });
        return processEventsUntil([&] { return done; }, std::chrono::seconds(60));
    }

    // Gives the window one text field and shows it.
    static QLineEdit* showWithField(QWidget& window)
    {
        // The layout belongs to the window, and addWidget makes the field the window's child. The
        // returned pointer is therefore valid for as long as the window is, and the caller must
        // not delete it.
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit;
        layout->addWidget(field);
        window.resize(300, 120);
        window.show();
        return field;
    }
};

} // namespace

TEST_F(WindowSnapshotTest, LaunchOptionsAreReadExactlyAsGiven)
{
    struct Case {
        QStringList arguments;
        std::optional<QString> folder;
        std::optional<QSizeF> size;
    };
    // A size counts only if exactly two numbers remain between the lowercase x's. "1280xabcx820"
    // leaves 1280 and 820 and is accepted, "1280x820x600" leaves three and "1280x" one, and the
    // blank in " 1280x820" spoils its first number. The folder is whatever follows "--shot", even
    // another option; with nothing after it, the temporary folder is used.
    const QList<Case> cases{
        {args({}), std::nullopt, std::nullopt},
        {args({"--shot"}), QDir::tempPath(), std::nullopt},
        {args({"--shot", "--shot-serial"}), QStringLiteral("--shot-serial"), std::nullopt},
        {args({"--shot=x"}), std::nullopt, std::nullopt},
        {args({"--shot", "/o", "--shot-size", "1280x820"}), QStringLiteral("/o"), QSizeF(1280, 820)},
        {args({"--shot", "/o", "--shot-size", "1280X820"}), QStringLiteral("/o"), std::nullopt},
        {args({"--shot", "/o", "--shot-size", "1280x820x600"}), QStringLiteral("/o"), std::nullopt},
        {args({"--shot", "/o", "--shot-size", "1280x"}), QStringLiteral("/o"), std::nullopt},
        {args({"--shot", "/o", "--shot-size", "1280xabcx820"}), QStringLiteral("/o"), QSizeF(1280, 820)},
        {args({"--shot", "/o", "--shot-size", "1280xx820"}), QStringLiteral("/o"), QSizeF(1280, 820)},
        {args({"--shot", "/o", "--shot-size", " 1280x820"}), QStringLiteral("/o"), std::nullopt},
        {args({"--shot", "/o", "--shot-size"}), QStringLiteral("/o"), std::nullopt},
    };
    // Both getters are checked against the same arguments, so a malformed size must not cost the
    // run its folder.
    for (const auto& c : cases) {
        WindowSnapshot::setArgumentsForTesting(c.arguments);
        EXPECT_EQ(WindowSnapshot::outputDirectory(), c.folder) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(WindowSnapshot::requestedSize(), c.size) << c.arguments.join(u' ').toStdString();
    }
    // Presence options look at every argument, also one taken as the folder.
    WindowSnapshot::setArgumentsForTesting(args({"--shot", "--shot-serial"}));
    EXPECT_TRUE(WindowSnapshot::hasArgument(QStringLiteral("--shot-serial")));
}

TEST_F(WindowSnapshotTest, ScriptTextIsCutIntoTrimmedSteps)
{
    struct Case {
        QStringList arguments;
        std::optional<QStringList> steps;
    };
    // No value differs from an empty list: a missing option or a missing text gives nullopt, an
    // empty text gives a script without steps. Pieces of no length are dropped before trimming, so
    // ";;" yields nothing, while the blank between the semicolons in "wait:1; ;click:10,20"
    // survives as an empty step.
    const QList<Case> cases{
        {args({"--shot"}), std::nullopt},
        {args({"--shot-script"}), std::nullopt},
        {args({"--shot-script", ""}), QStringList{}},
        {args({"--shot-script", ";;"}), QStringList{}},
        {args({"--shot-script", "wait:1; ;click:10,20"}),
         QStringList{QStringLiteral("wait:1"), QString(), QStringLiteral("click:10,20")}},
        {args({"--shot-script", "\ttype: a b \t;key:r,cmd"}),
         QStringList{QStringLiteral("type: a b"), QStringLiteral("key:r,cmd")}},
    };
    for (const auto& c : cases) {
        WindowSnapshot::setArgumentsForTesting(c.arguments);
        EXPECT_EQ(WindowSnapshot::script(), c.steps) << c.arguments.join(u' ').toStdString();
    }
}

TEST_F(WindowSnapshotTest, KeyNamesAndModifierTokens)
{
    // Zero is both the code of "a" and the answer for an unknown name, so the code alone cannot
    // tell them apart. Names are case-sensitive: "r" gives 15, "R" gives 0. The four spellings of
    // Return share one code.
    const QList<std::pair<QString, std::uint16_t>> codes{
        {"a", 0},  {"r", 15}, {"m", 46}, {"\r", 36}, {"\n", 36},    {"return", 36}, {"enter", 36}, {"\t", 48},
        {" ", 49}, {"", 0},   {"1", 0},  {"R", 0},   {"escape", 0}, {"k", 40},      {"n", 45},
    };
    for (const auto& [name, code] : codes)
        EXPECT_EQ(WindowSnapshot::keyCode(name), code) << name.toStdString();

    EXPECT_EQ(WindowSnapshot::modifierFlags(QStringLiteral("cmd+shift")),
              WindowSnapshot::commandFlag | WindowSnapshot::shiftFlag);
    // The doubled plus leaves an empty token between "ctrl" and "opt"; it is skipped and the
    // tokens on both sides still count.
    EXPECT_EQ(WindowSnapshot::modifierFlags(QStringLiteral("ctrl++opt")),
              WindowSnapshot::controlFlag | WindowSnapshot::optionFlag);
    // Tokens are not trimmed: " shift" is no token.
    EXPECT_EQ(WindowSnapshot::modifierFlags(QStringLiteral("cmd + shift")), 0u);
}

TEST_F(WindowSnapshotTest, PointerAndKeyboardStepsReachTheWidgets)
{
    // A plain window is its own content; a main window's content sits below its menu bar, and
    // script points are measured from the content.
    for (const bool mainWindow : {false, true}) {
        SCOPED_TRACE(mainWindow ? "main window" : "plain window");
        QMainWindow main;
        QWidget plain;
        QWidget* window = mainWindow ? static_cast<QWidget*>(&main) : &plain;
        QWidget* content = &plain;
        if (mainWindow) {
            // The main window takes ownership of the content through setCentralWidget. Repointing
            // content here lets the layout below be built the same way for both kinds of window.
            content = new QWidget;
            main.setCentralWidget(content);
            // The menu gives the bar some height, so the content's origin differs from the
            // window's. A driver that measured from the window's corner would pass the plain round
            // and miss the button in this one.
            main.menuBar()->addMenu(QStringLiteral("menu"));
        }
        auto* layout = new QVBoxLayout(content);
        auto* button = new QPushButton(QStringLiteral("press"));
        auto* field = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(field);
        window->resize(300, 200);
        window->show();
        ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

        // A child's geometry is relative to its parent, here the content, so the centre is already
        // in the coordinates a script uses and needs no mapping.
        const QPoint centre = button->geometry().center();
        const QString click = QStringLiteral("click:%1,%2").arg(centre.x()).arg(centre.y());
        // The field holds the keyboard before the steps begin. The first step clicks the button,
        // yet the typed text is expected in the field, so that click must not take the keyboard
        // away from it.
        field->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));

        int doneCount = 0;
        // Only the first click has both coordinates; "click:10" must press nothing, which the
        // count of one confirms. "type:h é" enters its text with the blank and the accent, then x
        // with Shift adds a capital, giving "h éX". The odd and empty steps must not stop the
        // script.
        ASSERT_TRUE(runSteps({click, QStringLiteral("click:10"), QStringLiteral("type:h é"),
                              QStringLiteral("key:x,shift"), QStringLiteral("Wait:5"), QString()},
                             window, &doneCount));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(field->text(), QStringLiteral("h éX"));
        // The completion belongs to the whole script and not to a step: six steps, one call.
        EXPECT_EQ(doneCount, 1);

        // A drag from the start of the text to its end selects it.
        const QPoint left = field->geometry().topLeft() + QPoint(2, field->height() / 2);
        // Both ends lie two pixels inside the field at half its height, so press and release hit
        // the field itself. The right end is far beyond the four short characters, so the drag
        // covers them all. A drag step takes start x, start y, end x, end y.
        const QPoint right = field->geometry().topRight() + QPoint(-2, field->height() / 2);
        ASSERT_TRUE(runSteps(
            {QStringLiteral("drag:%1,%2,%3,%4").arg(left.x()).arg(left.y()).arg(right.x()).arg(right.y())},
            window));
        EXPECT_EQ(field->selectedText(), QStringLiteral("h éX"));
    }
}

// Keys reach the widget that holds the keyboard in the driven window even while that window is
// not the active one (without a window manager none is): never another window's field.
TEST_F(WindowSnapshotTest, KeysReachTheDrivenWindowWhenItIsNotActive)
{
    QWidget window;
    auto* field = showWithField(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The focus is set before the other window takes over. Each window remembers its own focus
    // widget, and that memory is what the keys have to follow later.
    field->setFocus();

    QWidget other;
    auto* otherField = showWithField(other);
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    otherField->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return otherField->hasFocus(); }));
    // This is the situation the test depends on: the application's focus is in the other window,
    // while this one still names its own field. Without it, the checks below would pass for a
    // driver that simply types into the focused widget.
    ASSERT_EQ(window.focusWidget(), field);

    ASSERT_TRUE(runSteps({QStringLiteral("type:ls"), QStringLiteral("key:a,shift")}, &window));
    EXPECT_EQ(field->text(), QStringLiteral("lsA"));
    EXPECT_TRUE(otherField->text().isEmpty());
}

// A main window with the menu bar of the application, whose actions report which of them fired
// instead of running their commands.
class ChordWindow {
public:
    // Builds the real menus, then rewires each action to note its object name in m_ran. A chord
    // thus travels through the genuine shortcuts, but "quit" or "closeSession" has no effect
    // beyond an entry in the list.
    explicit ChordWindow(AppState& state) : m_commands(state, {})
    {
        m_commands.install(m_window.menuBar());
        // The keyboard rests on a bare widget and not on a text field, because a field would claim
        // chords such as copy, paste and select all before the menus saw them.
        auto* content = new QWidget;
        content->setFocusPolicy(Qt::StrongFocus);
        m_window.setCentralWidget(content);
        for (QMenu* menu : m_commands.menus())
            for (QAction* action : menu->actions()) {
                // The null slot removes every connection from this signal to m_commands, so the
                // command itself no longer runs. The replacement uses the window as its context
                // and ends with it.
                QObject::disconnect(action, &QAction::triggered, &m_commands, nullptr);
                QObject::connect(action, &QAction::triggered, &m_window,
                                 [this, action] { m_ran << action->objectName(); });
            }
        m_window.resize(480, 320);
        m_window.show();
        content->setFocus();
    }

    QMainWindow& window() { return m_window; }
    const TavikCommands& commands() const { return m_commands; }
    // Hands over the names and empties the list in one go, so the next check sees only what fired
    // since this call.
    QStringList take() { return std::exchange(m_ran, {}); }
    // Commands that need a session or a selection are enabled all the same: what counts here is
    // which one a chord reaches.
    void enableAll()
    {
        // Qt does not fire the shortcut of a disabled action, so one left disabled would look like
        // a chord that is bound to nothing.
        for (QMenu* menu : m_commands.menus())
            for (QAction* action : menu->actions())
                action->setEnabled(true);
    }

private:
    // Declared before m_commands, so it is built first and destroyed after it: the menu bar exists
    // for the whole life of the commands installed in it.
    QMainWindow m_window;
    TavikCommands m_commands;
    QStringList m_ran;
};

// A script's chord is the one the menus bind to the same modifiers: ⇧⌘N makes a folder, never ⌘N's
// new server, and ⇧⌘V puts the path into the terminal, never the terminal's paste. The first step
// already finds the window active.
TEST_F(WindowSnapshotTest, ScriptChordsRunTheCommandTheMenusBindToThem)
{
    auto& state = makeState();
    ChordWindow chords(state);
    chords.enableAll();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chords.window()));

    // Another window has the keyboard when the run starts; the driver's script still reaches the
    // menus with its first step.
    QWidget other;
    showWithField(other);
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    WindowSnapshot::setArgumentsForTesting(
        args({"--shot", dataDir().toUtf8().constData(), "--shot-script", "key:n,cmd+shift"}));
    int quits = 0;
    // The call is given no window, so the run has to find the one with the menus by itself
    // although another is active. The quit callback marks the end of the run, and the test waits
    // for it before looking at what fired.
    WindowSnapshot::runIfRequested(state, [&] { ++quits; });
    ASSERT_TRUE(processEventsUntil([&] { return quits > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(chords.take(), QStringList{QStringLiteral("newFolder")});
    // The cases below rely on this: a menu shortcut fires only while its window is active, and
    // they drive the same window without activating it again.
    ASSERT_TRUE(chords.window().isActiveWindow());

    struct Case {
        QString step;
        QString command; // empty: no command is bound to the chord
    };
    // Each row pairs a step with the object name of the one action it must fire. Rows for the same
    // letter differ only in modifiers, so a driver that loses or adds a modifier fires a
    // neighbour's command and fails. Characters such as ? and + are named directly, without a
    // shift.
    QList<Case> cases{
        {"key:q,cmd", "quit"},
        {"key:n,cmd", "newSite"},
        {"key:n,cmd+ctrl", "newSerialSite"},
        {"key:n,cmd+shift", "newFolder"},
        {"key:n,cmd+opt", "newFolderInPane"},
        {"key:i,cmd+shift", "importSSHConfig"},
        {"key:i,cmd", "editSelectedSite"},
        {"key:c,cmd", "copy"},
        {"key:v,cmd", "paste"},
        {"key:a,cmd", "selectAll"},
        {"key:+,cmd", "fontLarger"},
        {"key:=,cmd", "fontLargerEqual"},
        {"key:-,cmd", "fontSmaller"},
        {"key:0,cmd", "fontReset"},
        {"key:return,cmd", "zoomArea"},
        {"key:enter,cmd+opt", "zoomPane"},
        {"key:s,cmd+shift", "sidebar"},
        {"key:l,cmd", "clearTerminal"},
        {"key:],cmd", "nextTab"},
        {"key:[,cmd", "previousTab"},
        {"key:k,cmd", "palette"},
        {"key:u,cmd+shift", "runLastManifest"},
        {"key:y,cmd+shift", "diff"},
        {"key:d,cmd", "togglePin"},
        {"key:r,cmd", "refresh"},
        {"key:t,cmd+opt", "viewMode"},
        {"key:v,cmd+shift", "insertPath"},
        {"key:f,cmd+shift", "remoteSearch"},
        {"key:l,cmd+shift", "followTerminal"},
        {"key:w,cmd+shift", "closeSession"},
        {"key:?,cmd", "manual"},
        // Chords no menu binds reach none of the commands that look like them.
        {"key:R,cmd+shift", ""},
        {"key:r,cmd+ctrl", ""},
        {"key:i,cmd+ctrl", ""},
        {"key:q,cmd+opt", ""},
        {"key:k,cmd+shift", ""},
        {"key:x,cmd+ctrl+shift", ""},
        {"key:n,shift", ""},
        {"key:n,ctrl", ""},
        // The other of ⇧⌘ and ⌥⌘ where the menus bind one: nothing, never the bound one.
        {"key:w,cmd+opt", ""},
        {"key:v,cmd+opt", ""},
        {"key:p,cmd+opt", ""},
        {"key:i,cmd+opt", ""},
        {"key:s,cmd+opt", ""},
        {"key:t,cmd+shift", ""},
        {"key:enter,cmd+shift", ""},
        {"key:n,cmd+opt+shift", ""},
        // Control-Shift is Command's own family here: it does not stand in for ⌘.
        {"key:w,ctrl+shift", ""},
        {"key:q,ctrl+shift", ""},
    };
    // Adds "key:1,cmd" for session1 up to "key:9,cmd" for session9.
    for (int number = 1; number <= 9; ++number)
        cases.append({QStringLiteral("key:%1,cmd").arg(number), QStringLiteral("session%1").arg(number)});

    // Every chord a script can name is in the table: arrows, Backspace and the comma are the
    // only keys it has no name for.
    QSet<QString> named;
    // Rows without a command are left out, because a chord that must do nothing does not cover any
    // action.
    for (const auto& c : cases)
        if (!c.command.isEmpty())
            named.insert(c.command);
    // Guards the table against the menus: an action that gains a shortcut but has no row fails
    // here by name. Whoever binds a new chord must add its case above.
    for (QMenu* menu : chords.commands().menus())
        for (QAction* action : menu->actions()) {
            // Separators and commands without a shortcut cannot be reached by a chord and need no
            // row.
            if (action->shortcut().isEmpty())
                continue;
            const Qt::Key key = action->shortcut()[0].key();
            // The exemption looks at the key alone, whatever its modifiers, so such an action
            // passes without a row.
            const bool unnamed = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                                 key == Qt::Key_Down || key == Qt::Key_Backspace || key == Qt::Key_Comma;
            EXPECT_TRUE(unnamed || named.contains(action->objectName()))
                << "no case for " << action->objectName().toStdString();
        }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.toStdString());
        // Enabled afresh for each case, so an action that was switched off in the meantime cannot
        // pass for an unbound chord.
        chords.enableAll();
        LogCapture log;
        ASSERT_TRUE(runSteps({c.step}, &chords.window()));
        // The whole list is compared, so a chord that fires its command twice, or a second command
        // beside it, fails as well.
        EXPECT_EQ(chords.take(), c.command.isEmpty() ? QStringList{} : QStringList{c.command});
        // A Command chord that ran nothing says so in the run's log; one that ran a command does not.
        const bool saysNothingRan =
            log.lines().contains(QStringLiteral("[Tavik] 스크립트의 단축키에 묶인 명령이 없다: ") + c.step);
        // The log is checked only for steps with cmd or ctrl+shift. For plain "key:n,shift" and
        // "key:n,ctrl" the test asks only that no command ran and leaves the log open.
        if (c.step.contains(QLatin1String("cmd")) || c.step.contains(QLatin1String("ctrl+shift"))) {
            EXPECT_EQ(saysNothingRan, c.command.isEmpty()) << log.lines().join(u'|').toStdString();
        }
    }
}

// A sheet on screen takes the steps while it shows; once it has gone, a click reaches the window.
TEST_F(WindowSnapshotTest, AClickAfterASheetClosedReachesTheWindow)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* row = new QPushButton(QStringLiteral("row"));
    layout->addWidget(row);
    window.setCentralWidget(content);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int rowClicks = 0;
    QObject::connect(row, &QPushButton::clicked, [&] { ++rowClicks; });

    auto* sheet = new QDialog(&window);
    // While it shows, a window-modal dialog blocks input to its parent, so the row cannot be
    // clicked until the sheet is gone.
    sheet->setWindowModality(Qt::WindowModal);
    auto* sheetLayout = new QVBoxLayout(sheet);
    auto* cancel = new QPushButton(QStringLiteral("취소"));
    sheetLayout->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] {
        // The sheet disappears at once but is deleted only when the event loop gets to it. In
        // between it is still a child of the window, and the driver must not take the hidden
        // dialog for one on screen.
        sheet->hide();
        sheet->deleteLater();
    });
    sheet->resize(200, 100);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));

    // The points are taken before the run, because the cancel button is deleted along with its
    // sheet. This one is relative to the sheet and the next to the window's content: the same verb
    // is measured from whatever is in front at that moment.
    const QPoint onCancel = cancel->geometry().center();
    const QPoint onRow = row->geometry().center();
    ASSERT_TRUE(
        runSteps({QStringLiteral("click:%1,%2").arg(onCancel.x()).arg(onCancel.y()), QStringLiteral("wait:0"),
                  QStringLiteral("click:%1,%2").arg(onRow.x()).arg(onRow.y())},
                 &window));
    // Exactly one: the second click arrived, and the first went to the sheet without also pressing
    // the row.
    EXPECT_EQ(rowClicks, 1);
}

// A typed line that closes a sheet halfway: the keys after it reach the window, as a typist's would.
TEST_F(WindowSnapshotTest, TypingGoesOnInTheWindowOnceASheetHasGone)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    window.setCentralWidget(content);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Set before the sheet opens, so the window has a field to return the keyboard to when the
    // sheet goes.
    field->setFocus();

    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    auto* sheetField = showWithField(*sheet);
    QObject::connect(sheetField, &QLineEdit::returnPressed, sheet, [sheet] {
        sheet->hide();
        sheet->deleteLater();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheetField->setFocus();

    // The carriage return acts as the Return key in the middle of one step. "ab" goes to the
    // sheet's field, Return hides the sheet, and "cd" must land in the window's field. The driver
    // therefore has to look up its target for each key and not once per step.
    ASSERT_TRUE(runSteps({QStringLiteral("type:ab\rcd")}, &window));
    EXPECT_EQ(field->text(), QStringLiteral("cd"));
}

TEST_F(WindowSnapshotTest, PausesFollowTheVerbs)
{
    QWidget window;
    QElapsedTimer timer;
    timer.start();
    // Neither step needs a visible widget, so the window is not shown. No demonstration console is
    // open either, yet the unplug must still pause.
    ASSERT_TRUE(runSteps({QStringLiteral("wait:0.3"), QStringLiteral("unplug")}, &window));
    EXPECT_GE(timer.elapsed(), 900); // 0.3 s, then 0.6 s after the unplug
    // None of these pauses: the script is over before the event loop runs again.
    bool finished = false;
    // An unknown verb, a click with one number and a drag with three: each is passed over without
    // a pause. No events are processed before the check, so the completion must have been called
    // from within run().
    WindowSnapshot::run({QStringLiteral("nothing"), QStringLiteral("click:1"), QStringLiteral("drag:1,2,3")},
                        &window, [&] { finished = true; });
    EXPECT_TRUE(finished);
}

TEST_F(WindowSnapshotTest, StateVerbsChangeTheCatalogueAndTheSessions)
{
    bannerLifetime = std::chrono::seconds(30); // outlives the steps' pauses
    auto& state = makeState();
    WindowSnapshot::setArgumentsForTesting(args({"--shot", dataDir().toUtf8().constData()}));
    // run() receives only steps and a window; this call is what hands the state to WindowSnapshot
    // before the verbs act on the catalogue and the sessions.
    WindowSnapshot::runIfRequested(state, [] {});
    QWidget window;

    // The fields are name, host, port, user and key file. Empty fields are dropped before
    // counting: "four" is left with four and is not added, while "five" still has enough and takes
    // srv4 as its host. A port that is no number leaves the port unset, further commas stay in the
    // key path, and a name already present adds nothing.
    ASSERT_TRUE(runSteps({QStringLiteral("addsite:web,srv1,22,deploy,/keys/web.pub"),
                          QStringLiteral("addsite:bad,srv2,abc,deploy,/keys/a"),
                          QStringLiteral("addsite:four,srv3,,deploy,/keys/b"),
                          QStringLiteral("addsite:five,,srv4,22,deploy,/keys/c, with comma"),
                          QStringLiteral("addsite:web,other,1,u,/k")},
                         &window));
    QStringList names;
    for (const auto& site : store->sites())
        names << site.name;
    EXPECT_EQ(names, (QStringList{"web", "bad", "five"}));
    const auto web = *store->sites().at(0).settings.port;
    EXPECT_EQ(web, 22);
    EXPECT_FALSE(store->sites().at(1).settings.port.has_value());
    EXPECT_EQ(store->sites().at(2).host, QStringLiteral("srv4"));
    EXPECT_EQ(store->sites().at(2).settings.identityFile, QStringLiteral("/keys/c, with comma"));

    // Only the first comma separates: the rest is the password, trimmed at its ends but with its
    // inner comma kept, so " se,cret " is stored as "se,cret".
    ASSERT_TRUE(runSteps({QStringLiteral("setpassword:web, se,cret ")}, &window));
    auto stored = *store->site(store->sites().at(0).id);
    EXPECT_EQ(stored.settings.auth, AuthMethod::password);
    EXPECT_EQ(stored.settings.storesPassword, true);
    EXPECT_EQ(vault->password(stored.id), QStringLiteral("se,cret"));
    ASSERT_TRUE(runSteps({QStringLiteral("setpassword:web,-"), QStringLiteral("setpassword:web")}, &window));
    // stored is a copy and does not follow the store, so it has to be read again after the steps.
    stored = *store->site(stored.id);
    // A dash as the password returns the site to having no setting at all: the method and the flag
    // are empty, not set to some other value or to false, and the vault entry is gone.
    EXPECT_FALSE(stored.settings.auth.has_value());
    EXPECT_FALSE(stored.settings.storesPassword.has_value());
    EXPECT_FALSE(vault->password(stored.id).has_value());

    // Transfers need an active session.
    ASSERT_TRUE(runSteps({QStringLiteral("transfer:down,/tmp/a,/srv/a")}, &window));
    ASSERT_TRUE(runSteps({QStringLiteral("opensite:web")}, &window));
    auto session = state.sessions().active();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->site().name, QStringLiteral("web"));
    ASSERT_TRUE(
        runSteps({QStringLiteral("transfer:down,/tmp/a,/srv/a"),
                  QStringLiteral("transfer:up,/tmp/d,/srv/d,dir"), QStringLiteral("transfer:down,/tmp/a")},
                 &window));
    const auto items = session->transfers()->items();
    // Two of the four transfer steps count. The one before the session opened was not kept for
    // later, and the one without a remote path queued nothing. A fourth field "dir" marks a
    // folder.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0)->direction(), TransferDirection::download);
    EXPECT_FALSE(items.at(0)->isDirectory());
    EXPECT_EQ(items.at(1)->direction(), TransferDirection::upload);
    EXPECT_TRUE(items.at(1)->isDirectory());
    EXPECT_EQ(items.at(1)->remotePath(), QStringLiteral("/srv/d"));

    // Only empty folders can go: the banner says so and nothing changes.
    SiteFolder folder;
    folder.name = QStringLiteral("prod");
    store->add(folder);
    // moveSite returns a value only when it refuses, so an empty result means the site is now in
    // the folder. That makes the folder non-empty, which the next step needs.
    ASSERT_FALSE(store->moveSite(store->sites().at(1).id, folder.id).has_value());
    ASSERT_TRUE(runSteps({QStringLiteral("deletefolder")}, &window));
    EXPECT_EQ(banner(), QStringLiteral("빈 폴더만 삭제할 수 있습니다."));
    EXPECT_EQ(store->folders().size(), 1);

    // Three sites less "five" leaves two; a name that matches no site removes nothing.
    ASSERT_TRUE(runSteps({QStringLiteral("removesite:five"), QStringLiteral("removesite:nobody")}, &window));
    EXPECT_EQ(store->sites().size(), 2);
}

TEST_F(WindowSnapshotTest, TheDemonstrationConsoleBootsLogsInAndAnswers)
{
    auto& state = makeState();
    WindowSnapshot::openFakeSerialSession(state);
    // The descriptor doubles as the sign that the demonstration is running: it is at least 0 while
    // open and -1 once unplugged.
    const int master = WindowSnapshot::fakeShellMaster();
    ASSERT_GE(master, 0);
    auto session = state.sessions().active();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->site().name, QStringLiteral("개발 보드 (시험)"));
    EXPECT_TRUE(session->state().isConnected());
    EXPECT_TRUE(store->sites().isEmpty()); // never part of the catalogue

    // The four typed lines: the password is not echoed, the commands are answered.
    ASSERT_TRUE(processEventsUntil(
        [&] { return screenText(*session->terminal()).contains(QStringLiteral("board\n")); },
        std::chrono::seconds(10)))
        << screenText(*session->terminal()).toStdString();
    // The wait above looks for a row that ends in "board". Neither the login line nor the prompt
    // can satisfy it early, because both have more text after that word.
    const QString text = screenText(*session->terminal());
    EXPECT_TRUE(text.contains(QStringLiteral("[    40.000000] init: line 40")));
    EXPECT_TRUE(text.contains(QStringLiteral("board login: root")));
    EXPECT_TRUE(text.contains(QStringLiteral("Password:\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("pelkam4")));
    // The answer must stand directly under its command, so the line break is part of the text
    // searched for.
    EXPECT_TRUE(text.contains(QStringLiteral("root@board:~# ls\nbin  etc  lib  usr  var")));

    // The demonstration goes on after its last answer, so the focus and the scraps are checked
    // only once it has moved to the remote files.
    ASSERT_TRUE(
        processEventsUntil([&] { return session->focus() == PaneID::remoteFiles; }, std::chrono::seconds(5)));
    ASSERT_TRUE(session->console());
    bool scrapped = false;
    // Any scrap may hold the two lines, but they must be together in one, joined by a line break.
    for (const auto& scrap : session->console()->scraps())
        scrapped = scrapped || scrap.text.contains(QStringLiteral("MAC 00:11:22:33:44:55\nIP 192.168.0.42"));
    EXPECT_TRUE(scrapped);

    // Unplugging closes the master once; a second unplug only pauses.
    WindowSnapshot::unplug();
    EXPECT_EQ(WindowSnapshot::fakeShellMaster(), -1);
    WindowSnapshot::unplug();
    EXPECT_EQ(WindowSnapshot::fakeShellMaster(), -1);
}

TEST_F(WindowSnapshotTest, ARunDescribesAndCapturesTheWindowThenAsksToQuit)
{
    Site first = serverSite(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    addSite(first);
    auto& state = makeState();
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));

    // Neither of the two folder levels exists yet; the run has to create them before it can write
    // its files.
    const QString folder = dataDir() + QStringLiteral("/shots/deep");
    WindowSnapshot::setArgumentsForTesting(args({"--shot", folder.toUtf8().constData(), "--shot-session",
                                                 "--shot-size", "640x480", "--shot-script", "wait:0.1"}));
    int quits = 0;
    WindowSnapshot::runIfRequested(state, [&] { ++quits; });
    // Only the first call of a run does anything.
    WindowSnapshot::runIfRequested(state, [&] { quits += 100; });
    // Checked before any event is processed, so "--shot-session" must open the site within the
    // call itself. The session is there but not connected.
    ASSERT_TRUE(state.sessions().active());
    EXPECT_EQ(state.sessions().active()->site().id, first.id);
    EXPECT_FALSE(state.sessions().active()->state().isConnected());

    ASSERT_TRUE(processEventsUntil([&] { return quits > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(window.size(), QSize(640, 480));

    QFile text(folder + QStringLiteral("/window.txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(text.readAll()).split(u'\n');
    ASSERT_EQ(lines.size(), 8) << lines.join(u'|').toStdString(); // seven lines and the final break
    // Geometry lines are compared by their beginning only, since their numbers depend on the
    // platform and its window frame. The lines with fixed values for this window are compared
    // whole.
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("창 프레임      (")));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("내용 뷰 bounds (0.0, 0.0, ")));
    EXPECT_EQ(lines.at(4), QStringLiteral("안전 영역 위   0.0"));
    EXPECT_EQ(lines.at(5), QStringLiteral("styleMask      titled resizable"));
    EXPECT_EQ(lines.at(6), QStringLiteral("제목줄 투명    false"));
    EXPECT_TRUE(lines.at(7).isEmpty());

    QImage image(folder + QStringLiteral("/window.png"));
    ASSERT_FALSE(image.isNull());
    // Compared with a grab of the window and not with its size of 640 by 480, because an image has
    // more pixels than that on a screen with a higher pixel ratio.
    EXPECT_EQ(image.size(), window.grab().size());
    EXPECT_FALSE(image.hasAlphaChannel());
}

TEST_F(WindowSnapshotTest, TheSavedLineComesOnlyWithTheImageWritten)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    // Taken from a grab, so these are image pixels, the unit the saved line reports.
    const QSize pixels = window.grab().size();

    struct Case {
        QString path;
        bool written;
    };
    // Unlike a whole run, capture() does not create folders, which makes a path below a missing
    // one a dependable way to have the write fail.
    const QList<Case> cases{
        {dataDir() + QStringLiteral("/window.png"), true},
        {dataDir() + QStringLiteral("/missing/folder/window.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A fresh capture for each case, so the line of the first cannot satisfy the check of the
        // second.
        LogCapture log;
        WindowSnapshot::capture(c.path);
        EXPECT_EQ(QFile::exists(c.path), c.written);
        const QString saved = QStringLiteral("[Tavik] 창을 저장했다: %1 (%2x%3)")
                                  .arg(c.path)
                                  .arg(pixels.width())
                                  .arg(pixels.height());
        // The two checks together demand exactly one outcome in the log: the saved line with path
        // and size, or the failure line with the path, in agreement with whether the file exists.
        EXPECT_EQ(log.lines().contains(saved), c.written) << log.lines().join(u'|').toStdString();
        EXPECT_EQ(log.lines().contains(QStringLiteral("[Tavik] 창을 저장하지 못했다: ") + c.path), !c.written)
            << log.lines().join(u'|').toStdString();
    }
}
