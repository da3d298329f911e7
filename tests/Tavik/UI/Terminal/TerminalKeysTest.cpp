// The terminal's key table, its Command chords and the input method.
#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <QAction>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// One row drives a key event (`key`, `modifiers`, `text`) and gives the bytes the shell must get.
// `text` is a C string and ends at its first NUL, so a row whose event text is a NUL leaves it
// empty and the test supplies the character.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    // `std::nullopt` says the key has no encoding at all, which differs from an empty array; a
    // lone Shift or F1 is such a key.
    std::optional<QByteArray> bytes;
};

// Calls the static `encode` directly, without a widget or a session, so a failure here lies in the
// mapping and not in event delivery or focus.
TEST(TerminalKeyTable, EveryKeySendsItsBytes)
{
    const auto ctrl = Qt::ControlModifier;
    const auto alt = Qt::AltModifier;
    const auto shift = Qt::ShiftModifier;
    // Shared by four rows: Shift, Control and Option each leave the Up arrow's bytes unchanged.
    const QByteArray up("\x1b[A");
    // Rows that look alike differ on purpose. Control+Option+A sends a bare \x01, while
    // Control+Option+Backslash puts an ESC before its \x1c. Control+5 arrives here with the text
    // "5" and sends "5"; the same chord with the text \x1d is tested further down. Literals such
    // as "\x1b" "f" are split because a hex escape takes every hex digit that follows, so "\x1bf"
    // would be read as one escape.
    const KeyCase cases[] = {
        {"return", Qt::Key_Return, {}, "\r", QByteArray("\r")},
        {"keypad enter", Qt::Key_Enter, {}, "\r", QByteArray("\r")},
        {"option return", Qt::Key_Return, alt, "\r", QByteArray("\r")},
        {"tab", Qt::Key_Tab, {}, "\t", QByteArray("\t")},
        {"shift tab", Qt::Key_Backtab, shift, "", QByteArray("\x1b[Z")},
        {"control shift tab", Qt::Key_Backtab, shift | ctrl, "", QByteArray("\t")},
        {"backspace", Qt::Key_Backspace, {}, "\b", QByteArray("\x7f")},
        {"control backspace", Qt::Key_Backspace, ctrl, "", QByteArray("\x7f")},
        {"escape", Qt::Key_Escape, {}, "\x1b", QByteArray("\x1b")},
        {"home", Qt::Key_Home, {}, "", QByteArray("\x1b[H")},
        {"end", Qt::Key_End, {}, "", QByteArray("\x1b[F")},
        {"page up", Qt::Key_PageUp, {}, "", QByteArray("\x1b[5~")},
        {"page down", Qt::Key_PageDown, {}, "", QByteArray("\x1b[6~")},
        {"forward delete", Qt::Key_Delete, {}, "", QByteArray("\x1b[3~")},
        {"up", Qt::Key_Up, {}, "", up},
        {"shift up", Qt::Key_Up, shift, "", up},
        {"control up", Qt::Key_Up, ctrl, "", up},
        {"option up", Qt::Key_Up, alt, "", up},
        {"down", Qt::Key_Down, {}, "", QByteArray("\x1b[B")},
        {"right", Qt::Key_Right, {}, "", QByteArray("\x1b[C")},
        {"left", Qt::Key_Left, alt, "", QByteArray("\x1b[D")},
        {"control c", Qt::Key_C, ctrl, "\x03", QByteArray("\x03")},
        {"control a", Qt::Key_A, ctrl, "\x01", QByteArray("\x01")},
        {"control z", Qt::Key_Z, ctrl, "\x1a", QByteArray("\x1a")},
        {"control bracket", Qt::Key_BracketLeft, ctrl, "\x1b", QByteArray("\x1b")},
        {"control option a", Qt::Key_A, ctrl | alt, "\x01", QByteArray("\x01")},
        {"control digit", Qt::Key_5, ctrl, "5", QByteArray("5")},
        {"control option backslash", Qt::Key_Backslash, ctrl | alt, "\x1c", QByteArray("\x1b\x1c")},
        {"option f", Qt::Key_F, alt, "f",
         QByteArray("\x1b"
                    "f")},
        {"option shift f", Qt::Key_F, alt | shift, "F",
         QByteArray("\x1b"
                    "F")},
        {"letter", Qt::Key_A, {}, "a", QByteArray("a")},
        {"capital", Qt::Key_A, shift, "A", QByteArray("A")},
        {"space", Qt::Key_Space, {}, " ", QByteArray(" ")},
        {"hangul text", 0, {}, "한", QByteArray("\xed\x95\x9c")},
        {"function key", Qt::Key_F1, {}, "", std::nullopt},
        {"function key with option", Qt::Key_F5, alt, "", std::nullopt},
        {"modifier alone", Qt::Key_Shift, shift, "", std::nullopt},
    };
    // The text is decoded as UTF-8 because of the Hangul row. Both sides are compared as
    // optionals, so a row with `std::nullopt` fails if `encode` returns even an empty array.
    for (const KeyCase& c : cases)
        EXPECT_EQ(KeyCatcher::encode(c.key, c.modifiers, QString::fromUtf8(c.text)), c.bytes) << c.name;
}

