// The recorder against a real shell: bash under a pseudo-terminal, wired the way a session wires
// it (typed bytes to noteInput, output through the terminal engine and then to noteOutput, the
// engine's cursor row as the line reader).
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <gtest/gtest.h>

#include <QDir>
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
    ShellUnderPty(ConsoleRecorder& recorder, VTEngine& engine, const QString& home)
        : m_recorder(recorder), m_engine(engine)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        const std::string homeVar = "HOME=" + home.toStdString();
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            const char* env[] = {"PS1=$ ",
                                 "TERM=xterm-256color",
                                 "LANG=C.UTF-8",
                                 "LC_ALL=C.UTF-8",
                                 "HISTFILE=/dev/null",
                                 "PATH=/usr/bin:/bin",
                                 homeVar.c_str(),
                                 nullptr};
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
            m_engine.feed(chunk);
            m_recorder.noteOutput(chunk);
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
    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_seen;
};

TEST(ConsoleRecorderIntegration, BashCommandsPasswordsAndRecall)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    VTEngine engine(24, 80);
    ConsoleRecorder recorder([] { return QDateTime::currentDateTimeUtc(); });
    recorder.currentInputLine = [&engine] { return engine.currentLineText(); };
    ShellUnderPty shell(recorder, engine, home.path());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.waitForEnding("$ "));

    shell.type("echo hello\r");
    ASSERT_TRUE(shell.waitForEnding("$ "));

    shell.type("read -s -p \"Password: \" pw\r");
    ASSERT_TRUE(shell.waitForEnding("Password: "));
    shell.type("s3cret-pass\r");
    ASSERT_TRUE(shell.waitForEnding("$ "));

    const std::string korean =
        "[sudo] tester\xec\x9d\x98 \xec\x95\x94\xed\x98\xb8: "; // [sudo] tester의 암호:
    shell.type("read -s -p \"" + korean + "\" pw2\r");
    ASSERT_TRUE(shell.waitForEnding(korean));
    shell.type("hangul-secret\r");
    ASSERT_TRUE(shell.waitForEnding("$ "));

    shell.type("echo second\r");
    ASSERT_TRUE(shell.waitForEnding("$ "));
    shell.type("\x1b[A");
    ASSERT_TRUE(
        shell.waitFor([&](const std::string&) { return engine.currentLineText() == "$ echo second"; }));
    shell.type("\r");
    ASSERT_TRUE(shell.waitForEnding("$ "));

    const auto& entries = recorder.entries();
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[0].command, QStringLiteral("echo hello"));
    EXPECT_EQ(entries[0].output, QStringLiteral("hello\n$ "));
    EXPECT_EQ(entries[1].command, QStringLiteral("read -s -p \"Password: \" pw"));
    EXPECT_TRUE(entries[2].isHidden);
    EXPECT_EQ(entries[2].command, QString());
    EXPECT_EQ(entries[3].command.toStdString(), "read -s -p \"" + korean + "\" pw2");
    EXPECT_TRUE(entries[4].isHidden);
    EXPECT_EQ(entries[4].command, QString());
    EXPECT_EQ(entries[5].command, QStringLiteral("echo second"));
    EXPECT_EQ(entries[5].output, QStringLiteral("second\n$ "));
    EXPECT_EQ(entries[6].command, QStringLiteral("echo second"));
    EXPECT_FALSE(entries[6].isRecalled);
    EXPECT_EQ(entries[6].output, QStringLiteral("second\n$ "));
    for (const ConsoleEntry& entry : entries) {
        for (const char* secret : {"s3cret-pass", "hangul-secret"}) {
            EXPECT_FALSE(entry.command.contains(QLatin1String(secret))) << entry.command.toStdString();
            EXPECT_FALSE(entry.output.contains(QLatin1String(secret))) << entry.output.toStdString();
        }
    }
}

} // namespace
