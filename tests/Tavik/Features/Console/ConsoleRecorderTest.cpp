/*
 * Drives a ConsoleRecorder with scripted keystrokes and terminal output, then checks the entries,
 * scraps and signals that come out. Most tests are tables: a case lists Steps, a player hands them
 * over in order, and the resulting entries are compared with an Expected list. The free play
 * function feeds the recorder alone, with at most a fixed string standing in for the cursor row.
 * WiredRecorder also runs a VTEngine, which has to take in each piece of output before the
 * recorder does, because the recorder reads its lines off that screen. The last tests feed a
 * ConsoleTextFilter directly, with output cut at awkward places.
 */
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/BracketedPasteMarks.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tavik;

namespace {

// Given to the recorders as their clock, so that timestamps can be compared exactly. It is in UTC
// to keep the machine's time zone out of the tests.
const QDateTime fixedTime = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());

// One chunk of a session. The free play function turns secretInput into noteInput's second
// argument; WiredRecorder::play passes false for both kinds of input, so there the distinction has
// no effect.
struct Step {
    enum Kind { input, output, secretInput } kind;
    std::string bytes;
};

Step in(std::string bytes)
{
    return {Step::input, std::move(bytes)};
}

Step out(std::string bytes)
{
    return {Step::output, std::move(bytes)};
}

// What an entry should hold. The defaults let a table write {"ls"} for a command that was typed in
// the open and has no output, so a flag appears in a row where it matters.
struct Expected {
    Expected(std::string command, bool hidden = false, bool recalled = false, std::string output = {})
        : command(std::move(command)), hidden(hidden), recalled(recalled), output(std::move(output))
    {}
    std::string command;
    bool hidden;
    bool recalled;
    std::string output;
};

// A session and the entries it must leave, oldest first. LineEditorTable uses the same type but
// ignores cursorRow, since its line is read from a real engine.
struct SessionCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> cursorRow; // what the terminal's cursor row reads; none: no reader
    std::vector<Expected> entries;
};

// Hands each step over as one chunk, so a case chooses where chunks break by how it splits its
// strings. That matters for the echo cases: "l", "s", "\r\nres\n" must give the same output as if
// the echo had come whole.
void play(ConsoleRecorder& recorder, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        // The size is passed along because a pointer alone would end the bytes at the first NUL.
        const QByteArray bytes(step.bytes.data(), qsizetype(step.bytes.size()));
        if (step.kind == Step::output) {
            recorder.noteOutput(bytes);
        } else {
            recorder.noteInput(bytes, step.kind == Step::secretInput);
        }
    }
}

