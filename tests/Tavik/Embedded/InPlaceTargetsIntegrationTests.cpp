// Transfers over files that only writing in place keeps as they are: files shared through a group or
// a second name, files in a folder that takes no new name, and disks too small for a second copy.
// Through the window's queue and the embedded transport against OpenSSH's sshd logged in as the
// tests' own user. Other groups, unchangeable folders and small disks of their own need root, so the
// cases run as root (as CI runs them) and say why they did not run otherwise.
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "SmallDisk.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tavik;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

// A group no file of the test's user has by default, and an owner that is not the user.
constexpr gid_t foreignGroup = 100;
constexpr uid_t foreignOwner = 65534;

struct stat statusAt(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        ADD_FAILURE() << "no " << path;
    return status;
}

std::string patterned(std::size_t size, char seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(seed + i % 23);
    return content;
}

struct InPlaceTargets : ::testing::Test {
    tt::TempDir dir;
    std::optional<tt::SshdServer> server;
    std::shared_ptr<EmbeddedSSHTransport> transport;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of other groups, unchangeable folders and disks of a case's own need root";
        tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
        // A raised SHLVL keeps bash from reading the user's start-up files for the sftp-server.
        options.extraConfig = {"Match all", "LogLevel INFO", "SetEnv SHLVL=5"};
        server.emplace(options);
        transport = tt::uncheckedTransport(server->host(), server->port(), server->user(),
                                           server->clientKeyPath("ed25519"), dir.file("home"));
    }
    void TearDown() override
    {
        if (transport)
            tt::awaitVoid(transport->disconnect());
    }

    // Runs the items through one queue to their end.
    void run(const QList<TransferItemPtr>& items)
    {
        auto queue = std::make_shared<TransferQueue>();
        queue->embedded = transport;
        queue->enqueue(items);
        ASSERT_TRUE(tt::processEventsUntil([&] { return !queue->isRunning(); }));
    }
    static TransferItemPtr item(TransferDirection direction, const std::string& from, const std::string& to,
                                bool folder)
    {
        const bool up = direction == TransferDirection::upload;
        return TransferItem::make(direction, QString::fromStdString(up ? from : to),
                                  QString::fromStdString(up ? to : from), folder);
    }
};

const char* directionName(TransferDirection direction)
{
    return direction == TransferDirection::upload ? "upload" : "download";
}

// Only a file a new one could not be told from is replaced: the user's own, of the group a new file
// gets, with no other name. Any other keeps its inode, owner, group, mode and other names, with the
// new content; a new file arrives. A replaced file keeps its mode (a private one stays private) and a
// new one gets the source's permission bits without set-id bits: what OpenSSH's sftp leaves, run on
// a twin of each target as the oracle. Both ways, file by file and as a folder.
TEST_F(InPlaceTargets, OnlyAFileANewOneCannotBeToldFromIsReplaced)
{
    struct Case {
        const char* name;
        bool exists;
        gid_t group;
        mode_t mode;
        bool secondName; // another name of the same file, outside the folder
        bool replaced;
        mode_t sourceMode; // the file sent
        mode_t endMode;    // the target's mode once the new content is in it
    };
    const std::vector<Case> cases{
        {"own-0644", true, 0, 0644, false, true, 0640, 0644},
        {"own-0600", true, 0, 0600, false, true, 0644, 0600},
        {"other-group-0664", true, foreignGroup, 0664, false, false, 0640, 0664},
        {"second-name", true, 0, 0644, true, false, 0640, 0644},
        {"new", false, 0, 0, false, true, 0640, 0640},
        {"new-04755", false, 0, 0, false, true, 04755, 0755},
    };
    const std::string earlier = "earlier content\n";
    for (const TransferDirection direction : {TransferDirection::upload, TransferDirection::download}) {
        for (const bool asFolder : {false, true}) {
            SCOPED_TRACE(std::string(directionName(direction)) + (asFolder ? " of a folder" : " of files"));
            const std::string round =
                dir.file(std::string(directionName(direction)) + (asFolder ? "-folder" : "-files"));
            const std::string source = round + "/source";
            const std::string target = round + "/target";
            const std::string oracle = round + "/sftp"; // the twin targets OpenSSH's sftp writes
            std::vector<ino_t> inodes;
            std::map<std::string, std::string> newer;
            QList<TransferItemPtr> items;
            std::string batch;
            for (const std::string& folder : {source, target, target + "-twins", oracle, oracle + "-twins"})
                fs::create_directories(folder);
            for (const Case& c : cases) {
                newer[c.name] = patterned(96 * 1024 + std::strlen(c.name), c.name[0]);
                tt::writeFile(source + "/" + c.name, newer[c.name], c.sourceMode);
                ASSERT_EQ(::chmod((source + "/" + c.name).c_str(), c.sourceMode), 0);
                inodes.push_back(0);
                for (const std::string& folder : {target, oracle}) {
                    const std::string path = folder + "/" + c.name;
                    if (!c.exists)
                        continue;
                    tt::writeFile(path, earlier, c.mode);
                    ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
                    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
                    if (c.secondName) {
                        ASSERT_EQ(::link(path.c_str(), (folder + "-twins/" + c.name).c_str()), 0);
                    }
                    if (folder == target)
                        inodes.back() = statusAt(path).st_ino;
                }
                if (!asFolder)
                    items.append(item(direction, source + "/" + c.name, target + "/" + c.name, false));
                batch += std::string(direction == TransferDirection::upload ? "put " : "get ") + source +
                         "/" + c.name + " " + oracle + "/" + c.name + "\n";
            }
            if (asFolder)
                items.append(item(direction, source, target, true));
            run(items);
            for (const auto& transfer : items)
                EXPECT_EQ(transfer->state().kind(), TransferState::Kind::done)
                    << transfer->state().message().toStdString();
            const tt::ProcessResult sftp = tt::runSftpBatch(
                server->port(), server->user(), server->clientKeyPath("ed25519"), round + "/batch", batch);
            ASSERT_EQ(sftp.exitCode, 0) << sftp.err;

            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                SCOPED_TRACE(c.name);
                const std::string path = target + "/" + c.name;
                EXPECT_TRUE(tt::readFile(path) == newer[c.name]) << "the new content";
                const struct stat status = statusAt(path);
                EXPECT_EQ(status.st_mode & 07777, c.endMode);
                EXPECT_EQ(status.st_mode & 07777, statusAt(oracle + "/" + c.name).st_mode & 07777)
                    << "the mode OpenSSH's sftp leaves";
                if (c.replaced) {
                    if (c.exists) {
                        EXPECT_NE(status.st_ino, inodes[i]);
                    }
                    EXPECT_EQ(status.st_gid, 0u);
                } else {
                    EXPECT_EQ(status.st_ino, inodes[i]) << "the same file, written in place";
                    EXPECT_EQ(status.st_gid, c.group);
                }
                if (c.secondName) {
                    EXPECT_TRUE(tt::readFile(target + "-twins/" + c.name) == newer[c.name])
                        << "the other name sees the new content";
                }
            }
            std::vector<std::string> names;
            for (const Case& c : cases)
                names.push_back(c.name);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(tt::namesIn(target), names) << "nothing left under a temporary name";
        }
    }
}

