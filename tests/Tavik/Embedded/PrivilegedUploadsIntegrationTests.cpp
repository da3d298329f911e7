// Privileged uploads and backups through the window's queue and the embedded transport against
// OpenSSH's sshd, whose sessions find a stand-in sudo that runs install and refuses anything else with
// sudo's own words, as a sudoers rule that allows only install does. Files of root's and of other
// groups, and small disks, need root to make, so the cases run as root (as CI runs them).
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "SmallDisk.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/Transport/Transfers/TransferQueueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tavik;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

struct stat statusOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        ADD_FAILURE() << "no " << path;
    return status;
}

// What a file holds, or that it is not there.
std::string contentOf(const std::string& path)
{
    return fs::exists(path) ? tt::readFile(path) : "(no file)";
}

struct PrivilegedUploads : ::testing::Test {
    tt::TempDir dir;
    std::string local;
    std::string sudoLog;
    std::optional<tt::SshdServer> server;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of root's and of other groups, and small disks, need root";
        local = dir.file("local");
        fs::create_directories(local);
        const std::string bin = dir.file("bin");
        fs::create_directories(bin);
        sudoLog = dir.file("sudo.log");
        tt::writeFile(bin + "/sudo",
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$*\" >> '" +
                          sudoLog +
                          "'\n"
                          "[ \"$1\" = -n ] && shift\n"
                          "[ \"$1\" = install ] && exec \"$@\"\n"
                          "echo 'sudo: a password is required' >&2\n"
                          "exit 1\n",
                      0755);
        // A raised SHLVL keeps bash from reading the account's start-up files, which could set PATH.
        server.emplace(tt::SshdOptions{{"ed25519"},
                                       {"ed25519"},
                                       {"LogLevel INFO", "SetEnv SHLVL=5 PATH=" + bin + ":/usr/bin:/bin"},
                                       ""});
    }

    std::string localFile(const std::string& name, const std::string& content, mode_t mode)
    {
        const std::string path = local + "/" + name;
        tt::writeFile(path, content, mode);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Runs the items through a queue of their own to their end.
    void send(const std::function<void(TransferQueue&)>& setUp, const QList<TransferItemPtr>& items)
    {
        auto transport = tt::uncheckedTransport(server->host(), server->port(), server->user(),
                                                server->clientKeyPath("ed25519"), dir.file("home"));
        auto queue = std::make_shared<TransferQueue>();
        queue->embedded = transport;
        setUp(*queue);
        queue->enqueue(items);
        ASSERT_TRUE(tt::processEventsUntil([&] { return !queue->isRunning(); }));
        tt::awaitVoid(transport->disconnect());
    }
};

// Only install runs as root: the target's mode, owner and group are read as the login user, a link
// (a dangling one too) is written through as every other upload writes through it, and nothing is
// left beside the file, least of all an old set-user-id program.
TEST_F(PrivilegedUploads, OnlyInstallRunsAsRootAndOnlyWhatIsNamedChanges)
{
    const std::string etc = dir.file("etc");
    fs::create_directories(etc + "/real");
    struct Case {
        const char* name;
        const char* madeAs;  // the target: "file", a link to "real/<what>", or "" when there is none
        mode_t mode;         // of the target's file
        gid_t group;         // of the target's file
        const char* written; // the file that takes the content
        mode_t endMode;
        gid_t endGroup;
    };
    const gid_t adm = 4;
    const Case cases[] = {
        {"id_key", "file", 0600, 0, "id_key", 0600, 0},
        {"syslog.conf", "file", 0640, adm, "syslog.conf", 0640, adm},
        {"suid.bin", "file", 04755, 0, "suid.bin", 04755, 0},
        {"link.conf", "real/site.conf", 0640, adm, "real/site.conf", 0640, adm},
        {"dangling.conf", "real/made.conf", 0, 0, "real/made.conf", 0644, 0},
        {"new.conf", "", 0, 0, "new.conf", 0644, 0},
    };
    QList<TransferItemPtr> items;
    for (const Case& c : cases) {
        const std::string target = etc + "/" + c.name;
        const std::string madeAs = c.madeAs;
        if (madeAs == "file" || (madeAs.starts_with("real/") && c.mode != 0)) {
            const std::string file = madeAs == "file" ? target : etc + "/" + madeAs;
            tt::writeFile(file, "earlier\n", c.mode);
            ASSERT_EQ(::chown(file.c_str(), 0, c.group), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        if (madeAs.starts_with("real/")) {
            ASSERT_EQ(::symlink(madeAs.c_str(), target.c_str()), 0);
        }
        // Sent from a file open to its group, which a new file does not take.
        items.append(TransferItem::make(TransferDirection::upload,
                                        QString::fromStdString(localFile(c.name, c.name, 0664)),
                                        QString::fromStdString(target), false));
    }
    send([&](TransferQueue& queue) { queue.sudoPaths = {QString::fromStdString(etc)}; }, items);

    for (qsizetype i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(items[i]->state(), TransferState::done());
        const std::string written = etc + "/" + c.written;
        EXPECT_EQ(contentOf(written), c.name);
        const struct stat status = statusOf(written);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, c.endMode) << std::oct << (status.st_mode & 07777);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, c.endGroup);
        if (std::string(c.madeAs).starts_with("real/")) {
            EXPECT_TRUE(S_ISLNK(statusOf(etc + "/" + c.name).st_mode)) << "the link stays a link";
        }
    }
    // Nothing beside the files: no "~" copy, no set-id file but the program itself.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(etc)) {
        names.push_back(entry.path().lexically_relative(etc).string());
        if (names.back() != "suid.bin") {
            EXPECT_EQ(statusOf(entry.path().string()).st_mode & 06000, 0u) << names.back();
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"dangling.conf", "id_key", "link.conf", "new.conf", "real",
                                        "real/made.conf", "real/site.conf", "suid.bin", "syslog.conf"}));
    // Every line sudo was given is an install.
    std::istringstream asked(tt::readFile(sudoLog));
    int installs = 0;
    for (std::string line; std::getline(asked, line); ++installs)
        EXPECT_TRUE(line.starts_with("-n install -o ")) << line;
    EXPECT_EQ(installs, static_cast<int>(std::size(cases)));
}