// Control and Shift are both required, and Alt on top changes nothing. Ctrl+Alt without Shift is
// therefore no Command chord, which is why Ctrl+Alt+W can still reach the shell.
TEST(TerminalKeyTable, CommandIsControlWithShift)
{
    EXPECT_TRUE(KeyCatcher::isCommand(Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(KeyCatcher::isCommand(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier));
    EXPECT_FALSE(KeyCatcher::isCommand(Qt::ControlModifier));
    EXPECT_FALSE(KeyCatcher::isCommand(Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(KeyCatcher::isCommand(Qt::ShiftModifier));
}

// Puts a real pane on a session whose channel is a fake: tests send events to `keys` and read what
// arrived from `shell->written()`. In the other direction, `shell->outputNow()` plays the server's
// output.
class TerminalKeysTest : public MainWindowFixture {
protected:
    // The base goes first because `state` and `openSession` come from it.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        session = openSession(QStringLiteral("web-01"));
        shell = shellOf(session);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null shell. TearDown still runs, and resetting an empty `pane` does nothing.
        ASSERT_TRUE(shell);
        pane = std::make_unique<TerminalPane>(*state, session);
        show(*pane, QSize(700, 400));
        // A borrowed pointer into the pane's surface. After `pane.reset()` it dangles, so a test
        // that builds another pane must fetch the catcher again.
        keys = pane->surface()->keyCatcher();
        // The clipboard belongs to the whole process, so text left by an earlier test would
        // otherwise show up here; CommandChords relies on starting with it empty.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // The pane was built on `*state` and the session, so it goes before the base takes its own
        // things down.
        pane.reset();
        MainWindowFixture::TearDown();
    }
    // `written()` grows over the whole test, so the length is noted first and only the tail is
    // returned: with "ls" already there and "\r" added, the result is "\r". No events are
    // processed here, so bytes that a later pass of the event loop would write are not counted.
    QByteArray sentBy(const std::function<void()>& action)
    {
        const qsizetype before = shell->written().size();
        action();
        return shell->written().mid(before);
    }
    // Sends a key press the way the window delivers it; answers whether the catcher took it.
    bool press(int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
    {
        // A KeyPress event starts out accepted, so a false answer means that it was explicitly
        // ignored.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        // Goes straight to the catcher and skips the shortcut handling that `QTest::keyClick`
        // performs first. Qt offers an ignored key press to the parent widgets too, so a true
        // answer could also come from one of them.
        QApplication::sendEvent(keys, &event);
        return event.isAccepted();
    }

    std::shared_ptr<Session> session;
    // The far end of the session; it records what the terminal sends.
    std::shared_ptr<FakeTerminalChannel> shell;
    std::unique_ptr<TerminalPane> pane;
    // Not owned. TerminalFocusTest points it at the catcher of its own terminal, so that `press`
    // keeps working there.
    KeyCatcher* keys = nullptr;
};

// Control chords without a letter, as Qt builds them on X11: the text is a control character of
// the chord's own, and that is what the program reads (Ctrl+\ quits, Ctrl+] leaves a serial
// console, Ctrl+/ undoes). The same events reach every kind of session through the same catcher.
TEST_F(TerminalKeysTest, ControlChordsWithoutALetterSendTheirControlCharacter)
{
    const auto ctrl = Qt::ControlModifier;
    // Here the event's text decides, not the key: Ctrl+5 carries \x1d and sends \x1d, while Ctrl+9
    // carries a plain "9" and sends "9". The three rows with an empty text expect a single NUL,
    // and the loop puts that NUL into the event.
    const KeyCase x11[] = {
        {"control backslash", Qt::Key_Backslash, ctrl, "\x1c", QByteArray("\x1c")},
        {"control bracket right", Qt::Key_BracketRight, ctrl, "\x1d", QByteArray("\x1d")},
        {"control slash", Qt::Key_Slash, ctrl, "\x1f", QByteArray("\x1f")},
        {"control space", Qt::Key_Space, ctrl, "", QByteArray(1, '\0')},
        {"control grave", Qt::Key_QuoteLeft, ctrl, "", QByteArray(1, '\0')},
        {"control 2", Qt::Key_2, ctrl, "", QByteArray(1, '\0')},
        {"control 3", Qt::Key_3, ctrl, "\x1b", QByteArray("\x1b")},
        {"control 4", Qt::Key_4, ctrl, "\x1c", QByteArray("\x1c")},
        {"control 5", Qt::Key_5, ctrl, "\x1d", QByteArray("\x1d")},
        {"control 6", Qt::Key_6, ctrl, "\x1e", QByteArray("\x1e")},
        {"control 7", Qt::Key_7, ctrl, "\x1f", QByteArray("\x1f")},
        {"control 8", Qt::Key_8, ctrl, "\x7f", QByteArray("\x7f")},
        {"control 9", Qt::Key_9, ctrl, "9", QByteArray("9")},
        {"control a", Qt::Key_A, ctrl, "\x01", QByteArray("\x01")},
        {"control bracket left", Qt::Key_BracketLeft, ctrl, "\x1b", QByteArray("\x1b")},
    };
    for (const KeyCase& c : x11) {
        SCOPED_TRACE(c.name);
        // A NUL is the text of the Ctrl+Space family; a C string cannot carry it.
        const QString text = c.bytes == QByteArray(1, '\0') ? QString(QChar(0)) : QString::fromLatin1(c.text);
        // A ShortcutOverride event starts out ignored, so it ends up accepted only if a handler
        // claims the chord. Claiming it makes Qt deliver an ordinary key press instead of firing a
        // matching shortcut.
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers, text);
        QApplication::sendEvent(keys, &override);
        EXPECT_TRUE(override.isAccepted()) << "the terminal's before any shortcut";
        bool taken = false;
        // `sentBy` returns only the bytes, so the answer of `press` is carried out through
        // `taken`. Dereferencing `c.bytes` requires every row of this table to have a value.
        EXPECT_EQ(sentBy([&] { taken = press(c.key, c.modifiers, text); }), *c.bytes);
        EXPECT_TRUE(taken);
    }
}

TEST_F(TerminalKeysTest, ArrowsSendTheSameBytesWhateverModeTheServerSet)
{
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Up); }), QByteArray("\x1b[A"));
    // Application cursor mode and keypad mode change nothing.
    shell->outputNow(QByteArray("\x1b[?1h\x1b="));
    // A terminal that honoured application cursor mode would send \x1bOA here; this one must keep
    // to \x1b[A.
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Up); }), QByteArray("\x1b[A"));
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Left); }), QByteArray("\x1b[D"));
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Return); }), QByteArray("\r"));
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Tab); }), QByteArray("\t"));
    // `keyClicks` sends one key after another, so this also shows that the bytes of successive
    // keys arrive in order.
    EXPECT_EQ(sentBy([&] { QTest::keyClicks(keys, QStringLiteral("ls")); }), QByteArray("ls"));
}

