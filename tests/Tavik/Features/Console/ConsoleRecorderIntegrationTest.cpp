// The recorder against a real shell: bash under a pseudo-terminal, wired the way a session wires
// it (typed bytes to noteInput, output through the terminal engine and then to noteOutput, split
// where bracketed paste turns, the engine's screen as the line reader).
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/BracketedPasteMarks.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavik;

namespace {

class ShellUnderPty {
public:
    ShellUnderPty(ConsoleRecorder& recorder, VTEngine& engine, const QString& home, const QString& inputrc)
        : m_recorder(recorder), m_engine(engine)
    {
        recorder.currentInputLine = [&engine] { return engine.currentLineText(); };
        recorder.cursorPlace = [&engine] { return ScreenPlace::ofCursor(engine); };
        recorder.screenText = [&engine](const ScreenPlace& from, const ScreenPlace& to) {
            return ScreenPlace::text(engine, from, to);
        };
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        const std::string homeVar = "HOME=" + home.toStdString();
        const std::string inputrcVar = "INPUTRC=" + inputrc.toStdString();
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            const char* env[] = {"PS1=$ ",         "TERM=xterm-256color", "LANG=C.UTF-8",
                                 "LC_ALL=C.UTF-8", "HISTFILE=/dev/null",  "PATH=/usr/bin:/bin",
                                 homeVar.c_str(),  inputrcVar.c_str(),    nullptr};
            execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), env);
            _exit(127);
        }
    }

    ~ShellUnderPty()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) {
            close(m_master);
        }
    }

    bool started() const { return m_pid > 0 && m_master >= 0; }

    void type(const std::string& bytes)
    {
        m_seen.clear();
        m_recorder.noteInput(QByteArray(bytes.data(), qsizetype(bytes.size())), false);
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Reads output until `done` holds for what arrived since the last keystrokes.
    bool waitFor(const std::function<bool(const std::string&)>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done(m_seen)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, int(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            const QByteArray chunk(buffer, qsizetype(n));
            qsizetype from = 0;
            for (const BracketedPasteMarks::Mark& mark : m_marks.scan(chunk)) {
                const QByteArray piece = chunk.sliced(from, mark.end - from);
                from = mark.end;
                m_engine.feed(piece);
                m_recorder.noteOutput(piece);
                m_recorder.noteBracketedPaste(mark.on);
            }
            m_engine.feed(chunk.sliced(from));
            m_recorder.noteOutput(chunk.sliced(from));
            m_seen.append(buffer, std::size_t(n));
        }
        return true;
    }

    bool waitForEnding(const std::string& suffix)
    {
        return waitFor([&](const std::string& seen) { return seen.ends_with(suffix); });
    }

private:
    ConsoleRecorder& m_recorder;
    VTEngine& m_engine;
    BracketedPasteMarks m_marks;
    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_seen;
};

// The same lines with bash's line editor saying when it reads (bracketed paste on, as bash 5.1 and
// later do) and silent about it (off, as older ones are): either way a secret typed at an echo-off
// prompt, whatever its words, is kept nowhere, and a recalled line is read back whole.
TEST(ConsoleRecorderIntegration, BashCommandsSecretsAndRecall)
{
    struct FarSide {
        const char* name;
        const char* inputrc;
        // What the recorder keeps of a line typed at an echo-off prompt: nothing when the shell says
        // it is not reading, a hidden entry when the line was merely not echoed.
        bool hiddenEntries;
        // Output ends with the prompt that closes it when no line editor marks where that begins.
        const char* prompt;
    };
    const FarSide sides[] = {
        {"line editor says when it reads", "set enable-bracketed-paste on\n", false, ""},
        {"line editor silent", "set enable-bracketed-paste off\n", true, "$ "},
    };
    const std::string korean = "\xed\x86\xa0\xed\x81\xb0 (will be hidden): "; // 토큰 (will be hidden):
    const char* secrets[] = {"tok-SECRET-123", "hangul-SECRET-456"};
    for (const FarSide& side : sides) {
        SCOPED_TRACE(side.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString inputrc = home.filePath(QStringLiteral("inputrc"));
        {
            QFile file(inputrc);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(side.inputrc);
        }
        VTEngine engine(24, 80);
        ConsoleRecorder recorder([] { return QDateTime::currentDateTimeUtc(); });
        ShellUnderPty shell(recorder, engine, home.path(), inputrc);
        ASSERT_TRUE(shell.started());
        ASSERT_TRUE(shell.waitForEnding("$ "));

        shell.type("echo hello\r");
        ASSERT_TRUE(shell.waitForEnding("$ "));
        shell.type("read -rsp \"API token: \" tok\r");
        ASSERT_TRUE(shell.waitForEnding("API token: "));
        shell.type(std::string(secrets[0]) + "\r");
        ASSERT_TRUE(shell.waitForEnding("$ "));
        shell.type("read -rsp \"" + korean + "\" t2\r");
        ASSERT_TRUE(shell.waitForEnding(korean));
        shell.type(std::string(secrets[1]) + "\r");
        ASSERT_TRUE(shell.waitForEnding("$ "));
        shell.type("echo second\r");
        ASSERT_TRUE(shell.waitForEnding("$ "));
        shell.type("\x1b[A");
        ASSERT_TRUE(
            shell.waitFor([&](const std::string&) { return engine.currentLineText() == "$ echo second"; }));
        shell.type("\r");
        ASSERT_TRUE(shell.waitForEnding("$ "));

        struct Expected {
            std::string command;
            bool hidden;
            std::string output;
        };
        std::vector<Expected> expected{{"echo hello", false, std::string("hello\n") + side.prompt},
                                       {"read -rsp \"API token: \" tok", false, ""},
                                       {"read -rsp \"" + korean + "\" t2", false, ""},
                                       {"echo second", false, std::string("second\n") + side.prompt},
                                       {"echo second", false, std::string("second\n") + side.prompt}};
        if (side.hiddenEntries) {
            expected.insert(expected.begin() + 3, {"", true, ""});
            expected.insert(expected.begin() + 2, {"", true, ""});
        }
        const auto& entries = recorder.entries();
        ASSERT_EQ(entries.size(), qsizetype(expected.size()));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(entries[qsizetype(k)].command.toStdString(), expected[k].command);
            EXPECT_EQ(entries[qsizetype(k)].isHidden, expected[k].hidden);
            EXPECT_FALSE(entries[qsizetype(k)].isRecalled);
            if (!expected[k].hidden && expected[k].command.starts_with("echo")) {
                EXPECT_EQ(entries[qsizetype(k)].output.toStdString(), expected[k].output);
            }
            for (const char* secret : secrets) {
                EXPECT_FALSE(entries[qsizetype(k)].command.contains(QLatin1String(secret)));
                EXPECT_FALSE(entries[qsizetype(k)].output.contains(QLatin1String(secret)));
            }
        }
    }
}

} // namespace
