#include "Common/TestSupport.h"
#include "SmallDisk.h"
#include "Tavik/Embedded/LocalDownloadFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tt = tavik::test;
namespace fs = std::filesystem;
using tavik::LocalDownloadFile;

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(LocalDownloadFile, TheTargetChangesOnlyOnCommit)
{
    struct Case {
        const char* name;
        std::optional<std::string> existing; // content of a file already at the target
        bool commit;
        std::optional<std::uint32_t> permissions;
        std::string expected;
        unsigned expectedMode;
    };
    const Case cases[] = {
        {"new file", std::nullopt, true, 0640u, "fresh", 0640},
        {"replaces, keeping its mode over the server's", std::string("old"), true, 0600u, "fresh", 0751},
        {"replaces, keeping the old mode", std::string("old"), true, std::nullopt, "fresh", 0751},
        {"dropped", std::string("old"), false, 0600u, "old", 0751},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::TempDir dir;
        const std::string target = dir.file("target.bin");
        if (c.existing) {
            tt::writeFile(target, *c.existing, 0751);
            ::chmod(target.c_str(), 0751);
        }
        {
            LocalDownloadFile download(target);
            EXPECT_EQ(fs::path(download.temporaryPath()).parent_path(), fs::path(dir.path()));
            download.append(bytesOf("fre"));
            download.append(bytesOf("sh"));
            if (c.existing) {
                EXPECT_EQ(tt::readFile(target), *c.existing) << "untouched while the bytes arrive";
            }
            if (c.commit)
                download.commit(c.permissions, 1'000'000'000);
        }
        EXPECT_EQ(tt::readFile(target), c.expected);
        EXPECT_EQ(modeOf(target), c.expectedMode);
        EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{"target.bin"})
            << "no temporary file is left";
        if (c.commit) {
            struct stat info {};
            ::stat(target.c_str(), &info);
            EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
        }
    }
}

TEST(LocalDownloadFile, TheServersModeKeepsOnlyReadWriteAndExecuteThatTheUmaskAllows)
{
    struct Case {
        const char* name;
        std::uint32_t permissions; // as the server sends them, file type bits included
        mode_t umask;
        unsigned expectedMode;
    };
    const Case cases[] = {
        {"plain", 0100644u, 022, 0644},
        {"set-user-id", 0104755u, 022, 0755},
        {"set-group-id", 0102755u, 022, 0755},
        {"sticky and world-writable", 0101777u, 022, 0755},
        {"world-writable under a private umask", 0100666u, 077, 0600},
        {"everything under no umask", 0107777u, 0, 0777},
    };
    const mode_t before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::umask(c.umask);
        tt::TempDir dir;
        const std::string target = dir.file("tool");
        {
            LocalDownloadFile download(target);
            download.append(bytesOf("#!/bin/sh\n"));
            download.commit(c.permissions, std::nullopt);
        }
        EXPECT_EQ(modeOf(target), c.expectedMode);
    }
    ::umask(before);
}

TEST(LocalDownloadFile, ANameUpToTheLongestThePlatformAllowsCanBeDownloaded)
{
    const std::string hangul = "\xea\xb0\x80"; // one three-byte character
    struct Case {
        const char* name;
        std::string fileName;
    };
    std::string longHangul;
    while (longHangul.size() + hangul.size() <= NAME_MAX)
        longHangul += hangul;
    const Case cases[] = {
        {"236 bytes", std::string(236, 'a')},
        {"240 bytes", std::string(240, 'b')},
        {"255 bytes", std::string(NAME_MAX, 'c')},
        {"255 bytes of three-byte characters", longHangul},
        {"a short name", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::TempDir dir;
        const std::string target = dir.file(c.fileName);
        {
            LocalDownloadFile download(target);
            const std::string temporary = fs::path(download.temporaryPath()).filename().string();
            EXPECT_LE(temporary.size(), std::size_t(NAME_MAX));
            EXPECT_EQ(temporary.front(), '.');
            EXPECT_NE(temporary.find(".tavik-part-"), std::string::npos);
            // What shows of the original name is a whole number of its characters.
            const std::string visible = temporary.substr(1, temporary.find(".tavik-part-") - 1);
            EXPECT_EQ(c.fileName.compare(0, visible.size(), visible), 0);
            EXPECT_EQ(visible.size() % (c.fileName == longHangul ? hangul.size() : 1), 0u);
            download.append(bytesOf("content"));
            download.commit(0644u, std::nullopt);
        }
        EXPECT_EQ(tt::readFile(target), "content");
        EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{c.fileName});
    }
}

