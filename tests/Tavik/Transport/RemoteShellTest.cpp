// Quoting and the safety commands as text; they are run for real in RemoteShellIntegrationTest.
#include "Tavik/Transport/RemoteShell.h"
#include "Tavik/Transport/RemoteSafety.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tavik;

TEST(RemoteShell, QuotesEveryPathLiterallyExceptALeadingHome)
{
    // "$HOME" stands in double quotes, so it expands but is not split at blanks; the rest is in
    // single quotes, where nothing expands. A quote inside closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. Only "~" alone or before a slash means
    // home; "~root/x" and "~~" stay literal.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("~"), QStringLiteral("\"$HOME\"")},
        {QStringLiteral("~/"), QStringLiteral("\"$HOME\"/''")},
        {QStringLiteral("~/a b"), QStringLiteral("\"$HOME\"/'a b'")},
        {QStringLiteral("~/it's"), QStringLiteral("\"$HOME\"/'it'\\''s'")},
        {QStringLiteral("~root/x"), QStringLiteral("'~root/x'")},
        {QStringLiteral("~~"), QStringLiteral("'~~'")},
        {QStringLiteral("/a/~"), QStringLiteral("'/a/~'")},
        {QString(), QStringLiteral("''")},
        {QStringLiteral("/srv/$(rm -rf x)`id`*"), QStringLiteral("'/srv/$(rm -rf x)`id`*'")},
        {QStringLiteral("''"), QStringLiteral("''\\'''\\'''")},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(RemoteShell::quoteRemotePath(path), quoted) << path.toStdString();
}

TEST(RemoteSafety, BuildsTrashAndBackupCommandsBesideTheFile)
{
    // The fixed stamp lets the whole command be compared as text.
    const QString s = QStringLiteral("20240102-030405-006");
    // The backup of the quoted file into the quoted folder under the quoted copy's name: a copy that
    // cannot be made whole, or made without set-id bits, is removed and the command fails.
    const auto backup = [](const QString& file, const QString& folder, const QString& copy) {
        // The || covers cp and chmod together, so a failure of either removes the copy. The
        // explicit exit 1 is needed because a successful rm would otherwise make the command
        // succeed. If the file does not exist, the if has no branch to run and the result is
        // success.
        return "if [ -e " + file + " ]; then mkdir -p -- " + folder + " && { cp -p -- " + file + " " + copy +
               " && chmod ug-s -- " + copy + " || { rm -f -- " + copy + "; exit 1; }; }; fi";
    };
    struct Case {
        QString path;
        QString trash;
        QString backup;
    };
    // The source path is passed on as given, even "/srv/old//"; only the folder and the new name
    // are derived from it, here /srv and old. The stamp goes inside the quotes, as part of the
    // same word.
    const Case cases[] = {
        {QStringLiteral("/srv/app/index.php"),
         QStringLiteral("mkdir -p -- '/srv/app/.tavik-trash' && mv -- '/srv/app/index.php' "
                        "'/srv/app/.tavik-trash/index.php.20240102-030405-006'"),
         backup("'/srv/app/index.php'", "'/srv/app/.tavik-backup'",
                "'/srv/app/.tavik-backup/index.php.20240102-030405-006'")},
        // Directly under the root: the folder part is "/", so the trash path starts with "//".
        {QStringLiteral("/etc"),
         QStringLiteral(
             "mkdir -p -- '//.tavik-trash' && mv -- '/etc' '//.tavik-trash/etc.20240102-030405-006'"),
         backup("'/etc'", "'//.tavik-backup'", "'//.tavik-backup/etc.20240102-030405-006'")},
        // Under the home folder every path of the command uses the home form.
        {QStringLiteral("~/it's"),
         QStringLiteral("mkdir -p -- \"$HOME\"/'.tavik-trash' && mv -- \"$HOME\"/'it'\\''s' "
                        "\"$HOME\"/'.tavik-trash/it'\\''s.20240102-030405-006'"),
         backup("\"$HOME\"/'it'\\''s'", "\"$HOME\"/'.tavik-backup'",
                "\"$HOME\"/'.tavik-backup/it'\\''s.20240102-030405-006'")},
        // A trailing slash names the folder itself.
        {QStringLiteral("/srv/old//"),
         QStringLiteral("mkdir -p -- '/srv/.tavik-trash' && mv -- '/srv/old//' "
                        "'/srv/.tavik-trash/old.20240102-030405-006'"),
         backup("'/srv/old//'", "'/srv/.tavik-backup'", "'/srv/.tavik-backup/old.20240102-030405-006'")},
        {QStringLiteral("rel/x"),
         QStringLiteral(
             "mkdir -p -- 'rel/.tavik-trash' && mv -- 'rel/x' 'rel/.tavik-trash/x.20240102-030405-006'"),
         backup("'rel/x'", "'rel/.tavik-backup'", "'rel/.tavik-backup/x.20240102-030405-006'")},
    };
    for (const Case& c : cases) {
        // Compares the whole result: a command that was built must come with an empty refusal.
        EXPECT_EQ(RemoteSafety::trashCommand(c.path, s), (RemoteSafetyCommand{c.trash, QString()}))
            << c.path.toStdString();
        EXPECT_EQ(RemoteSafety::backupCommand(c.path, s), (RemoteSafetyCommand{c.backup, QString()}))
            << c.path.toStdString();
    }
}