// Here nobody calls noteBracketedPaste, so the entries come from the keys, the output and, where a
// case gives one, the cursor row.
TEST(ConsoleRecorder, SessionTable)
{
    // The trailing blank is part of what makes this a prompt: ShellPromptTable expects the same
    // text without it to be refused.
    const std::string prompt = "me@host:~$ ";
    // In the first case "ls\r" opens an entry, the text up to the line feed is dropped as echo,
    // "file1\n" and the prompt are kept, and the prompt closes the entry, so "late output" goes
    // nowhere. For a recall the command is cut out of the cursor row: "$ a # b $ c" gives "b $ c",
    // because a hash marker is preferred to a dollar. Some literals are split in two, as in
    // "\x7f\x08" "a\r", because a hex escape swallows any hex digits that follow and "\x08a" would
    // be one character.
    const std::vector<SessionCase> cases = {
        {"command with output and prompt",
         {in("ls\r"), out("\r\nfile1\r\n" + prompt), out("late output\n")},
         {},
         {{"ls", false, false, "file1\n" + prompt}}},
        {"backspace edits the line", {in("lx\x7fs\r")}, {}, {{"ls"}}},
        {"backspace with nothing typed",
         {in("\x7f\x08"
             "a\r")},
         {},
         {{"a"}}},
        {"completion and arrows are not seen", {in("cd Doc\t\x1b[D\x1b[C\r")}, {}, {{"cd Doc"}}},
        {"option-modified key leaves nothing",
         {in("a\x1b"
             "b"
             "c\r")},
         {},
         {{"ac"}}},
        {"bracketed paste markers dropped", {in("\x1b[200~echo hi\x1b[201~\r")}, {}, {{"echo hi"}}},
        {"title string in input dropped", {in("x\x1b]0;t\x07y\x1b]0;t\x1b\\z\r")}, {}, {{"xyz"}}},
        {"Ctrl-C clears the line", {in("abc\x03\r")}, {}, {}},
        {"Ctrl-D clears the line", {in("abc\x04\r")}, {}, {}},
        {"Ctrl-C keeps the open entry open",
         {in("sleep 9\r"), out("\r\n"), in("xyz\x03\r"), out("tick\n")},
         {},
         {{"sleep 9", false, false, "tick\n"}}},
        {"empty line at a prompt records nothing", {out(prompt), in("\r")}, {}, {}},
        {"LF also commits", {in("pwd\n")}, {}, {{"pwd"}}},
        {"recall read back after the known prompt",
         {out(prompt), in("\x1b[A"), in("\r")},
         prompt + "make install",
         {{"make install"}}},
        {"down arrow recalls too", {out(prompt), in("\x1b[B\r")}, prompt + "uptime   ", {{"uptime"}}},
        {"recall after the last hash marker", {in("\x1b[A\r")}, "root@box:/# ls -l", {{"ls -l"}}},
        {"hash marker wins over dollar", {in("\x1b[A\r")}, "$ a # b $ c", {{"b $ c"}}},
        {"recall without a marker is unreadable", {in("\x1b[A\r")}, "weird> ls", {{"", false, true}}},
        {"recall of the bare prompt records nothing", {out(prompt), in("\x1b[A\r")}, prompt, {}},
        {"recall of an empty row records nothing", {in("\x1b[A\r")}, "   ", {}},
        {"recall without a line reader", {in("\x1b[A\r")}, std::nullopt, {{"", false, true}}},
        // Whatever the prompt says, a line the far side never shows back is no command.
        {"a line the far side never shows stays hidden",
         {out("Token (will be hidden): "), in("tok-1\r"), out("$ ")},
         "Token (will be hidden):",
         {{"", true, false, ""}}},
        {"a line shown back after it was entered",
         {out(prompt), in("ls\r"), out("ls\r\nf\n")},
         prompt,
         {{"ls", false, false, "f\n"}}},
        {"typing after a recall wins", {in("\x1b[Ax\r"), out("\r\n")}, "$ oldx", {{"x"}}},
        {"recall forgotten by Ctrl-C", {in("\x1b[A\x03\r")}, "$ old", {}},
        {"password prompt hides the line",
         {out("[sudo] password for me: "), in("hunter2\r"), out("\r\nok\n")},
         {},
         {{"", true, false, "ok\n"}}},
        {"passphrase prompt", {out("Enter passphrase for key '/k/id':"), in("s3cret\r")}, {}, {{"", true}}},
        {"verification code any case", {out("VERIFICATION CODE:"), in("123456\r")}, {}, {{"", true}}},
        {"empty line at a password prompt", {out("Password: "), in("\r")}, {}, {{"", true}}},
        {"password word on an earlier line of the tail",
         {out("Changing password\nCurrent:"), in("old\r")},
         {},
         {{"", true}}},
        {"Korean sudo prompt",
         {out("[sudo] me\xec\x9d\x98 \xec\x95\x94\xed\x98\xb8: "), in("pw\r")},
         {},
         {{"", true}}},
        {"Korean password prompt",
         {out("\xeb\xb9\x84\xeb\xb0\x80\xeb\xb2\x88\xed\x98\xb8:"), in("pw\r")},
         {},
         {{"", true}}},
        {"PIN prompt", {out("Enter PIN for 'token': "), in("1234\r")}, {}, {{"", true}}},
        {"passcode prompt", {out("Passcode:"), in("4321\r")}, {}, {{"", true}}},
        {"secret chunk is not looked at", {in("ab"), {Step::secretInput, "cd\r"}, in("e\r")}, {}, {{"e"}}},
        {"Korean syllable is one character",
         {in("\xed\x95\x9c\x7f\xea\xb8\x80\xeb\x8b\xa4\r")},
         {},
         {{"\xea\xb8\x80\xeb\x8b\xa4"}}},
        {"echo dropped until a line feed",
         {in("ls\r"), out("l"), out("s"), out("\r\nres\n")},
         {},
         {{"ls", false, false, "res\n"}}},
        {"output without an entry is kept nowhere", {out("motd\n" + prompt)}, {}, {}},
        {"escape sequences leave no trace",
         {in("x\r"), out("\r\n\x1b[1;31mred\x1b[0m\x1b]0;title\x07\x1b(B\tcol\r\n\x1b"
                         "7\x08\x07"
                         "end\n")},
         {},
         {{"x", false, false, "red\tcol\nend\n"}}},
        {"a new commit replaces the open entry",
         {in("a\r"), out("\r\n1\n"), in("b\r"), out("\r\n2\n")},
         {},
         {{"a", false, false, "1\n"}, {"b", false, false, "2\n"}}},
        {"typed ahead is forgotten at the prompt",
         {in("sleep 1\r"), out("\r\n"), in("ahead"), out(prompt), in("\r")},
         {},
         {{"sleep 1", false, false, prompt}}},
        {"prompt inside the echo chunk does not close",
         {in("x\r"), out("x " + prompt), out("\r\nmore\n")},
         {},
         {{"x", false, false, "more\n"}}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder per case, so a half-typed line or an open entry can't leak into the next
        // one.
        ConsoleRecorder recorder([] { return fixedTime; });
        // Having no reader is different from reading a blank row: after an arrow key and Enter the
        // first gives an entry with isRecalled set and no command, the second gives no entry.
        if (c.cursorRow) {
            const QString row = QString::fromStdString(*c.cursorRow);
            // Captured by value because row dies at the end of this block, while the callback is
            // used later, during play.
            recorder.currentInputLine = [row] { return row; };
        }
        play(recorder, c.steps);
        // Has to be an ASSERT: the loop below indexes the recorder's list by the expected count
        // and would run past its end if there were fewer entries.
        ASSERT_EQ(recorder.entries().size(), qsizetype(c.entries.size()));
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            const ConsoleEntry& entry = recorder.entries()[qsizetype(k)];
            EXPECT_EQ(entry.command.toStdString(), c.entries[k].command) << "entry " << k;
            EXPECT_EQ(entry.isHidden, c.entries[k].hidden) << "entry " << k;
            EXPECT_EQ(entry.isRecalled, c.entries[k].recalled) << "entry " << k;
            EXPECT_EQ(entry.output.toStdString(), c.entries[k].output) << "entry " << k;
            EXPECT_EQ(entry.sentAt, fixedTime);
            // removeEntry picks its entry by this id, so a null one would leave the entry without
            // a handle of its own.
            EXPECT_FALSE(entry.id.isNull());
        }
    }
}

