// The survey's remote command run by a real shell agrees with the local walk of the same tree.
#include "Common/FilePermissions.h"
#include "Common/TestSupport.h"
#include "Support/TransportPrinters.h"

#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace tavik;
using tavik::test::TempDir;

TEST(TransferScopeIntegration, RemoteCommandAgreesWithTheLocalMeasure)
{
    TempDir tmp;
    // The apostrophe, the dollar sign and the spaces each test the quoting in remoteCommand: left
    // open to the shell, the apostrophe would start or end a quoted string, $tree would expand as
    // a variable, and the spaces would split the path into several words.
    const std::string root = tmp.file("site's $tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/a b").c_str(), 0755), 0);
    // A dot folder counts like any other, so a walk that passed over hidden entries would come out
    // 13 files short.
    ASSERT_EQ(::mkdir((root + "/.git").c_str(), 0755), 0);
    std::int64_t bytes = 0;
    // File i holds i * 700 bytes, so file 0 is empty and still has to count as a file. The
    // remainder of i by 3 picks the folder: 14 files go to "a b", 13 to ".git" and 13 to the root
    // itself, 546000 bytes in total.
    for (int i = 0; i < 40; ++i) {
        const std::string content(static_cast<size_t>(i * 700), 'x');
        tavik::test::writeFile(root +
                                   (i % 3 == 0   ? "/a b/"
                                    : i % 3 == 1 ? "/.git/"
                                                 : "/") +
                                   "f " + std::to_string(i),
                               content);
        bytes += static_cast<std::int64_t>(content.size());
    }
    // Neither the link nor the fifo below may count. The link points at "f 2", a regular file in
    // the root (2 % 3 is 2), so a walk that followed it would report 41 files instead of 40.
    ASSERT_EQ(::symlink((root + "/f 2").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);

    const QString path = QString::fromStdString(root);
    // Measured once, before the loop over the shells, as the reference for each remote result. It
    // is itself pinned to the known 40 files and exact byte sum first, so the two sides cannot
    // agree on a wrong figure.
    const TransferScope local = TransferScopeCounter::measureLocal(path);
    EXPECT_EQ(local, (TransferScope{40, bytes, false}));

    for (const char* shell : {"sh", "dash", "bash"}) {
        const auto run = tavik::test::runProcess(
            {shell, "-c", TransferScopeCounter::remoteCommand(path, 20000).toStdString()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const TransferScope remote =
            TransferScopeCounter::parseRemote(QString::fromStdString(run.out), 20000);
        EXPECT_EQ(remote.fileCount, local.fileCount) << shell;
        EXPECT_FALSE(remote.isTruncated);
        // Disk usage in whole blocks covers at least the files' lengths.
        EXPECT_GE(remote.byteCount, local.byteCount) << shell;
        // The remote size comes in units of 1024 bytes, so it is compared with the local sum as a
        // lower bound and not for equality.
        EXPECT_EQ(remote.byteCount % 1024, 0);

        // With 40 files and a limit of 10 the count stops at exactly 10 and the result is marked
        // as truncated. The same limit goes to remoteCommand and to parseRemote, since both take
        // part in applying it.
        const auto limited = tavik::test::runProcess(
            {shell, "-c", TransferScopeCounter::remoteCommand(path, 10).toStdString()});
        EXPECT_EQ(TransferScopeCounter::parseRemote(QString::fromStdString(limited.out), 10).fileCount, 10);
        EXPECT_TRUE(TransferScopeCounter::parseRemote(QString::fromStdString(limited.out), 10).isTruncated);
    }

    // A folder that is not there gives a count of 0 and no size: it could not be counted.
    const auto missing = tavik::test::runProcess(
        {"dash", "-c",
         TransferScopeCounter::remoteCommand(QString::fromStdString(tmp.file("gone")), 20000).toStdString()});
    // The exit code is left unchecked here; what has to hold is that the output alone parses to
    // the uncounted value, which differs from a counted folder with 0 files.
    EXPECT_EQ(TransferScopeCounter::parseRemote(QString::fromStdString(missing.out), 20000),
              TransferScope::uncounted());
    // An empty folder is counted: no files.
    const std::string empty = tmp.file("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    const auto none = tavik::test::runProcess(
        {"dash", "-c",
         TransferScopeCounter::remoteCommand(QString::fromStdString(empty), 20000).toStdString()});
    const TransferScope nothing = TransferScopeCounter::parseRemote(QString::fromStdString(none.out), 20000);
    EXPECT_TRUE(nothing.isCounted);
    EXPECT_EQ(nothing.fileCount, 0);
}

// A name may hold line feeds; each file still counts once, with GNU's tools and with busybox's.
TEST(TransferScopeIntegration, NamesWithLineFeedsCountOnce)
{
    TempDir tmp;
    const std::string root = tmp.file("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/sub\ndir").c_str(), 0755), 0);
    // Counted by lines of a plain path listing, these six files would give 2 + 3 + 2 + 1 + 3 + 2 =
    // 13. The names cover a feed in the middle, two in a row, one at the start, and one in the
    // parent folder's name.
    for (const char* name :
         {"/new\nline.txt", "/two\n\nfeeds", "/\nlead", "/plain", "/sub\ndir/in\nside", "/sub\ndir/x"})
        tavik::test::writeFile(root + name, "x");
    const QString path = QString::fromStdString(root);
    ASSERT_EQ(TransferScopeCounter::measureLocal(path).fileCount, 6);

    // busybox's applets first on PATH, so find, tr, head and wc are its own.
    const std::string applets = tmp.file("applets");
    ASSERT_EQ(::mkdir(applets.c_str(), 0755), 0);
    // Busybox picks the applet from the name it is called by, so one link per tool name is enough.
    for (const char* tool : {"find", "tr", "head", "wc", "du", "cut", "printf"})
        ASSERT_EQ(::symlink("/usr/bin/busybox", (applets + "/" + tool).c_str()), 0);
    tavik::test::ProcessOptions busyboxTools;
    // The inherited PATH stays behind the applets folder, so programs that have no link there are
    // still found.
    busyboxTools.env["PATH"] = applets + ":" + std::getenv("PATH");

    const struct {
        const char* what;
        std::vector<std::string> shell;
        tavik::test::ProcessOptions options;
    } runs[] = {{"GNU tools", {"dash", "-c"}, {}}, {"busybox tools", {"busybox", "sh", "-c"}, busyboxTools}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        // Six files under a limit of 20000 give the full count; under a limit of 4 they give 4 and
        // the truncated mark. The second pair shows that the limit cuts between files and not
        // between the lines of a name.
        for (const auto& [limit, count, truncated] : {std::tuple{20000, 6, false}, std::tuple{4, 4, true}}) {
            // A copy, because run is const and used again for the next limit; the command has to
            // be the last argument, right after -c.
            auto argv = run.shell;
            argv.push_back(TransferScopeCounter::remoteCommand(path, limit).toStdString());
            const auto result = tavik::test::runProcess(argv, run.options);
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const TransferScope scope =
                TransferScopeCounter::parseRemote(QString::fromStdString(result.out), limit);
            EXPECT_EQ(scope.fileCount, count) << result.out;
            EXPECT_EQ(scope.isTruncated, truncated);
            EXPECT_GT(scope.byteCount, 0);
        }
    }
}

