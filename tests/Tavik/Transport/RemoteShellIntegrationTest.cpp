// Quoted paths and the safety commands run by real shells (dash and bash) on real files.
#include "Common/TestSupport.h"

#include "Tavik/Transport/RemoteSafety.h"
#include "Tavik/Transport/RemoteShell.h"

#include <QDateTime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace tavik;
using tavik::test::ProcessOptions;
using tavik::test::runProcess;
using tavik::test::TempDir;

namespace {

// Both shells run the same text, so a quoting that only bash understands would fail under dash.
const char* const shells[] = {"dash", "bash"};

// The command line goes in as the single argument after -c, so the tested shell itself does all
// the parsing. HOME is set for the child alone, and the default folder "/" keeps a path wrongly
// read as relative from hitting the test's files.
tavik::test::ProcessResult runIn(const char* shell, const QString& commandLine, const std::string& home,
                                 const std::string& cwd = "/")
{
    ProcessOptions options;
    options.env["HOME"] = home;
    options.cwd = cwd;
    return runProcess({shell, "-c", commandLine.toStdString()}, options);
}

// Uses lstat, so a dangling link would also count as existing.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(RemoteShellIntegration, RandomPathsPrintLiterallyUnderDashAndBash)
{
    TempDir tmp;
    // A home with blanks and a quote: "$HOME" must stay one word.
    const std::string home = tmp.file("h o'me $x");
    // Mixes quotes, blanks, line breaks, pattern and operator characters with non-ASCII letters,
    // so that random strings hit combinations a fixed list would miss.
    const QString pool = QStringLiteral("ab Z09 '\"$`\\\n\t*?[]~;&|(){}<>!#%^=-.,/:한글é\r");
    // The seed is fixed, so each run tries the same paths and a failure can be repeated.
    std::mt19937 random(20240607);
    for (int round = 0; round < 300; ++round) {
        QString path;
        // Lengths run from 0 to 23; an empty path must still become a word of its own.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i)
            path += pool[static_cast<qsizetype>(random() % pool.size())];
        // About a quarter of the paths begin with "~/", which must expand, and a quarter with a
        // bare "~", which mostly must not: "~ab" would otherwise be read as the home of a user ab.
        switch (random() % 4) {
        case 0:
            path.prepend(QStringLiteral("~/"));
            break;
        case 1:
            path.prepend(QLatin1Char('~'));
            break;
        default:
            break;
        }
        // A lone tilde would rarely come up by chance, so the first round forces it.
        if (round == 0)
            path = QStringLiteral("~");
        // Worked out from the finished path, since the pool itself holds "~" and "/" and can form
        // a home prefix. For "~/a b", mid(1) drops the tilde and keeps the slash, giving the home
        // folder followed by "/a b".
        QString expected = path;
        if (path == QLatin1String("~"))
            expected = QString::fromStdString(home);
        else if (path.startsWith(QLatin1String("~/")))
            expected = QString::fromStdString(home) + path.mid(1);

        // printf %s adds no newline, so the output can be compared byte for byte even when the
        // path ends in a line break.
        const QString line = QStringLiteral("printf %s ") + RemoteShell::quoteRemotePath(path);
        for (const char* shell : shells) {
            const auto result = runIn(shell, line, home);
            ASSERT_EQ(result.exitCode, 0) << shell << " " << line.toStdString() << "\n" << result.err;
            EXPECT_EQ(QString::fromStdString(result.out), expected) << shell << " " << line.toStdString();
        }
    }
}

TEST(RemoteShellIntegration, BackupCopiesAnExistingFileKeepingModeAndTime)
{
    TempDir tmp;
    const std::string folder = tmp.file("site's $dir");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/in dex`1`.php";
    tavik::test::writeFile(file, "old content", 0640);
    // Access and modification time are set far in the past, so a copy that got the current time
    // would be noticed.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    // Both shells use this one stamp, so the second run also writes over a copy that is already
    // there.
    const QString stamp = RemoteSafety::stamp(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    for (const char* shell : shells) {
        const auto command = RemoteSafety::backupCommand(QString::fromStdString(file), stamp);
        ASSERT_FALSE(command.isRefused());
        const auto result = runIn(shell, *command.command, tmp.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string copy = folder + "/.tavik-backup/in dex`1`.php." + stamp.toStdString();
        EXPECT_EQ(tavik::test::readFile(copy), "old content");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // The file was written with 0640; the mask leaves only the permission bits to compare.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_EQ(tavik::test::readFile(file), "old content") << "the original stays";
    }

    // Nothing to back up: success, and no backup folder appears.
    const std::string fresh = tmp.file("fresh");
    ASSERT_EQ(::mkdir(fresh.c_str(), 0755), 0);
    // A file that is not there yet, such as a first upload, needs no backup, so the command must
    // succeed without making the folder.
    const auto none = RemoteSafety::backupCommand(QString::fromStdString(fresh + "/new.txt"), stamp);
    EXPECT_EQ(runIn("dash", *none.command, tmp.path()).exitCode, 0);
    EXPECT_FALSE(exists(fresh + "/.tavik-backup"));
}

TEST(RemoteShellIntegration, TrashMovesFilesAndFoldersAndFailsWhenNothingMoves)
{
    TempDir tmp;
    const std::string folder = tmp.file("w w");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The star is part of the name; unquoted, it would be a pattern.
    tavik::test::writeFile(folder + "/a*.txt", "a");
    ASSERT_EQ(::mkdir((folder + "/sub'dir").c_str(), 0755), 0);
    tavik::test::writeFile(folder + "/sub'dir/inner", "i");

    const QString stamp = QStringLiteral("20240102-030405-006");
    const auto file = RemoteSafety::trashCommand(QString::fromStdString(folder + "/a*.txt"), stamp);
    ASSERT_EQ(runIn("dash", *file.command, tmp.path()).exitCode, 0);
    EXPECT_FALSE(exists(folder + "/a*.txt"));
    EXPECT_EQ(tavik::test::readFile(folder + "/.tavik-trash/a*.txt." + stamp.toStdString()), "a");

    // A folder given with a trailing slash goes under its own name.
    const auto dir = RemoteSafety::trashCommand(QString::fromStdString(folder + "/sub'dir/"), stamp);
    // Without dropping the slash, the name part would be empty and the trashed folder would be
    // called just by its stamp.
    ASSERT_EQ(runIn("dash", *dir.command, tmp.path()).exitCode, 0);
    EXPECT_EQ(tavik::test::readFile(folder + "/.tavik-trash/sub'dir." + stamp.toStdString() + "/inner"), "i");

    // Unlike a backup, trashing something that does not exist has to fail, or the caller would
    // take it as deleted.
    const auto missing = RemoteSafety::trashCommand(QString::fromStdString(folder + "/gone"), stamp);
    EXPECT_NE(runIn("dash", *missing.command, tmp.path()).exitCode, 0);
}

TEST(RemoteShellIntegration, TrashUnderTheHomeFolderStaysInTheHomeFolder)
{
    TempDir tmp;
    const std::string home = tmp.file("my home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    tavik::test::writeFile(home + "/it's", "x");
    // The stamp is plain text to the command builder, so a single letter will do and gives the
    // suffix ".S".
    const auto command = RemoteSafety::trashCommand(QStringLiteral("~/it's"), QStringLiteral("S"));
    // Run from another folder, so a relative reading of any path would miss.
    const auto result = runIn("dash", *command.command, home, tmp.path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(tavik::test::readFile(home + "/.tavik-trash/it's.S"), "x");
}

TEST(RemoteShellIntegration, PathsThatLookLikeOptionsAreStillPaths)
{
    // A relative path whose first folder begins with a dash: without "--" mkdir, cp and mv read
    // it as their options.
    const QString stamp = QStringLiteral("S");
    for (const char* shell : shells) {
        SCOPED_TRACE(shell);
        // A new folder for each shell, because the trash step removes the file the next shell
        // would need.
        TempDir tmp;
        const std::string folder = tmp.file("-n");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        tavik::test::writeFile(folder + "/kept", "k");
        tavik::test::writeFile(folder + "/gone", "g");

        const auto backup = RemoteSafety::backupCommand(QStringLiteral("-n/kept"), stamp);
        // The working folder is the one that holds "-n", so the relative path resolves and reaches
        // the tools with its dash in front.
        auto result = runIn(shell, *backup.command, tmp.path(), tmp.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(tavik::test::readFile(folder + "/.tavik-backup/kept.S"), "k");

        const auto trash = RemoteSafety::trashCommand(QStringLiteral("-n/gone"), stamp);
        result = runIn(shell, *trash.command, tmp.path(), tmp.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_FALSE(exists(folder + "/gone"));
        EXPECT_EQ(tavik::test::readFile(folder + "/.tavik-trash/gone.S"), "g");
    }
}