// A recorder wired to a terminal engine as a session wires it, output split where bracketed paste
// turns; the bytes are bash's own for the keys typed.
struct WiredRecorder {
    // 24 rows of 40 columns, narrow enough for a moderately long command to wrap. It is declared
    // before the recorder and so destroyed after it, which keeps the screen alive for as long as
    // the recorder's callbacks may read it.
    VTEngine engine{24, 40};
    BracketedPasteMarks marks;
    ConsoleRecorder recorder{[] { return fixedTime; }};

    // The callbacks hold this object's address, so they are valid only while it stays where it was
    // built; the tests keep it as a local variable and use it in place.
    WiredRecorder()
    {
        recorder.currentInputLine = [this] { return engine.currentLineText(); };
        recorder.cursorPlace = [this] { return ScreenPlace::ofCursor(engine); };
        recorder.screenText = [this](const ScreenPlace& from, const ScreenPlace& to) {
            return ScreenPlace::text(engine, from, to);
        };
    }
    // Cuts output at the marks and reports each mark between the pieces. If scan finds one mark
    // with end 10 in a chunk of 16 bytes, engine and recorder get bytes 0 to 9, the recorder is
    // told mark.on, and then both get bytes 10 to 15. Without the cut the engine's cursor would
    // already be past the turning point when the recorder hears of it.
    void play(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            const QByteArray bytes = QByteArray::fromStdString(step.bytes);
            if (step.kind != Step::output) {
                recorder.noteInput(bytes, false);
                continue;
            }
            // Start of the part not yet handed over, as an offset into this step's bytes; it moves
            // to mark.end after each piece.
            qsizetype from = 0;
            for (const BracketedPasteMarks::Mark& mark : marks.scan(bytes)) {
                // The engine goes first: when noteOutput runs, the screen and cursor the recorder
                // can ask for must already include this piece.
                engine.feed(bytes.sliced(from, mark.end - from));
                recorder.noteOutput(bytes.sliced(from, mark.end - from));
                from = mark.end;
                recorder.noteBracketedPaste(mark.on);
            }
            // What follows the last mark. With no mark, from is still 0 and this is the whole
            // chunk; if a mark ends the chunk, it is an empty piece.
            engine.feed(bytes.sliced(from));
            recorder.noteOutput(bytes.sliced(from));
        }
    }
};

// Switches bracketed paste on. In these cases it stands right before a prompt and tells the
// recorder that the line editor is now reading.
const std::string editorOn = "\x1b[?2004h";
// What the shell sends when it takes a line: the line break for Enter, bracketed paste off, then a
// return to the first column. Text joined on after this is the command's output.
const std::string accepted = "\r\n\x1b[?2004l\r";

