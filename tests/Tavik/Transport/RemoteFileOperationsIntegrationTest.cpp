// Remote make-folder, rename and delete run for real under dash against a temporary tree.
#include "Tavik/Transport/Transfers/TransferQueueShellServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A TEST_F body is a class derived from this one, so protected inheritance still lets it use
// ShellServer's members directly.
class RemoteFileOperationsShell : public ::testing::Test, protected ShellServer {};

// Each awkward name tempts a shell in its own way: a leading dash reads as an option, $( ) and
// backticks as commands, a semicolon as the end of a command, a star as a pattern. The last one
// checks text beyond ASCII.
const QStringList awkwardNames{
    "plain.txt",      "with space.txt", "it's.txt",   "-rf",   "--",
    "$(touch pwned)", "back`tick`",     "semi;colon", "star*", QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80")};

} // namespace

TEST_F(RemoteFileOperationsShell, MakesFoldersWithAwkwardNames)
{
    for (const QString& name : awkwardNames) {
        // std::nullopt means success; on failure the result holds the message.
        EXPECT_EQ(finish(queue->makeRemoteDirectory(path(name))), std::nullopt) << name.toStdString();
        EXPECT_TRUE(QFileInfo(path(name)).isDir()) << name.toStdString();
    }
    // This file would be the trace of a name run as a command instead of used as text.
    EXPECT_FALSE(exists("pwned"));
    // The tilde has to expand to the home folder while the blank after it stays inside one word.
    EXPECT_EQ(finish(queue->makeRemoteDirectory("~/made here")), std::nullopt);
    EXPECT_TRUE(QFileInfo(home + "/made here").isDir());

    // The loop has already made this folder, so a second try must fail with mkdir's own message
    // and not pass silently.
    const auto existing = finish(queue->makeRemoteDirectory(path("plain.txt")));
    ASSERT_TRUE(existing.has_value());
    EXPECT_TRUE(existing->contains("File exists")) << existing->toStdString();
    // One change for each of the ten names and one for the folder under home, 11 in all; the
    // failed attempt reports none.
    EXPECT_EQ(changedPaths.size(), awkwardNames.size() + 1);
}

TEST_F(RemoteFileOperationsShell, DeletesFilesEmptyFoldersAndLinksButNotFullFolders)
{
    for (const QString& name : awkwardNames)
        write(name, "x");
    // Gives the folder contents, so that both a delete through the link and a recursive delete
    // would show as a lost file.
    write("full/inside.txt", "keep");
    QDir().mkpath(path("empty"));
    ASSERT_EQ(symlink(path("full").toUtf8().constData(), path("link-to-full").toUtf8().constData()), 0);

    for (const QString& name : awkwardNames) {
        EXPECT_EQ(finish(queue->deleteRemote(path(name))), std::nullopt) << name.toStdString();
        EXPECT_FALSE(exists(name)) << name.toStdString();
    }
    EXPECT_FALSE(exists("pwned"));
    EXPECT_EQ(finish(queue->deleteRemote(path("empty"))), std::nullopt);
    EXPECT_FALSE(exists("empty"));

    // A link to a folder goes as a link; what it points to stays.
    EXPECT_EQ(finish(queue->deleteRemote(path("link-to-full"))), std::nullopt);
    EXPECT_FALSE(exists("link-to-full"));
    EXPECT_EQ(read("full/inside.txt"), "keep");

    // Without the trash, a folder is removed by rmdir, which refuses one that is not empty; the
    // refusal reaches the caller as text.
    const auto refused = finish(queue->deleteRemote(path("full")));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith("rmdir:")) << refused->toStdString();
    EXPECT_EQ(read("full/inside.txt"), "keep");
    // Only the full folder and the two that this test did not create are left, so no delete
    // reached beyond its own item.
    EXPECT_EQ(entries(""), (QStringList{"bin", "full", "home"}));
}

TEST_F(RemoteFileOperationsShell, TrashMovesFoldersWithTheirContents)
{
    // From here deleteRemote moves the item into a .tavik-trash folder beside it, so a folder with
    // contents can go too.
    queue->useRemoteTrash = true;
    write("site/it's dir/a.txt", "a");
    write("site/-x", "x");
    EXPECT_EQ(finish(queue->deleteRemote(path("site/it's dir"))), std::nullopt);
    EXPECT_EQ(finish(queue->deleteRemote(path("site/-x"))), std::nullopt);
    EXPECT_EQ(entries("site"), QStringList{".tavik-trash"});
    // The stamp is appended to the whole name, and being fixed it makes the trashed names
    // predictable.
    EXPECT_EQ(entries("site/.tavik-trash"), (QStringList{"-x." + fixedStamp, "it's dir." + fixedStamp}));
    EXPECT_EQ(read("site/.tavik-trash/it's dir." + fixedStamp + "/a.txt"), "a");
    // The path reported as changed is the folder that held the item, once for each delete.
    EXPECT_EQ(changedPaths, (QStringList{path("site"), path("site")}));

    // home/ in the tree is what "~" stands for, so the trash must appear there.
    write("home/notes.txt", "n");
    EXPECT_EQ(finish(queue->deleteRemote("~/notes.txt")), std::nullopt);
    EXPECT_EQ(entries("home/.tavik-trash"), QStringList{"notes.txt." + fixedStamp});
}

TEST_F(RemoteFileOperationsShell, RenameRefusesATakenName)
{
    write("d/-old name's.txt", "old");
    write("d/taken.txt", "taken");
    // A check that follows links would call this name free, because the target does not exist, and
    // the rename would then replace the link.
    ASSERT_EQ(symlink("nowhere", path("d/dangling").toUtf8().constData()), 0);

    EXPECT_EQ(finish(queue->renameRemote(path("d/-old name's.txt"), path("d/taken.txt"))),
              QStringLiteral("그 이름은 이미 있습니다"));
    EXPECT_EQ(finish(queue->renameRemote(path("d/-old name's.txt"), path("d/dangling"))),
              QStringLiteral("그 이름은 이미 있습니다"));
    EXPECT_EQ(read("d/-old name's.txt"), "old");
    EXPECT_EQ(read("d/taken.txt"), "taken");
    EXPECT_TRUE(isLink("d/dangling"));
    // Refused renames must leave the list empty, since nothing on the server changed.
    EXPECT_TRUE(changedPaths.isEmpty());

    // The new name needs the same quoting as the old one: here it holds a command and a blank.
    EXPECT_EQ(finish(queue->renameRemote(path("d/-old name's.txt"), path("d/$(touch pwned) new"))),
              std::nullopt);
    EXPECT_EQ(read("d/$(touch pwned) new"), "old");
    EXPECT_FALSE(exists("d/-old name's.txt"));
    EXPECT_FALSE(exists("pwned"));
    // Old and new name share a folder, so a rename within it is reported once.
    EXPECT_EQ(changedPaths, QStringList{path("d")});

    // With the target name free, the missing source is found only by mv, whose message is passed
    // on.
    const auto missing = finish(queue->renameRemote(path("d/nothing"), path("d/other")));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->startsWith("mv:")) << missing->toStdString();
}