// A symbolic link at the target is written through, as `sftp get` writes: the file it leads to (through
// any chain of links, relative or not) takes the download and keeps its mode, or is made where a
// dangling link leads, and the link stays. A link in a folder open to all that keeps names to their
// owners is followed only if it is the user's or the folder owner's, as the system follows it. A pipe
// or a device is never written into nor replaced.
TEST(LocalDownloadFile, ALinkAtTheTargetIsWrittenThroughAndAPipeIsLeftAlone)
{
    enum class Outcome { writtenThrough, refused, notAFile };
    struct Case {
        const char* name;
        std::function<std::string(tt::TempDir&)> make; // makes the target; returns the file it leads to
        Outcome outcome;
        bool needsRoot = false;
    };
    const auto file = [](tt::TempDir& dir, const std::string& name) {
        tt::writeFile(dir.file(name), "earlier", 0640);
        ::chmod(dir.file(name).c_str(), 0640);
        return dir.file(name);
    };
    const std::vector<Case> cases{
        {"a link to a file",
         [&](tt::TempDir& dir) {
             const std::string led = file(dir, "led");
             ::symlink(led.c_str(), dir.file("target").c_str());
             return led;
         },
         Outcome::writtenThrough},
        {"a chain of relative links",
         [&](tt::TempDir& dir) {
             fs::create_directories(dir.file("deeper"));
             const std::string led = file(dir, "deeper/led");
             ::symlink("led", dir.file("deeper/middle").c_str());
             ::symlink("deeper/middle", dir.file("target").c_str());
             return led;
         },
         Outcome::writtenThrough},
        {"a dangling link",
         [](tt::TempDir& dir) {
             ::symlink("made-here", dir.file("target").c_str());
             return dir.file("made-here");
         },
         Outcome::writtenThrough},
        {"another's link in a folder open to all",
         [&](tt::TempDir& dir) {
             const std::string led = file(dir, "led");
             fs::create_directories(dir.file("shared"));
             ::chmod(dir.file("shared").c_str(), 01777);
             ::symlink(led.c_str(), dir.file("shared/target").c_str());
             ::lchown(dir.file("shared/target").c_str(), 65534, 65534);
             return led;
         },
         Outcome::refused, true},
        {"a pipe",
         [](tt::TempDir& dir) {
             ::mkfifo(dir.file("target").c_str(), 0600);
             return dir.file("target");
         },
         Outcome::notAFile},
        {"a link to a device",
         [](tt::TempDir& dir) {
             ::symlink("/dev/null", dir.file("target").c_str());
             return std::string("/dev/null");
         },
         Outcome::notAFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        tt::TempDir dir;
        const std::string led = c.make(dir);
        const bool shared = std::string(c.name).find("open to all") != std::string::npos;
        const std::string target = dir.file(shared ? "shared/target" : "target");
        struct stat before {};
        ::lstat(led.c_str(), &before);
        int refusal = 0;
        bool notAFile = false;
        try {
            LocalDownloadFile download(target);
            EXPECT_EQ(download.target(), led);
            download.append(bytesOf("new"));
            download.commit(0604u, std::nullopt);
        } catch (const LocalDownloadFile::NotAFile&) {
            notAFile = true;
        } catch (const std::system_error& refused) {
            refusal = refused.code().value();
        }
        EXPECT_EQ(notAFile, c.outcome == Outcome::notAFile);
        EXPECT_EQ(refusal, c.outcome == Outcome::refused ? EACCES : 0) << std::strerror(refusal);
        struct stat after {};
        ::lstat(led.c_str(), &after);
        if (c.outcome == Outcome::writtenThrough) {
            EXPECT_TRUE(fs::is_symlink(target)) << "the link stays";
            EXPECT_EQ(tt::readFile(target), "new");
            EXPECT_EQ(tt::readFile(led), "new");
            EXPECT_EQ(after.st_mode & 07777,
                      before.st_mode ? before.st_mode & 0777 : 0604 & ~::umask(::umask(0)));
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(tt::readFile(led), "earlier");
            }
        }
        EXPECT_TRUE(std::none_of(
            fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator(),
            [](const fs::directory_entry& entry) {
                return entry.path().filename().string().find(".tavik-part-") != std::string::npos;
            }))
            << "no temporary file is left";
    }
}