// With a shell whose line editor says when it reads, an entry is the line it accepted as the screen
// shows it, with the output that followed it; nothing else becomes one.
TEST(ConsoleRecorder, LineEditorTable)
{
    // With "$ echo " in front this takes 57 cells on a 40-column screen: 33 letters on the first
    // row and 17 on the second. The command must come back without a break where the row ended.
    const std::string wide(50, 'w');
    // In the first case six left arrows move the cursor from offset 15 to offset 9 of "echo helo
    // there", so the l lands behind "helo"; simply appending keys would give "echo helo therel".
    // The loop cases join lines read at "> " prompts into one command with line feeds. In the
    // Ctrl-R case 30 numbers overflow the 24 rows, so the prompt sits at the foot and drawing the
    // wrapped match scrolls the screen while a line is being edited; the command must still be
    // read from where its line has moved to.
    const std::vector<SessionCase> cases = {
        {"a line edited with arrows",
         {out(editorOn + "$ "), in("echo helo there"), out("echo helo there"),
          in("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Dl"), out("\x08\x08\x08\x08\x08\x08\x1b[1@l"), in("\r"),
          out(accepted + "helol there\r\n" + editorOn + "$ ")},
         {},
         {{"echo helol there", false, false, "helol there\n"}}},
        {"a line wrapped over rows",
         {out(editorOn + "$ "), in("echo " + wide), out("echo " + wide), in("\r"),
          out(accepted + wide + "\r\n" + editorOn + "$ ")},
         {},
         {{"echo " + wide, false, false, wide + "\n"}}},
        {"an interrupted line runs nothing",
         {out(editorOn + "$ "), in("echo half"), out("echo half"), in("\x03"),
          out("^C\x1b[?2004l\r\x1b[?2004h\x1b[?2004l\r\r\n" + editorOn + "$ ")},
         {},
         {}},
        {"a prompt that changes after cd",
         {out(editorOn + "~$ "), in("cd /tmp\r"), out("cd /tmp" + accepted + editorOn + "/tmp$ "), in("ls\r"),
          out("ls" + accepted + "f1\r\n" + editorOn + "/tmp$ ")},
         {},
         {{"cd /tmp"}, {"ls", false, false, "f1\n"}}},
        {"a for loop over three lines",
         {out(editorOn + "$ "), in("for i in 1 2\r"), out("for i in 1 2" + accepted + editorOn + "> "),
          in("do echo $i\r"), out("do echo $i" + accepted + editorOn + "> "), in("done\r"),
          out("done" + accepted + "1\r\n2\r\n" + editorOn + "$ ")},
         {},
         {{"for i in 1 2\ndo echo $i\ndone", false, false, "1\n2\n"}}},
        {"a loop's last line typed before its prompt came",
         {out(editorOn + "$ "), in("for i in 1 2\r"), out("for i in 1 2" + accepted + editorOn + "> "),
          in("do echo $i\r"), out("do echo $i" + accepted), in("done\r"),
          out(editorOn + "> done" + accepted + "1\r\n2\r\n" + editorOn + "$ ")},
         {},
         {{"for i in 1 2\ndo echo $i\ndone", false, false, "1\n2\n"}}},
        {"a line typed while a command runs",
         {out(editorOn + "$ "), in("sleep 1; echo first-done\r"), out("sleep 1; echo first-done" + accepted),
          in("echo typed-ahead\r"),
          out("echo typed-ahead\r\nfirst-done\r\n" + editorOn + "$ echo typed-ahead" + accepted +
              "typed-ahead\r\n" + editorOn + "$ ")},
         {},
         {{"sleep 1; echo first-done", false, false, "echo typed-ahead\nfirst-done\n"},
          {"echo typed-ahead", false, false, "typed-ahead\n"}}},
        {"answers to a program and secrets are no commands",
         {out(editorOn + "$ "), in("read x\r"), out("read x" + accepted), in("answer\r"),
          out("answer\r\n" + editorOn + "$ "), in("read -sp 'Token: ' t\r"),
          out("read -sp 'Token: ' t" + accepted + "Token: "), in("tok-SECRET\r"), out(editorOn + "$ ")},
         {},
         {{"read x", false, false, "answer\n"}, {"read -sp 'Token: ' t", false, false, "Token: "}}},
        // Ctrl-R whose first match is a wrapped line at the foot of the screen, then a short one.
        {"Ctrl-R over a wrapped match at the foot of the screen",
         {out("\x1b[?2004h$ "),
          in("echo plain one\r"),
          out("echo plain one\r\n\x1b[?2004l\rplain one\r\n\x1b[?2004h$ "),
          in("seq 30\r"),
          out("seq "
              "30\r\n\x1b[?"
              "2004l\r1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n"
              "17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25\r\n26\r\n27\r\n28\r\n29\r\n30\r\n\x1b[?"
              "2004h$ "),
          in("echo wrapped-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww tail\r"),
          out("echo wrapped-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww "
              "tail\r\n\x1b[?2004l\rwrapped-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww "
              "tail\r\n\x1b[?2004h$ "),
          in("\x12"),
          out("\r(reverse-i-search)`': "),
          in("p"),
          out("\b\b\bp': echo wrap\x1b[7mp\x1b[27med-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww "
              "tail\x1b[A\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C"),
          in("l"),
          out("\b\b\b\b\b\b\b\b\b\b\b\b\x1b[2Pl': echo \x1b[7mpl\x1b[27main "
              "one\r\n\r\x1b[K\r\n\r\x1b[K\x1b[A\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C"),
          in("a"),
          out("\b\b\b\b\b\b\b\b\x1b[1@a': echo \x1b[7mpla\x1b[27m\b\b\b"),
          in("i"),
          out("\b\b\b\b\b\b\b\bi': echo \x1b[7mplai\x1b[27mn one "
              "\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C"),
          in("n"),
          out("\b\b\b\b\b\b\b\bn': echo \x1b[7mplain\x1b[27m "
              "one\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b["
              "C\x1b[C\x1b[C"),
          in("\r"),
          out("\r\x1b[24P$ echo plain "
              "one\r\n\r\x1b[K\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\r\n\x1b[?2004l\rplain "
              "one\r\n\x1b[?2004h$ ")},
         {},
         {{"echo plain one", false, false, "plain one\n"},
          {"seq 30", false, false,
           "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21\n22\n23\n24\n25\n26\n27"
           "\n28\n29\n30\n"},
          {"echo wrapped-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww tail", false, false,
           "wrapped-wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww tail\n"},
          {"echo plain one", false, false, "plain one\n"}}},
        {"an empty line records nothing",
         {out(editorOn + "$ "), in("\r"), out(accepted + editorOn + "$ ")},
         {},
         {}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Screen, marks and recorder start afresh together; text left on the screen by an earlier
        // case would otherwise be open to being read as part of a command.
        WiredRecorder wired;
        wired.play(c.steps);
        const auto& entries = wired.recorder.entries();
        ASSERT_EQ(entries.size(), qsizetype(c.entries.size()));
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(entries[qsizetype(k)].command.toStdString(), c.entries[k].command);
            // In this table no entry may carry either flag, so they are checked against false and
            // not against the case's own values.
            EXPECT_FALSE(entries[qsizetype(k)].isHidden || entries[qsizetype(k)].isRecalled);
            EXPECT_EQ(entries[qsizetype(k)].output.toStdString(), c.entries[k].output);
        }
    }
}

