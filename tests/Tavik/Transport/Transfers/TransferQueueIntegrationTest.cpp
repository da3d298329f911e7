// The queue's backup, privileged install and after-upload command run for real under dash.
#include "TransferQueueShellServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Each test gets its local source files from localFile() and, where staging is involved, checks
// for remains with leftoverStaging(). Queue options are set before the enqueue they should affect,
// and results are read after waitForDrain().
class TransferQueueShell : public ::testing::Test, protected ShellServer {
protected:
    // Returns the full path, ready for upload(). The stream is closed when the QFile goes out of
    // scope, so a caller may chmod or send the file at once.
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
        // Matches on both ends of the name: the fixed prefix finds staging entries in the shared
        // /tmp, and the suffix leaves out those for other targets.
        QStringList found;
        for (const QString& entry :
             QDir("/tmp").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (entry.startsWith(".tavik-staging-") && entry.endsWith(stagingSuffix))
                found.append(entry);
        return found;
    }

    // Holds "-" plus the name of the file being installed; a test with several targets must update
    // it for each one.
    QString stagingSuffix;
};

} // namespace

TEST_F(TransferQueueShell, BackupKeepsTheOverwrittenFile)
{
    queue->backupBeforeOverwrite = true;
    // A dash in front and a quote inside test option parsing and shell quoting at once; the second
    // upload adds a space.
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
    // One entry is expected for two uploads, since the backup belongs to the replaced file and the
    // fresh one had nothing to copy.
    EXPECT_EQ(entries("site/.tavik-backup"), QStringList{"-index's.html." + fixedStamp});
}