TEST_F(TerminalKeysTest, TypingFollowsTheOutputAndClearsTheSelection)
{
    shell->outputNow(QByteArray("hello"));
    pane->surface()->selectAll();
    // Stands for a user who has scrolled back; without it the last check would pass even if typing
    // changed nothing.
    pane->surface()->setFollowing(false);
    // Only the side effects of the key matter, so the bytes are dropped.
    sentBy([&] { QTest::keyClick(keys, Qt::Key_X); });
    EXPECT_FALSE(pane->surface()->selection());
    EXPECT_TRUE(pane->surface()->isFollowing());
}

// The steps build on each other: the selection made by Select All serves both the copy and the
// scrap, and the clipboard set for the scrap is what gets pasted afterwards. Moving a step changes
// what the later ones see.
TEST_F(TerminalKeysTest, CommandChords)
{
    const auto command = Qt::ControlModifier | Qt::ShiftModifier;
    shell->outputNow(QByteArray("uptime output"));
    // Copy with nothing selected passes the chord on.
    EXPECT_FALSE(press(Qt::Key_C, command, QStringLiteral("C")));
    // SetUp emptied the clipboard, so any text here would have come from the refused copy.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    // Select all, then copy: the whole text, with a flash.
    EXPECT_TRUE(press(Qt::Key_A, command, QStringLiteral("A")));
    ASSERT_TRUE(pane->surface()->selection());
    EXPECT_TRUE(press(Qt::Key_C, command, QStringLiteral("C")));
    // Only the end is compared, because the selection covers the whole terminal, including what
    // stands above this line.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("\nuptime output")));
    ASSERT_TRUE(pane->surface()->flash());
    EXPECT_EQ(pane->surface()->flash()->text, QStringLiteral("복사됨"));
    // Scrap (Shift-Command, here Ctrl+Shift+Alt): into the recorder, the clipboard untouched.
    const QString copied = QGuiApplication::clipboard()->text();
    // Different text goes in, so that a scrap that wrongly wrote to the clipboard would be noticed
    // below.
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted"));
    EXPECT_FALSE(press(Qt::Key_P, command, QStringLiteral("P"))) << "without Shift the chord is passed on";
    EXPECT_TRUE(session->console()->scraps().isEmpty());
    EXPECT_TRUE(press(Qt::Key_P, command | Qt::AltModifier, QStringLiteral("P")));
    // Fatal on purpose, since `first()` on an empty list is not allowed.
    ASSERT_EQ(session->console()->scraps().size(), 1);
    // The recorder holds the selection without its leading and trailing whitespace, unlike the
    // clipboard copy.
    EXPECT_EQ(session->console()->scraps().first().text, copied.trimmed());
    EXPECT_EQ(pane->surface()->flash()->text, QStringLiteral("기록판에 담김"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo pasted"));
    // Paste goes through the state's guard (development: straight to the shell).
    EXPECT_EQ(sentBy([&] { EXPECT_TRUE(press(Qt::Key_V, command, QStringLiteral("V"))); }),
              QByteArray("echo pasted"));
    // With Option or Control held, paste is passed on; other letters too.
    EXPECT_EQ(sentBy([&] { EXPECT_FALSE(press(Qt::Key_V, command | Qt::AltModifier, QStringLiteral("V"))); }),
              QByteArray());
    EXPECT_EQ(
        sentBy([&] { EXPECT_FALSE(press(Qt::Key_V, command | Qt::MetaModifier, QStringLiteral("V"))); }),
        QByteArray());
    EXPECT_FALSE(press(Qt::Key_Q, command, QStringLiteral("Q")));
    // An empty clipboard pastes nothing.
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(sentBy([&] { press(Qt::Key_V, command, QStringLiteral("V")); }), QByteArray());
}

// Counterpart of the paste in CommandChords: on a production session the text is held in the state
// as a pending paste and not one byte goes out.
TEST_F(TerminalKeysTest, RiskyPasteWaitsForTheConfirmation)
{
    // From here `keys` and `shell` no longer serve this test: the first pointed into the old pane,
    // the second belongs to the other session.
    pane.reset();
    auto production = openSession(QStringLiteral("db-01"), RiskLevel::production);
    pane = std::make_unique<TerminalPane>(*state, production);
    show(*pane, QSize(700, 400));
    QGuiApplication::clipboard()->setText(QStringLiteral("rm -rf /srv/data"));
    const auto productionShell = shellOf(production);
    pane->surface()->keyCatcher()->paste();
    EXPECT_TRUE(productionShell->written().isEmpty());
    // Fatal, because the next line dereferences the pending paste.
    ASSERT_TRUE(state->pendingPaste());
    EXPECT_EQ(state->pendingPaste()->text, QStringLiteral("rm -rf /srv/data"));
}

// Key events that carry Hangul text without an input method (a test driver, a remote-desktop
// client): the text goes out as it is, whatever key code comes with it.
TEST_F(TerminalKeysTest, HangulInKeyEventsWithoutAnInputMethodGoesOutAsTyped)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QByteArray bytes;
    };
    // The key code must never win over the text: Key_G with "ㅎ" sends ㅎ, not g. 0xD55C is the code
    // point of 한, whose UTF-8 form is ed 95 9c. The decomposed row holds three conjoining letters,
    // nine bytes in UTF-8, and must leave as that same three-byte syllable.
    const Case cases[] = {
        {"no key code", 0, {}, QStringLiteral("한"), QByteArray("\xed\x95\x9c")},
        {"the syllable as key code", 0xD55C, {}, QStringLiteral("한"), QByteArray("\xed\x95\x9c")},
        {"unknown key", Qt::Key_unknown, {}, QStringLiteral("글"), QByteArray("\xea\xb8\x80")},
        {"a Latin key code", Qt::Key_G, {}, QStringLiteral("ㅎ"), QByteArray("\xe3\x85\x8e")},
        {"shifted", Qt::Key_Q, Qt::ShiftModifier, QStringLiteral("ㅃ"), QByteArray("\xe3\x85\x83")},
        {"a whole word", 0, {}, QStringLiteral("한글"), QByteArray("\xed\x95\x9c\xea\xb8\x80")},
        {"decomposed",
         0,
         {},
         QString::fromUtf8("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"),
         QByteArray("\xed\x95\x9c")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentBy([&] { EXPECT_TRUE(press(c.key, c.modifiers, c.text)) << c.name; }), c.bytes)
            << c.name;
        // Text from key events is sent directly and must not leave a composition behind.
        EXPECT_TRUE(session->terminal()->composing().isEmpty()) << c.name;
    }
}