// A resend onto a line the shell holds half-typed clears it first; onto an empty one it adds nothing.
TEST(ConsoleRecorder, ResendClearsAHalfTypedLine)
{
    WiredRecorder wired;
    wired.play({out(editorOn + "$ ")});
    // The returned bytes are compared and not played back, so the shell's line stays as the
    // earlier steps left it.
    EXPECT_EQ(wired.recorder.resendBytes(QStringLiteral("ls")), QByteArray("ls\r"));
    wired.play({in("echo HALF"), out("echo HALF")});
    // \x05 (Ctrl-E) moves to the end of the line and \x15 (Ctrl-U) erases back to its start. The
    // order counts: with the cursor in mid-line, Ctrl-U alone would leave what stands to its
    // right, and that would be run after "ls".
    EXPECT_EQ(wired.recorder.resendBytes(QStringLiteral("ls")), QByteArray("\x05\x15ls\r"));
    // The shell's answer to Ctrl-U: back to the first column, the prompt again, and the rest of
    // the row erased. The screen then shows an empty line, so the next resend needs no clearing.
    wired.play({in("\x15"), out("\r$ \x1b[K")});
    EXPECT_EQ(wired.recorder.resendBytes(QStringLiteral("ls")), QByteArray("ls\r"));

    // Without a line editor's word, the line typed so far is what the keys made.
    ConsoleRecorder plain([] { return fixedTime; });
    // No callbacks and no marks here, and no keys yet, so there is nothing to clear.
    EXPECT_EQ(plain.resendBytes(QStringLiteral("ls")), QByteArray("ls\r"));
    plain.noteInput("echo HA", false);
    // Here the clearing is \x15 alone, without the \x05 that the wired recorder's half-typed line
    // gets.
    EXPECT_EQ(plain.resendBytes(QStringLiteral("ls")), QByteArray("\x15ls\r"));
}

// Three lines are entered: the sudo command, the password, and a recall by arrow key. The password
// has to be missing from the entry it belongs to and from its neighbours too.
TEST(ConsoleRecorder, SecretIsNowhereAfterPasswordPrompt)
{
    ConsoleRecorder recorder([] { return fixedTime; });
    // The recall comes while currentInputLine is unset, so it still makes an entry, but one
    // without a command. That is the third of the three entries counted below.
    play(recorder, {in("sudo ls\r"), out("\r\n[sudo] password for me: "), in("hunter2\r"),
                    out("\r\nfile\n$ "), in("\x1b[A\r")});
    recorder.currentInputLine = [] {
        return QStringLiteral("$ hunter2");
    }; // set late: the recall above was unreadable
    ASSERT_EQ(recorder.entries().size(), 3);
    // The hidden entry keeps its place in the list with an empty command, which shows that a line
    // was sent there without showing which.
    EXPECT_EQ(recorder.entries()[1].command, QString());
    EXPECT_TRUE(recorder.entries()[1].isHidden);
    for (const ConsoleEntry& entry : recorder.entries()) {
        EXPECT_FALSE(entry.command.contains(u"hunter2"));
        EXPECT_FALSE(entry.output.contains(u"hunter2"));
    }
}