// A folder below the one surveyed that the account may not read: the server's survey, with GNU's
// tools and with busybox's, names it as the local walk does, and its figures leave it out.
TEST(TransferScopeIntegration, TheRemoteSurveyNamesWhatItCouldNotRead)
{
    // Where permission bits do not hold the account back, as for root, a folder with mode 0000
    // would still be read and none of the expected counts below would apply.
    if (!tavik::test::filePermissionsBindHere())
        return;
    TempDir tmp;
    const std::string root = tmp.file("the survey's");
    // The order matters: mkdir creates one level only, so the root (the empty suffix) comes first
    // and "/sub" comes before "/sub/deep".
    for (const char* folder : {"", "/sub", "/sub/deep", "/secret", "/new\nline"})
        ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
    tavik::test::writeFile(root + "/top.txt", "top");
    for (const char* file : {"/sub/f1", "/sub/f2", "/sub/f3", "/sub/deep/d1", "/new\nline/n1"})
        tavik::test::writeFile(root + file, std::string(5000, 'x'));
    // These three bring the tree to 9 files: 1 at the top, 3 in sub, 1 in deep, 1 in the folder
    // with the line feed and 3 here. The counts in the cases follow from that: closing secret
    // leaves 6, closing deep or the line feed folder leaves 8.
    for (const char* file : {"/secret/s1", "/secret/s2", "/secret/s3"})
        tavik::test::writeFile(root + file, std::string(9000, 'y'));
    const std::string applets = tmp.file("applets");
    ASSERT_EQ(::mkdir(applets.c_str(), 0755), 0);
    // Unlike the list in the test above, this one links sh too, so a shell looked up by name is
    // also busybox's.
    for (const char* tool : {"find", "tr", "head", "wc", "du", "cut", "printf", "sh"})
        ASSERT_EQ(::symlink("/usr/bin/busybox", (applets + "/" + tool).c_str()), 0);
    tavik::test::ProcessOptions busyboxTools;
    busyboxTools.env["PATH"] = applets + ":" + std::getenv("PATH");
    const QString path = QString::fromStdString(root);

    const struct {
        const char* name;
        const char* folder;
        mode_t mode;
        // The exact count for the local walk and the lower bound for the remote one.
        int files;
        // Files whose names are read but which cannot be looked at: GNU's find counts them by the type
        // the listing gives, busybox's does not.
        int namesOnly;
        // Path of the closed folder relative to the surveyed root, or nullopt when everything
        // could be read.
        std::optional<QString> unread;
    } cases[] = {
        {"no rights at all", "/secret", 0000, 6, 0, QStringLiteral("secret")},
        {"names, but no way in", "/secret", 0644, 6, 3, QStringLiteral("secret")},
        {"deeper down", "/sub/deep", 0000, 8, 0, QStringLiteral("sub/deep")},
        // A line feed in the name cannot end its line: it shows as a question mark.
        {"a name with a line feed", "/new\nline", 0000, 8, 0, QStringLiteral("new?line")},
        {"everything readable", "/secret", 0755, 9, 0, std::nullopt},
    };
    const struct {
        const char* what;
        std::vector<std::string> shell;
        tavik::test::ProcessOptions options;
    } runs[] = {{"dash", {"dash", "-c"}, {}},
                {"bash", {"bash", "-c"}, {}},
                {"busybox tools", {"busybox", "sh", "-c"}, busyboxTools}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + c.folder;
        // One folder is closed at a time, and the end of the loop body opens it again. If secret
        // stayed closed, the "deeper down" case would find 5 files instead of 8.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const TransferScope local = TransferScopeCounter::measureLocal(path);
        EXPECT_EQ(local.fileCount, c.files);
        for (const auto& run : runs) {
            SCOPED_TRACE(run.what);
            auto argv = run.shell;
            argv.push_back(TransferScopeCounter::remoteCommand(path, 20000).toStdString());
            const auto result = tavik::test::runProcess(argv, run.options);
            // The command has to end with 0 even though find meets a folder it cannot open; the
            // gap is reported in the output, not through the exit code.
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const TransferScope remote =
                TransferScopeCounter::parseRemote(QString::fromStdString(result.out), 20000);
            EXPECT_GE(remote.fileCount, c.files) << result.out;
            // With mode 0644 on secret the allowed range is 6 to 9, depending on whether find
            // counts the three names it cannot look at. In the other cases namesOnly is 0, so both
            // bounds meet and the count is exact.
            EXPECT_LE(remote.fileCount, c.files + c.namesOnly) << result.out;
            EXPECT_EQ(remote.unreadFolder, c.unread) << result.out;
            // The Korean word means "or more": the summary has to present its figures as a minimum
            // exactly when some folder was left unread.
            EXPECT_EQ(remote.summary().contains(QStringLiteral(" 이상")), c.unread.has_value()) << result.out;
            EXPECT_FALSE(remote.isTruncated);
            // The question mark stands in for a line feed in the remote output, so the local name
            // is compared only where no such replacement took place.
            if (c.unread && !c.unread->contains(QLatin1Char('?'))) {
                EXPECT_EQ(local.unreadFolder, c.unread);
            }
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }

    // The folder itself may not be read: nothing is counted, whatever du says of its own block.
    ASSERT_EQ(::chmod(root.c_str(), 0000), 0);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        auto argv = run.shell;
        argv.push_back(TransferScopeCounter::remoteCommand(path, 20000).toStdString());
        const auto result = tavik::test::runProcess(argv, run.options);
        EXPECT_FALSE(TransferScopeCounter::parseRemote(QString::fromStdString(result.out), 20000).isCounted)
            << result.out;
    }
    // Opened again before tmp goes out of scope, since a tree with mode 0000 at its root could not
    // be entered to clear it away.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
}