TEST_F(TerminalKeysTest, InputMethodComposesAndCommitsComposedText)
{
    {
        // Carries preedit text and no commit string, which is how an input method reports a
        // syllable still being built.
        QInputMethodEvent compose(QStringLiteral("ㅎ"), {});
        QApplication::sendEvent(keys, &compose);
    }
    EXPECT_EQ(session->terminal()->composing(), QStringLiteral("ㅎ"));
    EXPECT_EQ(keys->markedRange(), (std::pair<int, int>(0, 1)));
    EXPECT_TRUE(shell->written().isEmpty());
    // An arrow while composing goes out at once; the composition stays.
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_Left); }), QByteArray("\x1b[D"));
    EXPECT_EQ(session->terminal()->composing(), QStringLiteral("ㅎ"));

    // The literal for "a한b" is split before the b, since b is a hex digit and would be drawn into
    // the \x9c escape.
    const std::pair<QString, QByteArray> commits[] = {
        {QStringLiteral("한"), QByteArray("\xed\x95\x9c")},
        // The same syllable as conjoining letters is composed before it is sent.
        {QString::fromUtf8("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"), QByteArray("\xed\x95\x9c")},
        {QStringLiteral("a한b"), QByteArray("a\xed\x95\x9c"
                                            "b")},
    };
    // The first commit ends the "ㅎ" composition opened above; the others arrive with none open.
    // Each must leave neither composing text nor a marked range.
    for (const auto& [text, bytes] : commits) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        EXPECT_EQ(sentBy([&] { QApplication::sendEvent(keys, &commit); }), bytes);
        EXPECT_TRUE(session->terminal()->composing().isEmpty());
        EXPECT_FALSE(keys->markedRange());
    }
    // A commit with a new composition: the text goes out, the new syllable is marked.
    QInputMethodEvent both(QStringLiteral("ㄱ"), {});
    // One event can finish a syllable and start the next. Only the commit string is sent, 가 as ea
    // b0 80, while ㄱ stays local until it is committed.
    both.setCommitString(QStringLiteral("가"));
    EXPECT_EQ(sentBy([&] { QApplication::sendEvent(keys, &both); }), QByteArray("\xea\xb0\x80"));
    EXPECT_EQ(session->terminal()->composing(), QStringLiteral("ㄱ"));
    // Abandoning the composition clears it and sends nothing.
    QInputMethodEvent abandon;
    EXPECT_EQ(sentBy([&] { QApplication::sendEvent(keys, &abandon); }), QByteArray());
    EXPECT_TRUE(session->terminal()->composing().isEmpty());
    // Input methods use this rectangle to place their candidate window; the catcher reports its
    // entire area.
    EXPECT_EQ(keys->inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(keys->rect()));
}