// For a match the text has to end in a colon, with blanks allowed after it but no line break, and
// hold one of the known words in any letter case. The word may be on an earlier line: "password
// reset done\nLogin:" counts. "pin" must stand as a word of its own, so "Mapping:" is refused, and
// "code:" is not enough without "verification" before it. A new wording belongs in this table
// together with a near miss that must stay false.
TEST(ConsoleRecorder, PasswordPromptTable)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Password:", true},
        {"[sudo] password for me: ", true},
        {"  PASSWORD:\t", true},
        {"Enter passphrase for key '/home/me/.ssh/id_ed25519': ", true},
        {"me@host's password: ", true},
        {"password reset done\nLogin:", true}, // the word anywhere in the tail
        {"Verification code:", true},
        {"Your VERIFICATION CODE:  ", true},
        {"\xec\x95\x94\xed\x98\xb8:", true},                        // 암호:
        {"[sudo] me\xec\x9d\x98 \xec\x95\x94\xed\x98\xb8: ", true}, // [sudo] me의 암호:
        {"\xeb\xb9\x84\xeb\xb0\x80\xeb\xb2\x88\xed\x98\xb8 \xec\x9e\x85\xeb\xa0\xa5:",
         true}, // 비밀번호 입력:
        {"Enter PIN:", true},
        {"pin:", true},
        {"PIN code for token (4 digits): ", true},
        {"Passcode:", true},
        {"Enter PASSCODE: ", true},
        {"Password: \n", false},      // ends with a line break
        {"Password", false},          // no colon
        {"password is wrong", false}, // no colon
        {"Mapping:", false},          // "pin" inside a word
        {"Spinning up:", false},
        {"Username:", false},
        {"code:", false},
        {"", false},
    };
    // The text is printed on failure because these rows have no names.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ConsoleRecorder::looksLikePasswordPrompt(QString::fromStdString(text)), expected) << text;
    }
}

// The last line has to end in $, # or % followed by at least one blank. So "$ \nout" fails because
// its last line is "out", "50% done " fails because the sign is not the last thing before the
// blanks, and "> " is no shell prompt. By the same rule "100% " does count as one.
TEST(ConsoleRecorder, ShellPromptTable)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"me@host:~$ ", true}, {"root@box:/# ", true},
        {"host% ", true},      {"$   ", true},
        {"out\n$ ", true},     {"$ \nout", false},
        {"me@host:~$", false}, {"done\n", false},
        {"", false},           {"   ", false},
        {"> ", false},         {"50% done ", false},
        {"100% ", true},       {"# comment\nnext", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ConsoleRecorder::endsWithShellPrompt(QString::fromStdString(text)), expected) << text;
    }
}

TEST(ConsoleRecorder, EntryLimitDropsOldest)
{
    ConsoleRecorder recorder([] { return fixedTime; });
    // 501 commands, cmd0 to cmd500, against a limit of 500: one too many, so exactly cmd0 must go.
    for (int k = 0; k < 501; ++k) {
        // The "\r" commits the line, and the next commit takes over from the entry still open, so
        // no output or prompt is needed in between.
        recorder.noteInput(QByteArray("cmd") + QByteArray::number(k) + "\r", false);
    }
    ASSERT_EQ(recorder.entries().size(), 500);
    EXPECT_EQ(recorder.entries().first().command, QStringLiteral("cmd1"));
    EXPECT_EQ(recorder.entries().last().command, QStringLiteral("cmd500"));
}

// Checks the cap first with plain letters, where one character is one code unit, then with a
// character made of two.
TEST(ConsoleRecorder, OutputLimitKeepsNewest)
{
    ConsoleRecorder recorder([] { return fixedTime; });
    recorder.noteInput("cat big\r", false);
    // Ends the echo of the command. Without this line feed the letters that follow would be
    // dropped as echo and not stored.
    recorder.noteOutput("\r\n");
    QByteArray chunk;
    for (int k = 0; k < 70000; ++k) {
        // The repeating alphabet makes a misplaced cut visible: 4464 letters are dropped, and 4464
        // % 26 is 18, so the kept text must begin with 's'.
        chunk.append(char('a' + k % 26));
    }
    // The first 30000 letters fit under the cap; the other 40000 bring the total to 70000, so the
    // second append has to cut into text stored by the first.
    recorder.noteOutput(chunk.left(30000));
    recorder.noteOutput(chunk.mid(30000));
    const QString output = recorder.entries().last().output;
    ASSERT_EQ(output.size(), 65536);
    EXPECT_EQ(output, QString::fromLatin1(chunk.right(65536)));

    // Counted in user-perceived characters: a Hangul syllable written as two jamo is one.
    recorder.setMaxOutputLength(3);
    // Adds four characters in five code units to a cap of three. The syllable, y and z stay, which
    // is four code units; a cap counted in code units would keep the second jamo and lose the
    // first.
    recorder.noteOutput("x\xe1\x84\x80\xe1\x85\xa1yz");
    EXPECT_EQ(recorder.entries().last().output.toStdString(), "\xe1\x84\x80\xe1\x85\xa1yz");
}

