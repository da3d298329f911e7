// What "터미널에서 여기로 이동" and "경로를 터미널에 넣기" type, replayed into a real bash under a
// pseudo-terminal: folder names that other users chose must never make the line editor run a
// command, and every other name must reach the shell as the one folder it names.
#include "UI/FileViewsFixture.h"

#include "Support/FakeTerminalChannel.h"
#include "Tavik/UI/Files/FileTreePane.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::test {
namespace {

// An interactive bash with readline on the slave side of a pseudo-terminal, started in `cwd`.
class BashUnderPty {
public:
    explicit BashUnderPty(const std::string& cwd)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 200;
        int slave = -1;
        if (openpty(&m_master, &slave, nullptr, nullptr, &size) != 0)
            return;
        // Everything the child needs is made before the fork: only async-signal-safe calls follow.
        const std::string home = "HOME=" + cwd;
        const char* env[] = {"PS1=@@ready@@ ",     "TERM=xterm",        "LANG=C.UTF-8",
                             "LC_ALL=C.UTF-8",     "INPUTRC=/dev/null", "HISTFILE=/dev/null",
                             "PATH=/usr/bin:/bin", home.c_str(),        nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2)
                close(slave);
            close(m_master);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), env);
            _exit(127);
        }
        close(slave);
    }
    ~BashUnderPty()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    bool started() const { return m_pid > 0 && m_master >= 0; }

    bool type(const QByteArray& bytes) const
    {
        return write(m_master, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // Reads (and drops) the shell's output until `done` holds; false after 15 seconds.
    bool waitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                m_output.append(buffer, std::size_t(n));
            }
        }
        return true;
    }

    bool waitForPrompt()
    {
        return waitUntil([&] { return m_output.find("@@ready@@ ") != std::string::npos; });
    }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
};

class PathIntoShell : public FileViewsFixture {
protected:
    // What the action typed into the session's terminal, played into a fresh bash started in the
    // root, between `before` and `after` typed by the test; then the folder bash ended in.
    QString replay(const QByteArray& before, const QByteArray& typed, const QByteArray& after)
    {
        BashUnderPty bash(root.path());
        EXPECT_TRUE(bash.started());
        EXPECT_TRUE(bash.waitForPrompt());
        const QString probe = QString::fromStdString(scratch.file("probe"));
        QFile::remove(probe);
        EXPECT_TRUE(bash.type(before + typed + after));
        // Runs once everything before it has; an unclosed quote left by the typed text swallows it.
        EXPECT_TRUE(bash.type("pwd > '" + probe.toUtf8() + "'\r"));
        const bool probed = bash.waitUntil([&] { return QFile(probe).size() > 0; });
        EXPECT_TRUE(probed) << "the shell never ran the probe: the typed text left it inside a quote";
        QFile file(probe);
        return probed && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                                        : QString();
    }

    QStringList markers() const
    {
        return QDir(QString::fromStdString(root.path())).entryList({QStringLiteral("pwned*")}, QDir::Files);
    }

    TempDir root;
    TempDir scratch;
};

TEST_F(PathIntoShell, NoFolderNameRunsACommandAndEveryTypedPathNamesItsFolder)
{
    const struct {
        const char* name;
        QString folder;
        bool typed;
    } cases[] = {
        // ^U erases "cd '/…/a", the carriage return runs what is left.
        {"kill the line, then run", QStringLiteral("a\x15touch pwned-a\r"), false},
        // ^A goes to the start of the line and puts a command in front of the cd.
        {"start of line, then run", QStringLiteral("b\x01touch pwned-b;\r"), false},
        {"quotes, substitutions and Hangul", QStringLiteral("it's $(touch pwned-c) `touch pwned-d` 한글"),
         true},
    };
    const QString rootPath = QString::fromStdString(root.path());
    QList<RemoteEntry> entries;
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir(rootPath).mkdir(c.folder)) << c.name;
        entries.append(folderEntry(c.folder));
    }
    auto session = openSrv();
    transports.last()->setDirectory(rootPath, entries);
    FileTreeModel& tree = *session->remoteTree();
    tree.setRoots({rootPath});
    tree.reloadRoots();
    FileTreePane pane(*state, session, session->remoteTree(), PaneID::remoteFiles, QStringLiteral("위치"),
                      true);
    auto shell = transports.last()->lastShell();
    ASSERT_TRUE(shell);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = rootPath + QLatin1Char('/') + c.folder;
        ASSERT_TRUE(processEventsUntil([&] { return row(tree, folder) != nullptr; }));
        const QString landing = c.typed ? folder : rootPath;

        // "터미널에서 여기로 이동": the typed line is run as it is.
        QByteArray before = shell->written();
        pane.moveTerminal(row(tree, folder));
        EXPECT_EQ(replay({}, shell->written().mid(before.size()), {}), landing);
        EXPECT_EQ(markers(), QStringList());

        // "경로를 터미널에 넣기": the test types the command around the inserted word and runs it.
        tree.setSelectedID(row(tree, folder)->id());
        session->setFocus(PaneID::remoteFiles);
        before = shell->written();
        state->insertSelectedPathIntoTerminal();
        EXPECT_EQ(replay("cd ", shell->written().mid(before.size()), "\r"), landing);
        EXPECT_EQ(markers(), QStringList());
        EXPECT_EQ(shell->written().size() > before.size(), c.typed);
    }
}

} // namespace
} // namespace tavik::test