TEST_F(TerminalKeysTest, DeadPaneReconnectsOnAnyKey)
{
    pane.reset();
    Site site = addSite(serverSite(QStringLiteral("idle")));
    auto idle = state->sessions().open(site, {}, true, false);
    // Set before the pane exists, so the pane has to read the failure from the session's current
    // state rather than from a change signal.
    idle->setState(ConnectionState::failed(QStringLiteral("연결할 수 없습니다.")));
    pane = std::make_unique<TerminalPane>(*state, idle);
    show(*pane, QSize(700, 400));
    ASSERT_TRUE(pane->isDead());
    // Its stream never ran: no exit code, so no button, but keys reconnect.
    EXPECT_FALSE(pane->surface()->reconnectButton()->isVisible());
    QTest::keyClick(pane->surface()->keyCatcher(), Qt::Key_Return);
    // Leaving the failed state is all that is required; how far the new attempt gets is not
    // checked.
    EXPECT_FALSE(idle->state().isFailed());
    EXPECT_FALSE(pane->isDead());
}

TEST_F(TerminalKeysTest, ClickInThePaneClaimsTheKeyboard)
{
    // Moves both the session's focus and Qt's keyboard focus away first, so the click has
    // something to change in each.
    session->setFocus(PaneID::remoteFiles);
    keys->clearFocus();
    ASSERT_FALSE(keys->hasFocus());
    const int claims = pane->focusClaims();
    // The header is clicked, not the text area: any part of the pane should count.
    QTest::mouseClick(pane->header(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(session->focus(), PaneID::terminal);
    EXPECT_GT(pane->focusClaims(), claims);
    pane->activateWindow();
    // Qt gives a widget focus only in an active window, and activation comes through the event
    // loop, so this waits instead of checking at once.
    EXPECT_TRUE(processEventsUntil([&] { return keys->hasFocus(); }));
}

// A window around the terminal with a search field above it, as the sidebar's.
class TerminalFocusTest : public TerminalKeysTest {
protected:
    void SetUp() override
    {
        TerminalKeysTest::SetUp();
        // Drops the base's pane, as the same session gets a new one inside the window. `pane`
        // stays null in these tests; they use `terminal`.
        pane.reset();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        column->addWidget(field);
        terminal = new TerminalPane(*state, session, window.get());
        column->addWidget(terminal, 1);
        show(*window, QSize(700, 450));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The old catcher went away with the base's pane, so `keys` is pointed at the new one
        // before anything uses it.
        keys = terminal->surface()->keyCatcher();
        ASSERT_TRUE(processEventsUntil([&] { return keys->hasFocus(); }))
            << "shown focused, it takes the keyboard";
    }
    void TearDown() override
    {
        // Deletes `field` and `terminal` as child widgets, and must come before the base teardown
        // because the terminal still refers to `state`.
        window.reset();
        TerminalKeysTest::TearDown();
    }
    // Lets deferred claims run.
    static void settle()
    {
        // The tests that call this expect nothing to happen, so there is no condition to wait for.
        // Several passes give a claim queued by another event its turn as well.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    // Owned by `window`, as is `terminal`; neither may be deleted separately.
    QLineEdit* field = nullptr;
    TerminalPane* terminal = nullptr;
};

// What changes by itself never takes the keyboard from a field being typed into, and what the field
// gets typed (Return included) stays there.
TEST_F(TerminalFocusTest, ChangesOfTheConnectionLeaveTheKeyboardWhereItIs)
{
    struct Case {
        const char* what;
        std::function<void()> happen;
    };
    // Run in order on one session, each from the state the previous one left: failed, connecting,
    // connected, output, shell closed. The font scale is set back to 1.0 because
    // `Typography::shared()` outlives the test.
    const Case cases[] = {
        {"the connection fails",
         [&] { session->setState(ConnectionState::failed(QStringLiteral("끊겼다"))); }},
        {"it connects again",
         [&] {
             session->setState(ConnectionState::connecting());
             session->setState(ConnectionState::connected());
         }},
        {"output arrives", [&] { shell->outputNow(QByteArray("$ ")); }},
        {"the shell ends", [&] { shell->closeNow(QStringLiteral("끝났다")); }},
        {"the font scale changes",
         [&] {
             Typography::shared().setScale(1.1);
             Typography::shared().setScale(1.0);
         }},
    };
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    for (const Case& c : cases) {
        c.happen();
        settle();
        EXPECT_TRUE(field->hasFocus()) << c.what;
    }
    const QByteArray before = shell->written();
    // Typed into whichever widget has focus, not into `field` by name, so a stolen keyboard would
    // show up as missing text.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("db-01"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("db-01"));
    EXPECT_EQ(shell->written(), before);
}

// The user's own requests take the keyboard for the terminal, and so does any change while nothing
// else holds it.
TEST_F(TerminalFocusTest, TheUserOrAnEmptyWindowGivesTheTerminalTheKeyboard)
{
    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    // In the last case the state change is the kind that must not steal focus from a field; it
    // succeeds here only because `clearFocus` left the keyboard with nobody.
    const Case cases[] = {
        {"a click in the terminal",
         [&] { QTest::mouseClick(terminal->header(), Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"a command that focuses it", [&] { session->setFocus(PaneID::terminal); }},
        {"a change while the keyboard is free",
         [&] {
             field->clearFocus();
             session->setState(ConnectionState::connecting());
         }},
    };
    for (const Case& c : cases) {
        // Takes the keyboard back before each case, so that none passes on the focus won by the
        // one before.
        field->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
        c.ask();
        EXPECT_TRUE(processEventsUntil([&] { return keys->hasFocus(); })) << c.what;
    }
}

// Every key a terminal program can receive reaches the shell before any shortcut of the window;
// only Command chords (Ctrl+Shift) are the menus'.
TEST_F(TerminalFocusTest, ChordsOfTerminalProgramsReachTheShellBeforeTheMenus)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QByteArray bytes;
        bool isMenus;
    };
    // A Control chord sends the letter's place in the alphabet: W is the 23rd, hence \x17, and Y
    // the 25th, hence \x19. Alt added to it puts no ESC in front, whereas Alt alone does. Rows for
    // the menus expect no bytes.
    const Case cases[] = {
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, "\x17", false},
        {"Ctrl+Alt+W", Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, "\x17", false},
        {"Ctrl+Alt+Y", Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier, "\x19", false},
        {"Alt+B", Qt::Key_B, Qt::AltModifier,
         "\x1b"
         "b",
         false},
        {"Alt+.", Qt::Key_Period, Qt::AltModifier, "\x1b.", false},
        {"Ctrl+R", Qt::Key_R, Qt::ControlModifier, "\x12", false},
        {"Ctrl+Shift+K", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "", true},
        {"Ctrl+Shift+Alt+W", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, "", true},
    };
    for (const Case& c : cases) {
        QAction action(window.get());
        action.setShortcut(QKeySequence(QKeyCombination(c.modifiers, Qt::Key(c.key))));
        // A shortcut works only once its action is attached to a widget; the window stands in for
        // the menus here.
        window->addAction(&action);
        int fired = 0;
        QObject::connect(&action, &QAction::triggered, [&] { ++fired; });
        // `keyClick` tries shortcuts before it delivers the key, as a real key press would.
        // Together with the next check this proves that each chord goes to exactly one side: bytes
        // and no trigger, or a trigger and no bytes.
        EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key(c.key), c.modifiers); }), c.bytes) << c.name;
        EXPECT_EQ(fired, c.isMenus ? 1 : 0) << c.name;
        window->removeAction(&action);
    }
}