TEST(ConsoleRecorder, RemovingTheOpenEntrySendsOutputToTheNewest)
{
    ConsoleRecorder recorder([] { return fixedTime; });
    // The "$ " goes to the first entry and closes it, then "b" opens the second, which is the open
    // one when it is removed.
    play(recorder, {in("a\r"), out("\r\n$ "), in("b\r"), out("\r\n")});
    ASSERT_EQ(recorder.entries().size(), 2);
    recorder.removeEntry(recorder.entries().last().id);
    recorder.noteOutput("more\n");
    ASSERT_EQ(recorder.entries().size(), 1);
    // The first entry takes output again although its prompt had closed it: "$ " from before and
    // "more\n" now.
    EXPECT_EQ(recorder.entries()[0].output.toStdString(), "$ more\n");
    recorder.clearEntries();
    recorder.noteOutput("lost\n");
    // With no entry left to take it, output is dropped and does not create an entry.
    EXPECT_TRUE(recorder.entries().isEmpty());
}

TEST(ConsoleRecorder, ChangesAreAnnounced)
{
    ConsoleRecorder recorder([] { return fixedTime; });
    int entryChanges = 0;
    int scrapChanges = 0;
    // A lambda connected this way runs directly inside the emitting call, so the counters are up
    // to date as soon as that call returns.
    QObject::connect(&recorder, &ConsoleRecorder::entriesChanged, [&] { ++entryChanges; });
    QObject::connect(&recorder, &ConsoleRecorder::scrapsChanged, [&] { ++scrapChanges; });
    recorder.noteInput("ls\r", false); // record
    recorder.noteOutput("ls");         // echo: nothing changes
    recorder.noteOutput("\r\nx\n");    // output
    // One change for the new entry and one for its output. The echo chunk stores nothing and must
    // stay silent, or listeners would refresh for no reason.
    EXPECT_EQ(entryChanges, 2);
    recorder.removeEntry(QUuid::createUuid()); // no such entry
    recorder.clearScraps();                    // already empty
    EXPECT_EQ(entryChanges, 2);
    EXPECT_EQ(scrapChanges, 0);
    recorder.clearEntries();
    recorder.clearEntries();
    // Two calls but one more signal: the second clearEntries finds the list already empty.
    EXPECT_EQ(entryChanges, 3);
}

TEST(ConsoleRecorder, Scraps)
{
    QDateTime now = fixedTime;
    // The clock captures now by reference, so moving it forward below changes the time the next
    // scrap gets.
    ConsoleRecorder recorder([&] { return now; });
    // Line breaks are stripped from the ends before the text is judged, so this one is as empty as
    // the null string after it and neither is stored.
    recorder.addScrap("\n\r\n");
    recorder.addScrap(QString());
    EXPECT_TRUE(recorder.scraps().isEmpty());
    // Only the line feed goes; the blanks around the letter are part of the scrap and stay.
    recorder.addScrap("  a  \n");
    now = now.addSecs(5);
    // The Unicode line and paragraph separators are stripped like ordinary line breaks.
    recorder.addScrap(QString::fromUtf8("\u2028second\u2029"));
    ASSERT_EQ(recorder.scraps().size(), 2);
    // Scraps are listed newest first, the reverse of entries, so index 0 is the one taken five
    // seconds later.
    EXPECT_EQ(recorder.scraps()[0].text, QStringLiteral("second"));
    EXPECT_EQ(recorder.scraps()[0].takenAt, fixedTime.addSecs(5));
    EXPECT_EQ(recorder.scraps()[1].text, QStringLiteral("  a  "));
    EXPECT_EQ(recorder.scraps()[1].takenAt, fixedTime);
    recorder.removeScrap(recorder.scraps()[0].id);
    ASSERT_EQ(recorder.scraps().size(), 1);
    EXPECT_EQ(recorder.scraps()[0].text, QStringLiteral("  a  "));
    recorder.clearScraps();
    EXPECT_TRUE(recorder.scraps().isEmpty());
}