TEST_F(TransferQueueShell, BackupThatCannotBeMadeStillSendsTheFile)
{
    queue->backupBeforeOverwrite = true;
    write("site/a.txt", "old");
    // Blocks the creation of the backup folder for root as well, so the test behaves the same
    // under either user.
    write("site/.tavik-backup", "a file where the backup folder should be");
    auto item = upload(localFile("a.txt", "new"), path("site/a.txt"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    // The Korean text says that no copy could be left. A lost backup is a warning on a finished
    // upload, not a failure.
    EXPECT_EQ(item->state(), TransferState::doneWithWarning("사본을 남기지 못했다"));
    EXPECT_EQ(read("site/a.txt"), "new");
}

TEST_F(TransferQueueShell, CommandAfterUploadRunsOnTheServer)
{
    queue->uploadHook = QStringLiteral("echo reloaded >> hook.log");
    auto item = upload(localFile("a.txt", "a"), path("site/a.txt"));
    QDir().mkpath(path("site"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(read("hook.log"), "reloaded\n");

    // Exits with 3 after a message and an empty line. The upload still counts as done, and the
    // warning carries the text without the empty line.
    queue->uploadHook = QStringLiteral("echo 'nginx: [emerg] bad config' >&2; echo >&2; exit 3");
    auto second = upload(localFile("b.txt", "b"), path("site/b.txt"));
    queue->enqueue(second);
    // The argument rises with each enqueue-and-wait round of a test; this is the second.
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(second->state(), TransferState::doneWithWarning("nginx: [emerg] bad config"));
    EXPECT_EQ(read("site/b.txt"), "b");
}

TEST_F(TransferQueueShell, PrivilegedInstallKeepsTheModeAndOwnerOfWhatItReplaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root; the stub sudo does not elevate";
    // A replaced file keeps its mode and owner (a private key stays private, a host key stays
    // acceptable to sshd, a script keeps its execute bit); a new file belongs to root and is never
    // wider than the file sent.
    struct Case {
        // Shown through SCOPED_TRACE, so a failed check in the loop names its row.
        const char* name;
        // Without a value the target does not exist before the upload. The second number serves as
        // both uid and gid.
        std::optional<std::pair<mode_t, uid_t>> existing; // mode and owner (and group) of the old file
        mode_t source;                                    // mode of the local file
        mode_t mode;
        uid_t owner;
    };
    // In the first three rows the old file's mode wins: a 0644 source over a 0600 key gives 0600.
    // In the last three the result is the source mode masked with 0755, so 0600 and 0755 stay as
    // they are and 0666 becomes 0644.
    const Case cases[] = {
        {"private key replaced", std::pair<mode_t, uid_t>{0600, 0}, 0644, 0600, 0},
        {"host key of another owner replaced", std::pair<mode_t, uid_t>{0640, 4242}, 0644, 0640, 4242},
        {"script replaced", std::pair<mode_t, uid_t>{0755, 0}, 0644, 0755, 0},
        {"new private file", std::nullopt, 0600, 0600, 0},
        {"new script", std::nullopt, 0755, 0755, 0},
        {"new file from a group-writable one", std::nullopt, 0666, 0644, 0},
    };
    QDir().mkpath(path("etc/nginx"));
    queue->sudoPaths = {path("etc/nginx")};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row its own target, source and suffix, so no row sees another's
        // files. It starts at 1 ("it's -1.conf") and doubles as the round number for
        // waitForDrain().
        const QString name = QStringLiteral("it's -%1.conf").arg(++n);
        const QString target = path("etc/nginx/" + name);
        if (c.existing) {
            write("etc/nginx/" + name, "old");
            // Set explicitly because the mode of a newly written file depends on the umask.
            ASSERT_EQ(::chmod(target.toUtf8().constData(), c.existing->first), 0);
            // A numeric id such as 4242 needs no account on the machine.
            ASSERT_EQ(::chown(target.toUtf8().constData(), c.existing->second, c.existing->second), 0);
        }
        const QString source = localFile(QStringLiteral("site%1.conf").arg(n), "server {}");
        ASSERT_EQ(::chmod(source.toUtf8().constData(), c.source), 0);
        stagingSuffix = "-" + name;
        auto item = upload(source, target);
        queue->enqueue(item);
        ASSERT_TRUE(waitForDrain(n));
        EXPECT_EQ(item->state(), TransferState::done());
        EXPECT_EQ(read("etc/nginx/" + name), "server {}");
        struct stat info {};
        ASSERT_EQ(::stat(target.toUtf8().constData(), &info), 0);
        // The mask covers setuid, setgid and sticky too, so an extra special bit fails the check.
        // The octal text is added because the macro prints decimal.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << QString::number(info.st_mode & 07777, 8).toStdString();
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.owner);
        EXPECT_FALSE(exists("etc/nginx/" + name + "~")) << "no copy of the old file beside it";
        EXPECT_TRUE(leftoverStaging().isEmpty());
    }
    // Looks at the first command of the whole loop, which belongs to the first row: the private
    // folder has to exist before anything is sent.
    ASSERT_TRUE(ran.first().startsWith("mkdir -m 700 -- '/tmp/.tavik-staging-"));
}

TEST_F(TransferQueueShell, TheStagingFolderIsPrivateWhileTheFileWaitsInIt)
{
    QDir().mkpath(path("etc/app"));
    queue->sudoPaths = {path("etc/app")};
    stagingSuffix = "-app.conf";
    // Look at the staged file the moment it arrives, then let the install fail.
    QString stagedFolderMode;
    // Runs in place of the transfer, between the making of the staging folder and the install,
    // which is the moment the folder's mode matters.
    transport->transferHandler = [&](const FileTransferRequest& request,
                                     const FileTransferTransport::Progress&) {
        const QString folder = QFileInfo(request.remotePath).absolutePath();
        struct stat info {};
        // If stat fails the string stays empty and the comparison with "700" fails, so a missing
        // folder cannot pass.
        if (::stat(folder.toUtf8().constData(), &info) == 0)
            stagedFolderMode = QString::number(info.st_mode & 0777, 8);
        QFile::copy(QString::fromStdString(local.path()) + "/app.conf", request.remotePath);
        // A default result counts as success, which takes the queue on to the sudo step.
        return CommandResult{};
    };
    // Has to be in place before the enqueue, and needs the execute bit to be run as a command.
    writeFile((root + "/bin/sudo").toStdString(),
              "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n", 0755);
    auto item = upload(localFile("app.conf", "secret=1"), path("etc/app/app.conf"));
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(stagedFolderMode, "700");
    // The reason shown to the user is what sudo wrote to stderr.
    EXPECT_EQ(item->state(), TransferState::failed("sudo: a password is required"));
    EXPECT_FALSE(exists("etc/app/app.conf"));
    EXPECT_TRUE(leftoverStaging().isEmpty());
}