// A folder that takes no new name still lets its files be written: a download writes straight into
// such a file, as an upload does, and a new file there is refused with the system's reason.
TEST_F(InPlaceTargets, ADownloadIntoAFolderThatTakesNoNewNameWritesItsFileInPlace)
{
    tt::SmallDisk disk(dir.file("disk"), 4 << 20);
    if (!disk.why().empty())
        GTEST_SKIP() << disk.why();
    const std::string remote = dir.file("remote");
    fs::create_directories(remote + "/folder");
    const std::string newer = patterned(300 * 1024, 'a');
    tt::writeFile(remote + "/kept", newer, 0640);
    tt::writeFile(remote + "/folder/kept", newer, 0640);
    tt::writeFile(remote + "/fresh", newer, 0640);
    const std::string earlier = patterned(500 * 1024, 'e');
    for (const char* folder : {"single", "folder"}) {
        fs::create_directories(disk.file(folder));
        tt::writeFile(disk.file(folder) + "/kept", earlier, 0600);
        ASSERT_TRUE(tt::setUnchangeable(disk.file(folder), true)) << "no unchangeable folders on tmpfs here";
    }
    const ino_t single = statusAt(disk.file("single/kept")).st_ino;
    const ino_t inFolder = statusAt(disk.file("folder/kept")).st_ino;

    const QList<TransferItemPtr> items{
        item(TransferDirection::download, remote + "/kept", disk.file("single/kept"), false),
        item(TransferDirection::download, remote + "/folder", disk.file("folder"), true),
        item(TransferDirection::download, remote + "/fresh", disk.file("single/fresh"), false),
    };
    run(items);
    EXPECT_EQ(items[0]->state(), TransferState::done()) << items[0]->state().message().toStdString();
    EXPECT_EQ(items[1]->state(), TransferState::done()) << items[1]->state().message().toStdString();
    EXPECT_EQ(items[2]->state().kind(), TransferState::Kind::failed);
    EXPECT_EQ(items[2]->state().message().toStdString(),
              "쓸 수 없습니다: " + disk.file("single/fresh") + " — 권한이 없습니다");
    EXPECT_TRUE(tt::readFile(disk.file("single/kept")) == newer) << "shortened to the new content";
    EXPECT_TRUE(tt::readFile(disk.file("folder/kept")) == newer);
    EXPECT_EQ(statusAt(disk.file("single/kept")).st_ino, single);
    EXPECT_EQ(statusAt(disk.file("folder/kept")).st_ino, inFolder);
    EXPECT_EQ(statusAt(disk.file("single/kept")).st_mode & 07777, 0600u) << "its own mode";
    EXPECT_EQ(tt::namesIn(disk.file("single")), std::vector<std::string>{"kept"});
}

