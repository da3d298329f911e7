// Uploads over files of other owners, through the window's queue and the embedded transport, against
// OpenSSH's in-process SFTP server logged in as an unprivileged account of the tests' own. Only root
// can give files to other owners and let sshd log in as another account, so the cases run as root
// (as CI runs them) and say why they did not run otherwise.
#include "Common/TestAccount.h"
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavik;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

// The account the uploads log in as; its shell lets nothing run: it reaches only the in-process SFTP
// server.
constexpr const char* accountName = "tavik-upload-test";

struct stat statusOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        ADD_FAILURE() << "no " << path;
    return status;
}

struct UploadOwners : ::testing::Test {
    tt::TempDir dir;
    std::optional<tt::TestAccount> account;
    std::string local;
    std::string remote;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of other owners, and a login as another account, need root";
        std::string why;
        account = tt::testAccount(accountName, "/usr/sbin/nologin", why);
        ASSERT_TRUE(account) << why;
        // The account passes through the case's folder to its own and to its key list.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        local = dir.file("local");
        remote = dir.file("remote");
        fs::create_directories(local);
        fs::create_directories(remote);
        ASSERT_EQ(::chown(remote.c_str(), account->uid, account->gid), 0);
        ASSERT_EQ(::chmod(remote.c_str(), 0755), 0);
    }

    // Whether the account itself can reach and write its folder (TMPDIR may lie where it cannot).
    bool accountWritesItsFolder() const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(account->gid) != 0 || ::setuid(account->uid) != 0)
                ::_exit(2);
            ::_exit(::access(remote.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Each target sits in the account's own folder, where the account may make and remove names. Only a
// new file and the account's own file that it may write are replaced whole; any other is written in
// place, so the server judges the write: a file the account may not write stays as it was, refused,
// and a file the account may write but does not own keeps its owner, group, mode and inode. A replaced
// file keeps its mode and a new one gets the local file's permission bits without set-id bits: what
// OpenSSH's sftp leaves, run as the account on a twin of each target as the oracle. On both kinds of
// server: with the one-step rename, and without it (where replacing removes the target first).
TEST_F(UploadOwners, AnUploadReplacesOnlyTheAccountsOwnFiles)
{
    ASSERT_TRUE(accountWritesItsFolder()) << remote << " is out of the account's reach: set TMPDIR to a "
                                          << "folder every account may pass through";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;
    const gid_t otherGroup = nobody->pw_gid;
    const uid_t root = 0;
    struct Case {
        const char* name;
        bool exists;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool arrives;
        bool replaced; // a new file in the target's place, the account's
        mode_t localMode = 0640;
    };
    const std::vector<Case> cases{
        {"root-0644", true, root, 0, 0644, false, false},
        {"root-0600", true, root, 0, 0600, false, false},
        {"other-0644", true, other, otherGroup, 0644, false, false},
        {"other-shared-0664", true, other, account->gid, 0664, true, false},
        {"own-0444", true, account->uid, account->gid, 0444, false, false},
        {"own-0464", true, account->uid, account->gid, 0464, false, false},
        {"own-0644", true, account->uid, account->gid, 0644, true, true},
        {"own-0664", true, account->uid, account->gid, 0664, true, true, 0644},
        {"new", false, account->uid, account->gid, 0, true, true},
        {"new-04755", false, account->uid, account->gid, 0, true, true, 04755},
    };
    // The mode each target ends with.
    auto endMode = [](const Case& c) { return c.exists ? c.mode : c.localMode & 0777; };
    const std::string earlier = "earlier content\n";
    std::string newer(96 * 1024, '\0');
    for (std::size_t i = 0; i < newer.size(); ++i)
        newer[i] = static_cast<char>('a' + i % 31);

    tt::SshdServer server{tt::SshdOptions{{"ed25519"}, {"ed25519"}, {"LogLevel INFO"}, ""}};
    const std::string keys = dir.file("account_keys");
    tt::writeFile(keys, server.clientPublicKeyLine("ed25519") + "\n", 0644);
    const std::vector<std::string> accountKeys{"Match User " + std::string(accountName),
                                               "AuthorizedKeysFile " + keys};
    struct Kind {
        const char* name;
        std::string subsystem;
        const char* folder;
    };
    // sftp-server knows the one-step rename by its request name; denied, it is not offered either.
    const std::vector<Kind> kinds{
        {"one-step rename", "Subsystem sftp internal-sftp", "one-step"},
        {"no one-step rename", "Subsystem sftp internal-sftp -P posix-rename", "plain"}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string folder = remote + "/" + kind.folder;
        const std::string oracle = folder + "-sftp"; // the twin targets OpenSSH's sftp writes
        std::vector<ino_t> inodes;
        std::string batch;
        for (const std::string& made : {folder, oracle}) {
            fs::create_directories(made);
            ASSERT_EQ(::chown(made.c_str(), account->uid, account->gid), 0);
        }
        for (const Case& c : cases) {
            tt::writeFile(local + "/" + c.name, newer, c.localMode);
            ::chmod((local + "/" + c.name).c_str(), c.localMode);
            // Refusals too: "-" lets the batch go on past them.
            batch += "-put " + local + "/" + c.name + " " + oracle + "/" + c.name + "\n";
            inodes.push_back(0);
            if (!c.exists)
                continue;
            for (const std::string& in : {folder, oracle}) {
                const std::string target = in + "/" + c.name;
                tt::writeFile(target, earlier, c.mode);
                ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
                ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            }
            inodes.back() = statusOf(folder + "/" + c.name).st_ino;
        }

        tt::SshdVariant sshd(server, kind.subsystem, accountKeys);
        auto transport = tt::uncheckedTransport(server.host(), sshd.port(), accountName,
                                                server.clientKeyPath("ed25519"), dir.file("home"));
        auto queue = std::make_shared<TransferQueue>();
        queue->embedded = transport;
        QList<TransferItemPtr> items;
        for (const Case& c : cases)
            items.append(TransferItem::make(TransferDirection::upload,
                                            QString::fromStdString(local + "/" + c.name),
                                            QString::fromStdString(folder + "/" + c.name), false));
        queue->enqueue(items);
        ASSERT_TRUE(tt::processEventsUntil([&] { return !queue->isRunning(); }));
        tt::awaitVoid(transport->disconnect());
        const tt::ProcessResult sftp = tt::runSftpBatch(
            sshd.port(), accountName, server.clientKeyPath("ed25519"), dir.file("batch"), batch);
        ASSERT_EQ(sftp.exitCode, 0) << sftp.err;

        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::string target = folder + "/" + c.name;
            const struct stat status = statusOf(target);
            EXPECT_EQ(status.st_mode & 07777, endMode(c));
            EXPECT_EQ(status.st_mode & 07777, statusOf(oracle + "/" + c.name).st_mode & 07777)
                << "the mode OpenSSH's sftp leaves";
            const TransferState state = items[qsizetype(i)]->state();
            if (c.arrives) {
                EXPECT_EQ(state.kind(), TransferState::Kind::done) << state.message().toStdString();
                EXPECT_TRUE(tt::readFile(target) == newer) << "the upload's content";
            } else {
                // The server's refusal, as writing in place always met it.
                EXPECT_EQ(state.kind(), TransferState::Kind::failed);
                EXPECT_EQ(state.message().toStdString(), "권한이 없습니다 (Permission denied)");
                EXPECT_TRUE(tt::readFile(target) == earlier) << "the earlier content";
            }
            if (c.replaced) {
                EXPECT_NE(status.st_ino, inodes[i]);
                EXPECT_EQ(status.st_uid, account->uid);
                EXPECT_EQ(status.st_gid, account->gid);
            } else {
                EXPECT_EQ(status.st_ino, inodes[i]) << "the same file, written in place or not at all";
                EXPECT_EQ(status.st_uid, c.owner);
                EXPECT_EQ(status.st_gid, c.group);
            }
        }
        std::vector<std::string> names;
        for (const Case& c : cases)
            names.push_back(c.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(tt::namesIn(folder), names) << "nothing left under a temporary name";
    }
}

} // namespace