TEST(ConsoleTextFilter, ChunksSplitAnywhere)
{
    // results[k] is what feed must return for chunks[k], so a case also fixes when text comes out
    // and not just what it adds up to.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> results;
    };
    // Unfinished input waits for the next chunk: "ab\xed\x95" returns "ab" and holds two bytes,
    // and "\x9c" completes the syllable. Escape sequences are carried over the same way, so
    // "\x1b[3" and "1mX" give nothing and then "X". A title ends at BEL or at ESC with a
    // backslash; ESC followed by b leaves it open. Bytes that can't form a character come out as
    // U+FFFD, and the letter after a broken one survives, as in "\xc3" "A".
    const std::vector<Case> cases = {
        {"character split after two bytes",
         {"ab\xed\x95", "\x9c"
                        "c"},
         {"ab", "\xed\x95\x9c"
                "c"}},
        {"character split after one byte", {"\xf0", "\x9f\x98", "\x80"}, {"", "", "\xf0\x9f\x98\x80"}},
        {"control sequence split", {"\x1b[3", "1mX"}, {"", "X"}},
        {"escape at the end", {"a\x1b", "(Bb"}, {"a", "b"}},
        {"title split inside its terminator", {"\x1b]0;t\x1b", "\\Y"}, {"", "Y"}},
        {"ESC inside a title is not a terminator",
         {"\x1b]0;a\x1b"
          "b\x07Z"},
         {"Z"}},
        {"stray continuation bytes", {"\x80\x80"}, {"\xef\xbf\xbd\xef\xbf\xbd"}},
        {"four continuation bytes are complete", {"\xed\x95\x9c\x80"}, {"\xed\x95\x9c\xef\xbf\xbd"}},
        {"lead then letter",
         {"\xc3"
          "A"},
         {"\xef\xbf\xbd"
          "A"}},
        {"controls dropped, tab and LF kept", {"a\r\b\x07\x7f\t\nb"}, {"a\t\nb"}},
        {"two-byte escape dropped",
         {"a\x1b"
          "7b\x1b=c"},
         {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One filter for the chunks of a case, since what it carries from one feed to the next is
        // the thing under test.
        ConsoleTextFilter filter;
        ASSERT_EQ(c.chunks.size(), c.results.size());
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            const QByteArray chunk(c.chunks[k].data(), qsizetype(c.chunks[k].size()));
            EXPECT_EQ(filter.feed(chunk).toStdString(), c.results[k]) << "chunk " << k;
            // A UTF-8 character has at most four bytes, so no more than three can be waiting for
            // the rest. A longer buffer would mean undecodable bytes are piling up.
            EXPECT_LE(filter.utf8.size(), 3);
        }
    }
}

} // namespace

namespace {

// Output cut into random pieces filters to the same text as output fed whole.
TEST(ConsoleTextFilter, RandomChunkingGivesSameText)
{
    // Starts, middles and ends of sequences as separate pieces, next to whole characters and
    // invalid bytes. Joined at random they give finished, broken and nested sequences that a
    // hand-written table would hardly cover.
    const std::vector<std::string> pieces = {"\x1b",
                                             "[",
                                             "]",
                                             "0;",
                                             "31m",
                                             "\x07",
                                             "\\",
                                             "(",
                                             "B",
                                             "\r",
                                             "\n",
                                             "\t",
                                             "ab",
                                             "\xed\x95\x9c",
                                             "\xf0\x9f\x98\x80",
                                             "\x80",
                                             "\xc3",
                                             "\xff",
                                             " "};
    // A fixed seed makes each run use the same inputs and cuts, so a failure can be repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        for (int k = 0; k < 200; ++k) {
            input += pieces[random() % pieces.size()];
        }
        // The uncut run is the reference. This shows that cutting makes no difference; that the
        // text itself is right is left to the table above.
        ConsoleTextFilter whole;
        const QString expected = whole.feed(QByteArray(input.data(), qsizetype(input.size())));
        ConsoleTextFilter split;
        QString actual;
        for (std::size_t at = 0; at < input.size();) {
            // One to five bytes. Near the end substr returns just what is left and at steps past
            // the size: with 203 bytes and at 201, n = 5 takes two bytes and ends the loop at 206.
            const std::size_t n = 1 + random() % 5;
            const std::string chunk = input.substr(at, n);
            actual += split.feed(QByteArray(chunk.data(), qsizetype(chunk.size())));
            ASSERT_LE(split.utf8.size(), 3);
            at += n;
        }
        ASSERT_EQ(actual, expected) << ::testing::PrintToString(input);
        // Equal text is not enough: the input may stop inside a sequence, and a filter left in
        // another state would go wrong with the next bytes.
        ASSERT_EQ(split.state, whole.state);
    }
}

} // namespace