// A write into the target that fails after it began (here at the process's file-size limit, past
// the room held) leaves the target cut, and the row says so instead of a bare refusal.
TEST_F(InPlaceTargets, ADownloadThatFailsInsideItsTargetSaysItLeftItCut)
{
    tt::SmallDisk disk(dir.file("disk"), 4 << 20);
    if (!disk.why().empty())
        GTEST_SKIP() << disk.why();
    const std::string remote = dir.file("remote");
    const std::string newer = patterned(300 * 1024, 'a');
    tt::writeFile(remote, newer, 0640);
    const std::string target = disk.file("single/kept");
    fs::create_directories(disk.file("single"));
    tt::writeFile(target, patterned(500 * 1024, 'e'), 0600);
    ASSERT_TRUE(tt::setUnchangeable(disk.file("single"), true)) << "no unchangeable folders on tmpfs here";

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limited{200 * 1024, before.rlim_max};
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QList<TransferItemPtr> items{item(TransferDirection::download, remote, target, false)};
    run(items);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);

    const TransferState state = items[0]->state();
    EXPECT_EQ(state.kind(), TransferState::Kind::failed);
    EXPECT_NE(state.message().toStdString().find("다 받지 못해 로컬 파일이 완성되지 않았습니다: " + target),
              std::string::npos)
        << state.message().toStdString();
    EXPECT_TRUE(tt::readFile(target).starts_with(newer.substr(0, 200 * 1024))) << "written up to the limit";
}

// A download or upload over a file that must be written in place holds the room the new content
// needs before the file is touched: where the disk cannot hold it, the transfer is refused with the
// reason and the file stays whole; where it can, the file takes the new content. Both ways, a file
// alone and in a folder, and a file written straight into (its folder takes no new name), on a
// 256 KiB disk.
TEST_F(InPlaceTargets, NoTransferCutsAFileForWhoseNewContentThereIsNoRoom)
{
    tt::SmallDisk disk(dir.file("disk"), 256 << 10);
    if (!disk.why().empty())
        GTEST_SKIP() << disk.why();
    const std::string source = dir.file("source"); // beside the disk, on the tests' own
    fs::create_directories(source);
    const std::string earlier = patterned(10 * 1024, 'e');
    struct Case {
        const char* name;
        TransferDirection direction;
        bool asFolder;
        bool noNewNames; // the target's folder takes no new name
        std::size_t size;
        bool fits;
    };
    const std::vector<Case> cases{
        {"download", TransferDirection::download, false, false, 150 * 1024, false},
        {"download-fits", TransferDirection::download, false, false, 40 * 1024, true},
        {"download-folder", TransferDirection::download, true, false, 150 * 1024, false},
        {"download-straight", TransferDirection::download, false, true, 300 * 1024, false},
        {"upload", TransferDirection::upload, false, false, 300 * 1024, false},
        {"upload-fits", TransferDirection::upload, false, false, 40 * 1024, true},
        {"upload-folder", TransferDirection::upload, true, false, 300 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = disk.file(c.name);
        const std::string from = source + "/" + c.name;
        fs::create_directories(folder);
        fs::create_directories(from);
        const std::string newer = patterned(c.size, 'n');
        tt::writeFile(from + "/file", newer, 0640);
        // Another's, open to all: written in place, never replaced.
        const std::string target = folder + "/file";
        tt::writeFile(target, earlier, 0666);
        ASSERT_EQ(::chown(target.c_str(), foreignOwner, foreignGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        if (c.noNewNames) {
            ASSERT_TRUE(tt::setUnchangeable(folder, true));
        }
        const ino_t inode = statusAt(target).st_ino;
        const TransferItemPtr transfer = c.asFolder ? item(c.direction, from, folder, true)
                                                    : item(c.direction, from + "/file", target, false);
        run({transfer});

        const TransferState state = transfer->state();
        const std::string message = state.message().toStdString();
        if (c.fits) {
            EXPECT_EQ(state, TransferState::done()) << message;
            EXPECT_TRUE(tt::readFile(target) == newer) << "the new content";
        } else {
            EXPECT_EQ(state.kind(), TransferState::Kind::failed);
            EXPECT_TRUE(tt::readFile(target) == earlier) << "the earlier content, whole";
            EXPECT_EQ(message.find("완성되지 않았습니다"), std::string::npos) << message;
            if (c.direction == TransferDirection::download) {
                const std::string shown = c.asFolder ? "file" : target;
                EXPECT_NE(message.find("쓸 수 없습니다: " + shown + " — 저장 공간이 부족합니다"),
                          std::string::npos)
                    << message;
            }
        }
        const struct stat status = statusAt(target);
        EXPECT_EQ(status.st_ino, inode);
        EXPECT_EQ(status.st_uid, foreignOwner);
        EXPECT_EQ(status.st_gid, foreignGroup);
        EXPECT_EQ(status.st_mode & 07777, 0666u);
        EXPECT_EQ(tt::namesIn(folder), std::vector<std::string>{"file"})
            << "nothing left under a temporary name";
        if (c.noNewNames)
            tt::setUnchangeable(folder, false);
        fs::remove_all(folder);
    }
}

} // namespace