// A backup the disk has no room for is not left half-written under a backup's name, holding the room
// the upload needs: it goes, the upload is made, and the item says that no copy was kept. The copy a
// backup does keep has no set-id bits.
TEST_F(PrivilegedUploads, ABackupWithoutRoomGoesAndTheUploadIsMadeWithoutIt)
{
    constexpr std::uint64_t MiB = 1 << 20;
    for (const tt::DiskKind kind : {tt::DiskKind::tmpfs, tt::DiskKind::ext4}) {
        SCOPED_TRACE(tt::diskName(kind));
        tt::SmallDisk disk(dir.file(std::string("disk-") + tt::diskName(kind)), 16 * MiB, kind);
        ASSERT_TRUE(disk.missing().empty()) << disk.missing();
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        // The old file takes 4 MiB; what is left holds the new 1 MiB file but not a copy of the old.
        const std::string target = disk.file("site/data.bin");
        fs::create_directories(disk.file("site"));
        tt::writeFile(target, std::string(4 * MiB, 'e'), 0644);
        const std::string program = disk.file("site/tool");
        tt::writeFile(program, "earlier program\n", 04755);
        ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
        const std::uint64_t room = disk.freeBytes();
        ASSERT_GT(room, 3 * MiB);
        tt::writeFile(disk.file("filler"), std::string(room - 2 * MiB - MiB / 2, 'f'), 0644);

        const std::string newer(MiB, 'n');
        const auto upload = TransferItem::make(TransferDirection::upload,
                                               QString::fromStdString(localFile("data.bin", newer, 0644)),
                                               QString::fromStdString(target), false);
        const auto tool = TransferItem::make(
            TransferDirection::upload, QString::fromStdString(localFile("tool", "newer program\n", 0755)),
            QString::fromStdString(program), false);
        send([](TransferQueue& queue) { queue.backupBeforeOverwrite = true; }, {upload, tool});

        EXPECT_EQ(upload->state(), TransferState::doneWithWarning(QStringLiteral("사본을 남기지 못했다")));
        const std::string arrived = contentOf(target);
        EXPECT_TRUE(arrived == newer) << arrived.size() << " bytes, " << arrived.substr(0, 16) << "…";
        EXPECT_EQ(tool->state(), TransferState::done());
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(disk.file("site/.tavik-backup"))) {
            kept.push_back(entry.path().filename().string());
            EXPECT_EQ(contentOf(entry.path().string()).substr(0, 32), "earlier program\n");
            EXPECT_EQ(statusOf(entry.path().string()).st_mode & 07777, 0755u);
        }
        ASSERT_EQ(kept.size(), 1u) << "only the program's copy, not part of the data's";
        EXPECT_TRUE(kept[0].starts_with("tool.")) << kept[0];
    }
}

} // namespace