// A download's user may make and remove names in the target's folder, and that alone lets a rename put
// a new file in place of any file there. Only a new file, or the user's own file of the group a new file
// gets, with no other name, that its owner may write, is replaced whole; any other file is written in
// place, so the system judges the write: a file the user may not write stays as it was, refused, and a
// shared file keeps its owner, group, mode, inode and other names. Files of other owners need root, so as
// root the download runs in a child that became an unprivileged user; otherwise those rows are passed over.
TEST(LocalDownloadFile, ACommitReplacesOnlyTheUsersOwnFiles)
{
    const bool root = ::geteuid() == 0;
    uid_t user = ::geteuid();
    gid_t group = ::getegid();
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        user = nobody->pw_uid;
        group = nobody->pw_gid;
    }
    // Any account but root and the user; it needs no entry of its own.
    const uid_t other = user - 1;
    struct Case {
        const char* name;
        bool exists;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool arrives;
        bool replaced;           // a new file in the target's place, the user's
        bool secondName = false; // another name of the same file, outside the folder
        // A replaced file's mode: the earlier file's without set-id bits, as `sftp get` leaves it; a
        // new one's, the server's.
        mode_t replacedMode = 0;
    };
    const std::vector<Case> cases{
        {"root-0644", true, 0, 0, 0644, false, false},
        {"other-0644", true, other, other, 0644, false, false},
        {"other-shared-0664", true, other, group, 0664, true, false},
        {"own-0444", true, user, group, 0444, false, false},
        {"own-0644", true, user, group, 0644, true, true, false, 0644},
        {"own-0600", true, user, group, 0600, true, true, false, 0600},
        {"own-04755", true, user, group, 04755, true, true, false, 0755},
        {"own-other-group-0664", true, user, group - 1, 0664, true, false},
        {"own-second-name", true, user, group, 0644, true, false, true},
        {"new", false, user, group, 0, true, true, false, 0640},
    };
    const std::string earlier = "earlier content\n";
    const std::string newer(300 * 1024, 'n');
    const std::uint32_t serversMode = 0640;

    tt::TempDir dir;
    tt::TempDir elsewhere;
    ASSERT_EQ(::chown(dir.path().c_str(), user, group), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::vector<std::string> names;
    std::string passedOver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needsRoot = c.owner != user || c.group != group;
        if (needsRoot && !root) {
            passedOver += std::string(" ") + c.name;
            continue;
        }
        names.push_back(c.name);
        const std::string target = dir.file(c.name);
        ino_t inode = 0;
        if (c.exists) {
            tt::writeFile(target, earlier, c.mode);
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            if (c.secondName) {
                ASSERT_EQ(::link(target.c_str(), elsewhere.file(c.name).c_str()), 0);
            }
            struct stat before {};
            ASSERT_EQ(::lstat(target.c_str(), &before), 0);
            inode = before.st_ino;
        }

        // The child tells by its exit status: 0 committed, else the errno of the refusal.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
                ::_exit(200);
            ::umask(022);
            try {
                LocalDownloadFile download(target);
                download.append(bytesOf(newer));
                download.commit(serversMode, 1'000'000'000);
            } catch (const std::system_error& refused) {
                ::_exit(refused.code().value() > 0 && refused.code().value() < 200 ? refused.code().value()
                                                                                   : 201);
            } catch (...) {
                ::_exit(202);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int outcome = WEXITSTATUS(status);
        ASSERT_LT(outcome, 200) << "the child could not become the user, or failed otherwise";

        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        if (c.arrives) {
            EXPECT_EQ(outcome, 0) << std::strerror(outcome);
            EXPECT_TRUE(tt::readFile(target) == newer) << "the download's content";
        } else {
            EXPECT_EQ(outcome, EACCES) << std::strerror(outcome);
            EXPECT_TRUE(tt::readFile(target) == earlier) << "the earlier content";
        }
        if (c.replaced) {
            if (c.exists) {
                EXPECT_NE(after.st_ino, inode);
            }
            EXPECT_EQ(after.st_uid, user);
            EXPECT_EQ(after.st_gid, group);
            EXPECT_EQ(after.st_mode & 07777, c.replacedMode);
            EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
        } else {
            EXPECT_EQ(after.st_ino, inode) << "the same file, written in place or not at all";
            EXPECT_EQ(after.st_uid, c.owner);
            EXPECT_EQ(after.st_gid, c.group);
            EXPECT_EQ(after.st_mode & 07777, c.mode);
        }
        if (c.secondName) {
            EXPECT_TRUE(tt::readFile(elsewhere.file(c.name)) == newer) << "the other name sees the download";
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(tt::namesIn(dir.path()), names) << "nothing left under a temporary name";
    if (!passedOver.empty())
        GTEST_SKIP() << "files of other owners need root; passed over:" << passedOver;
}

// The cases about room: a small disk of a case's own, mounted in `dir`, holding folder/target with
// 2 MiB of earlier content, 0666, and the size a case downloads onto it: `quarters` quarters of the
// room free before it and 1 MiB more, in whole blocks.
// One row of a table of room cases, whatever ends its download.
template <typename Ending> struct RoomCaseRow {
    const char* name;
    bool straight; // the folder takes no new name
    Ending ending;
    std::uint64_t freeShare; // the expected size, in quarters of the disk's free room, plus 1 MiB
};

struct RoomCase {
    static constexpr std::uint64_t MiB = 1 << 20;
    static inline const std::string earlier = std::string(2 * MiB, 'e');

    RoomCase(const tt::TempDir& dir, tt::DiskKind kind) : disk(dir.file("disk"), 24 * MiB, kind)
    {
        if (!disk.mounted())
            return;
        fs::create_directories(folder);
        tt::writeFile(target, earlier, 0666);
    }
    static std::uint64_t sizeOf(std::uint64_t freeBytes, std::uint64_t quarters)
    {
        return (freeBytes / 4 * quarters + MiB) / 4096 * 4096;
    }

    tt::SmallDisk disk;
    const std::string folder = disk.file("folder");
    const std::string target = disk.file("folder/target");
};

// Whatever ends a download, refused for want of room, dropped part-way or dropped before its first
// byte, leaves the disk with the room it had, less what the target now holds beyond its earlier
// content; no block is left held past a file's end. Targets written straight into (their folder takes
// no new name) and in place (another's file), on a small tmpfs and on a small ext4 disk, as root.
TEST(LocalDownloadFile, WhateverEndsADownloadGivesBackTheRoomItDidNotKeep)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "disks of a case's own and unchangeable folders need root";
    constexpr std::uint64_t MiB = RoomCase::MiB;
    enum class Ending { refusedOnOpening, refusedOnCommit, droppedPartWay, droppedUnwritten, committed };
    using Case = RoomCaseRow<Ending>; // not straight: the target is another's
    const Case cases[] = {
        {"straight, more than there is room for", true, Ending::refusedOnOpening, 5},
        {"in place, more than there is room for beside the download", false, Ending::refusedOnCommit, 3},
        {"straight, dropped part-way", true, Ending::droppedPartWay, 3},
        {"straight, dropped before its first byte", true, Ending::droppedUnwritten, 3},
        {"straight, whole", true, Ending::committed, 2},
    };
    const std::string& earlier = RoomCase::earlier;
    for (const tt::DiskKind kind : {tt::DiskKind::tmpfs, tt::DiskKind::ext4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tt::diskName(kind)) + ": " + c.name);
            tt::TempDir dir;
            const RoomCase room(dir, kind);
            const tt::SmallDisk& disk = room.disk;
            ASSERT_TRUE(disk.missing().empty()) << disk.missing();
            if (!disk.mounted())
                GTEST_SKIP() << disk.why();
            const std::string& target = room.target;
            if (!c.straight) {
                ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            }
            if (c.straight) {
                ASSERT_TRUE(tt::setUnchangeable(room.folder, true));
            }
            const std::uint64_t freeBefore = disk.freeBytes();
            const std::uint64_t heldBefore = tt::bytesHeld(target);
            const std::uint64_t expected = RoomCase::sizeOf(freeBefore, c.freeShare);
            const std::string newer(static_cast<std::size_t>(expected), 'n');
            int refusal = 0;
            try {
                LocalDownloadFile download(target, expected);
                EXPECT_EQ(download.temporaryPath().empty(), c.straight);
                if (c.ending == Ending::droppedPartWay)
                    download.append(bytesOf(newer.substr(0, 3 * MiB)));
                if (c.ending == Ending::refusedOnCommit || c.ending == Ending::committed) {
                    download.append(bytesOf(newer));
                    download.commit(0644u, std::nullopt);
                }
            } catch (const std::system_error& refused) {
                refusal = refused.code().value();
            }
            const bool refused = c.ending == Ending::refusedOnOpening || c.ending == Ending::refusedOnCommit;
            EXPECT_EQ(refusal, refused ? ENOSPC : 0) << std::strerror(refusal);
            const std::string now = tt::readFile(target);
            if (c.ending == Ending::committed) {
                EXPECT_TRUE(now == newer);
            } else if (c.ending == Ending::droppedPartWay) {
                EXPECT_TRUE(now == newer.substr(0, 3 * MiB)) << now.size() << " bytes";
            } else {
                EXPECT_TRUE(now == earlier) << "the earlier content, whole: " << now.size() << " bytes";
            }
            tt::expectRoomGivenBack(disk, target, freeBefore, heldBefore, now.size());
            EXPECT_EQ(tt::namesIn(disk.file("folder")), std::vector<std::string>{"target"});
        }
    }
}

