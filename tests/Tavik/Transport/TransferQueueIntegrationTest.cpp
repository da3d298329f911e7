// The queue's backup, privileged install and after-upload command run for real under dash.
#include "TransferQueueShellServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Puts two helpers on top of the shell server: one makes the local files to upload, the other
// looks for staging folders left behind. A test sets the queue's options first, then enqueues,
// waits for the drain, and only then checks states and files.
class TransferQueueShell : public ::testing::Test, protected ShellServer {
protected:
    // Truncate lets a test reuse a name without keeping old bytes. The QFile destructor flushes
    // and closes on return, so the content is on disk before the path reaches upload().
    QString localFile(const QString& name, const QByteArray& content)
    {
        const QString file = QString::fromStdString(local.path()) + "/" + name;
        QFile out(file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(content);
        return file;
    }

    QStringList leftoverStaging() const
    {
        // Staging happens in the machine's real /tmp, not under the test's root, so the search is
        // narrowed by suffix to this test's own entries. The names start with a dot, and entryList
        // would skip them without QDir::Hidden.
        QStringList found;
        for (const QString& entry :
             QDir("/tmp").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (entry.startsWith(".tavik-staging-") && entry.endsWith(stagingSuffix))
                found.append(entry);
        return found;
    }

    // A dash and the target's file name, such as "-app.conf" for etc/app/app.conf. Set it before
    // calling leftoverStaging().
    QString stagingSuffix;
};

} // namespace

TEST_F(TransferQueueShell, BackupKeepsTheOverwrittenFile)
{
    queue->backupBeforeOverwrite = true;
    // The leading dash could be read as an option and the apostrophe would end a single-quoted
    // argument, so this name breaks a command that lacks "--" or proper quoting.
    write("site/-index's.html", "old");
    auto replace = upload(localFile("new.html", "new"), path("site/-index's.html"));
    auto fresh = upload(localFile("fresh.html", "fresh"), path("site/fresh page.html"));
    queue->enqueue(replace);
    queue->enqueue(fresh);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(replace->state(), TransferState::done());
    EXPECT_EQ(fresh->state(), TransferState::done()); // nothing to back up: still exit 0
    EXPECT_EQ(read("site/-index's.html"), "new");
    EXPECT_EQ(read("site/.tavik-backup/-index's.html." + fixedStamp), "old");
    // Comparing the full listing also proves that the fresh upload left no entry of its own.
    EXPECT_EQ(entries("site/.tavik-backup"), QStringList{"-index's.html." + fixedStamp});
}

TEST_F(TransferQueueShell, BackupThatCannotBeMadeStillSendsTheFile)
{
    queue->backupBeforeOverwrite = true;
    write("site/a.txt", "old");
    // A regular file in the way stops the folder from being made even when the test runs as root,
    // which a permission bit would not.
    write("site/.tavik-backup", "a file where the backup folder should be");
    auto item = upload(localFile("a.txt", "new"), path("site/a.txt"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::doneWithWarning("사본을 남기지 못했다"));
    EXPECT_EQ(read("site/a.txt"), "new");
}

TEST_F(TransferQueueShell, CommandAfterUploadRunsOnTheServer)
{
    // The log name is relative and is read back below as read("hook.log"), so this also fixes the
    // directory the command starts in.
    queue->uploadHook = QStringLiteral("echo reloaded >> hook.log");
    auto item = upload(localFile("a.txt", "a"), path("site/a.txt"));
    QDir().mkpath(path("site"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(read("hook.log"), "reloaded\n");

    // The message is followed by a blank line on stderr. The expected warning is the message
    // alone, so the blank line must not replace it or be joined to it.
    queue->uploadHook = QStringLiteral("echo 'nginx: [emerg] bad config' >&2; echo >&2; exit 3");
    auto second = upload(localFile("b.txt", "b"), path("site/b.txt"));
    queue->enqueue(second);
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(second->state(), TransferState::doneWithWarning("nginx: [emerg] bad config"));
    EXPECT_EQ(read("site/b.txt"), "b");
}

TEST_F(TransferQueueShell, PrivilegedInstallLeavesNothingInTmp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "install -o root needs root; the stub sudo does not elevate";
    QDir().mkpath(path("etc/nginx"));
    write("etc/nginx/it's -site.conf", "old");
    queue->sudoPaths = {path("etc/nginx")};
    // Has to repeat the target's name exactly, quote and space included, or the leftover check at
    // the end would match nothing and pass for no reason.
    stagingSuffix = "-it's -site.conf";
    auto item = upload(localFile("site.conf", "server {}"), path("etc/nginx/it's -site.conf"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(read("etc/nginx/it's -site.conf"), "server {}");
    struct stat info {};
    ASSERT_EQ(::stat(path("etc/nginx/it's -site.conf").toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(read("etc/nginx/it's -site.conf~"), "old"); // install -b
    EXPECT_TRUE(leftoverStaging().isEmpty());
    // The mode is given to mkdir itself, so the folder is never wider than 700, even briefly.
    // Without -p, mkdir also fails if the path already exists.
    ASSERT_TRUE(ran.first().startsWith("mkdir -m 700 -- '/tmp/.tavik-staging-"));
}

TEST_F(TransferQueueShell, TheStagingFolderIsPrivateWhileTheFileWaitsInIt)
{
    QDir().mkpath(path("etc/app"));
    queue->sudoPaths = {path("etc/app")};
    stagingSuffix = "-app.conf";
    // Look at the staged file the moment it arrives, then let the install fail.
    QString stagedFolderMode;
    // Captures the test's locals by reference, so the drain must finish before they go out of
    // scope.
    transport->transferHandler = [&](const FileTransferRequest& request,
                                     const FileTransferTransport::Progress&) {
        // For a privileged target, remotePath is the staged file, so its parent is the staging
        // folder.
        const QString folder = QFileInfo(request.remotePath).absolutePath();
        struct stat info {};
        if (::stat(folder.toUtf8().constData(), &info) == 0)
            stagedFolderMode = QString::number(info.st_mode & 0777, 8);
        // The handler stands in for the transfer and has to deliver the file itself; the name must
        // match the localFile() call below.
        QFile::copy(QString::fromStdString(local.path()) + "/app.conf", request.remotePath);
        return CommandResult{};
    };
    // Replaces the stub sudo before anything is enqueued. The transfer succeeds, so the failure
    // comes from the install step.
    writeFile((root + "/bin/sudo").toStdString(),
              "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n", 0755);
    auto item = upload(localFile("app.conf", "secret=1"), path("etc/app/app.conf"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(stagedFolderMode, "700");
    EXPECT_EQ(item->state(), TransferState::failed("sudo: a password is required"));
    EXPECT_FALSE(exists("etc/app/app.conf"));
    // The staging folder must go even after a failed install, and its removal cannot rely on sudo,
    // which fails here on each call.
    EXPECT_TRUE(leftoverStaging().isEmpty());
}