TEST(RemoteSafety, RefusesPathsWithoutAFolderOfTheirOwn)
{
    // A usable path needs both a folder and a real last name. The root and the home folder have no
    // name left once slashes are dropped, a bare name has no folder, and "." or ".." would name
    // the folder itself or its parent.
    const QString paths[] = {QString(),
                             QStringLiteral("/"),
                             QStringLiteral("//"),
                             QStringLiteral("~"),
                             QStringLiteral("~/"),
                             QStringLiteral("~//"),
                             QStringLiteral("name"),
                             QStringLiteral("/srv/."),
                             QStringLiteral("/srv/.."),
                             QStringLiteral("~/..")};
    for (const QString& path : paths) {
        const auto trash = RemoteSafety::trashCommand(path, QStringLiteral("s"));
        const auto backup = RemoteSafety::backupCommand(path, QStringLiteral("s"));
        // The command is dereferenced only when the check fails, that is when one was built
        // against expectation; gtest does not evaluate the streamed text otherwise.
        EXPECT_TRUE(trash.isRefused()) << path.toStdString() << " -> " << trash.command->toStdString();
        EXPECT_TRUE(backup.isRefused()) << path.toStdString();
        // An empty path would leave the message with nothing after the colon, so it is shown by a
        // placeholder.
        const QString named = path.isEmpty() ? QStringLiteral("(빈 경로)") : path;
        EXPECT_EQ(trash.refusal, QStringLiteral("휴지통으로 옮길 수 없는 경로다: ") + named);
        EXPECT_EQ(backup.refusal, QStringLiteral("백업할 수 없는 경로다: ") + named);
    }
}

TEST(RemoteSafety, StampIsUtcWithMillisecondsWhateverTheZone)
{
    // This instant is 2023-11-14 22:13:20.123 UTC. In Seoul it is already 07:13 on the 15th and in
    // New York 17:13, so a stamp made from local fields would differ in the hour or even the date.
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    const QDateTime inSeoul = instant.toTimeZone(QTimeZone("Asia/Seoul"));
    const QDateTime inNewYork = instant.toTimeZone(QTimeZone("America/New_York"));
    for (const QDateTime& d : {instant, inSeoul, inNewYork, instant.toLocalTime()})
        EXPECT_EQ(RemoteSafety::stamp(d), QStringLiteral("20231114-221320-123"));
    // Five milliseconds become 005: each field is padded to a fixed width, so stamps sorted as
    // text are also in order of time.
    EXPECT_EQ(RemoteSafety::stamp(QDateTime::fromMSecsSinceEpoch(5, Qt::UTC)),
              QStringLiteral("19700101-000000-005"));
}