// A download that does not finish, refused for want of room or dropped before the target was written,
// leaves the target's bytes, modification time to the nanosecond, mode (set-group-id included) and
// owner exactly as they were, and gives back the room: holding room moves a file's times on ext4 and
// may clear its set-group-id bit. Another account's file, downloaded as root and as a third account,
// written straight into (its folder takes no new name) and in place, on a small tmpfs and ext4 disk.
TEST(LocalDownloadFile, ADownloadThatDoesNotFinishLeavesTheTargetAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "disks of a case's own and files of other accounts need root";
    constexpr uid_t owner = 65533;  // the target's, an account of no one here
    constexpr uid_t writer = 65534; // the download's when not root
    constexpr mode_t mode = 02676;  // set-group-id with the group's execute bit: a write clears it
    constexpr struct timespec modified {
        1'600'000'000, 123'456'789
    };
    enum class Ending { refused, dropped };
    using Case = RoomCaseRow<Ending>; // not straight: a temporary file beside it
    const Case cases[] = {
        {"straight, more than there is room for", true, Ending::refused, 5},
        {"in place, more than there is room for beside the download", false, Ending::refused, 3},
        {"straight, dropped before its first byte", true, Ending::dropped, 2},
        {"in place, dropped before its commit", false, Ending::dropped, 2},
    };
    const std::string& earlier = RoomCase::earlier;
    for (const tt::DiskKind kind : {tt::DiskKind::tmpfs, tt::DiskKind::ext4}) {
        for (const bool asRoot : {true, false}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(tt::diskName(kind)) + (asRoot ? ", as root: " : ", as another: ") +
                             c.name);
                tt::TempDir dir;
                // The other account reaches the disk through it.
                ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
                const RoomCase room(dir, kind);
                const tt::SmallDisk& disk = room.disk;
                ASSERT_TRUE(disk.missing().empty()) << disk.missing();
                if (!disk.mounted())
                    GTEST_SKIP() << disk.why();
                const std::string& folder = room.folder;
                ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
                const std::string& target = room.target;
                ASSERT_EQ(::chown(target.c_str(), owner, owner), 0);
                ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                const struct timespec times[2] = {modified, modified};
                ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
                if (c.straight) {
                    ASSERT_TRUE(tt::setUnchangeable(folder, true));
                }
                struct stat before {};
                ASSERT_EQ(::lstat(target.c_str(), &before), 0);
                ASSERT_EQ(before.st_mode & 07777, mode);
                ASSERT_EQ(before.st_mtim.tv_nsec, modified.tv_nsec);
                ASSERT_EQ(before.st_uid, owner);
                const std::uint64_t freeBefore = disk.freeBytes();
                const std::uint64_t heldBefore = tt::bytesHeld(target);
                const std::uint64_t expected = RoomCase::sizeOf(freeBefore, c.freeShare);

                // The child tells by its exit status: 0 dropped, else the errno of the refusal.
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    if (!asRoot &&
                        (::setgroups(0, nullptr) != 0 || ::setgid(writer) != 0 || ::setuid(writer) != 0))
                        ::_exit(200);
                    try {
                        LocalDownloadFile download(target, expected);
                        if (download.temporaryPath().empty() != c.straight)
                            ::_exit(203);
                        if (!c.straight) {
                            download.append(bytesOf(std::string(static_cast<std::size_t>(expected), 'n')));
                            if (c.ending == Ending::refused)
                                download.commit(0644u, 1'000'000'000);
                        }
                    } catch (const std::system_error& refused) {
                        const int code = refused.code().value();
                        ::_exit(code > 0 && code < 200 ? code : 201);
                    } catch (...) {
                        ::_exit(202);
                    }
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                const int outcome = WEXITSTATUS(status);
                ASSERT_LT(outcome, 200) << "the child could not become the account, or failed otherwise";
                EXPECT_EQ(outcome, c.ending == Ending::refused ? ENOSPC : 0) << std::strerror(outcome);

                const std::string now = tt::readFile(target);
                EXPECT_TRUE(now == earlier) << "the earlier content, whole: " << now.size() << " bytes";
                tt::expectAsItWas(target, before);
                tt::expectRoomGivenBack(disk, target, freeBefore, heldBefore, now.size());
                EXPECT_EQ(tt::namesIn(folder), std::vector<std::string>{"target"});
            }
        }
    }
}

TEST(LocalDownloadFile, AFolderThatCannotTakeFilesIsAnError)
{
    EXPECT_THROW(LocalDownloadFile("/proc/no/such/folder/file"), std::system_error);
    tt::TempDir dir;
    // A folder sitting where the file should go: the rename fails and nothing is left behind.
    fs::create_directories(dir.file("taken/inside"));
    {
        LocalDownloadFile download(dir.file("taken"));
        download.append(bytesOf("x"));
        EXPECT_THROW(download.commit(0644u, std::nullopt), std::system_error);
    }
    EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(dir.file("taken/inside")));
}

} // namespace