// The Edit menu in the terminal: its chords reach the menu's items, which act as the terminal's own
// chords do (a paste goes out once); the open menu shows copy only with a selection; plain Ctrl+C
// stays the program's.
TEST_F(TerminalFocusTest, EditMenuActsOnTheTerminal)
{
    TavikCommands commands(*state, {});
    QMenu* edit = nullptr;
    for (QMenu* menu : commands.menus()) {
        // Attaches the items to the test window, because without that their shortcuts would not be
        // active in it.
        window->addActions(menu->actions());
        if (menu->title() == QStringLiteral("편집"))
            edit = menu;
    }
    ASSERT_TRUE(edit);
    QAction* copy = commands.action(QStringLiteral("copy"));
    shell->outputNow(QByteArray("uptime output"));
    ASSERT_TRUE(keys->hasFocus());

    // Emitted by hand to run what happens on opening, without a popup that would take the
    // keyboard.
    emit edit->aboutToShow();
    EXPECT_FALSE(copy->isEnabled()) << "nothing selected";
    emit edit->aboutToHide();
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted"));
    const auto command = Qt::ControlModifier | Qt::ShiftModifier;
    // Both the menu item and the catcher know this chord, so the exact match matters: a double
    // paste would give "echo pastedecho pasted".
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_V, command); }), QByteArray("echo pasted"));
    QTest::keyClick(keys, Qt::Key_A, command);
    ASSERT_TRUE(terminal->surface()->selection());
    // The item's state is worked out again on each opening, so the selection made since the first
    // one now enables it.
    emit edit->aboutToShow();
    EXPECT_TRUE(copy->isEnabled());
    emit edit->aboutToHide();
    QTest::keyClick(keys, Qt::Key_C, command);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("uptime output")));
    EXPECT_EQ(sentBy([&] { QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier); }), QByteArray("\x03"));
    // Detaches the items again before `commands` goes out of scope, since the window lives on
    // until TearDown.
    for (QMenu* menu : commands.menus())
        for (QAction* action : menu->actions())
            window->removeAction(action);
}

} // namespace
