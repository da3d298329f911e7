// OpenSSH's sftp against the library's server and, beside it, against sshd with its own sftp-server,
// each on a fresh copy of the same tree: links followed and not, dangling links, "ln -s", renames
// onto a file that exists, "df", modes and times, and handles that are not open. Each command must
// end as it ends against sftp-server: the same success or failure, the same files on disk.
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace korvane;
using namespace korvane::test;
using tavik::test::ProcessResult;
using tavik::test::runProcess;

namespace {

namespace fs = std::filesystem;

const char* const probe = TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/sftp_probe.py";

void makeTree(const std::string& root)
{
    tavik::test::writeFile(root + "/a.txt", "alpha\n", 0644);
    tavik::test::writeFile(root + "/b.txt", "beta\n", 0640);
    fs::create_directories(root + "/dir");
    tavik::test::writeFile(root + "/dir/inner.txt", "inner\n", 0600);
    fs::create_symlink("a.txt", root + "/linkfile");
    fs::create_symlink("dir", root + "/linkdir");
    fs::create_symlink("missing.txt", root + "/dangling");
}

// Every entry under `root`, sorted: its path, its kind, and a link's target, a file's content and
// mode, a folder's mode.
std::string describe(const std::string& root)
{
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto path = it->path().lexically_relative(root).string();
        const auto status = fs::symlink_status(it->path());
        std::ostringstream line;
        line << path << ' ';
        if (fs::is_symlink(status))
            line << "link -> " << fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            line << "dir " << std::oct << (static_cast<unsigned>(status.permissions()) & 07777);
        else
            line << "file " << std::oct << (static_cast<unsigned>(status.permissions()) & 07777) << ' '
                 << tavik::test::readFile(it->path().string());
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// The library's server with the folder delegate, and sshd, each serving its own copy of the tree.
struct Beside {
    Beside() { t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(ours.path())); }

    std::vector<std::string> oursSsh(const std::string& program) const
    {
        auto args = t.sshArguments(program);
        args.insert(args.end(), {program == "sftp" ? "-P" : "-p", std::to_string(t.server->port()),
                                 serverUser + "@127.0.0.1"});
        return args;
    }
    std::vector<std::string> sshdSsh(const std::string& program) const
    {
        return sshdClientArguments(sshd, program);
    }

    // Runs `commands` after a "cd" to the tree's top and an "lcd" to a fresh local folder.
    ProcessResult sftp(bool againstSshd, const std::string& commands, const std::string& local) const
    {
        const std::string top = againstSshd ? theirs.path() : "/";
        tavik::test::writeFile(local + "/batch", "cd " + top + "\nlcd " + local + "\n" + commands + "\n");
        auto args = againstSshd ? sshdSsh("sftp") : oursSsh("sftp");
        args.insert(args.end() - 1, {"-b", local + "/batch"});
        return runProcess(args);
    }

    TestServer t;
    tavik::test::SshdServer sshd;
    tavik::test::TempDir ours;
    tavik::test::TempDir theirs;
};

TEST(SftpBesideSshd, EachCommandEndsAsAgainstSftpServer)
{
    if (auto missing = tavik::test::missingProgram({"sshd", "sftp"}); !missing.empty())
        FAIL() << missing << " is not installed";
    struct Case {
        const char* commands;
        bool succeeds;
        // A file the commands fetched into the local folder, and what it holds.
        const char* fetched = nullptr;
        const char* content = nullptr;
    };
    const std::vector<Case> cases{
        // STAT follows the link (sftp asks it before a get and a cd), LSTAT does not (ls -l).
        {"get linkfile", true, "linkfile", "alpha\n"},
        {"get linkdir/inner.txt", true, "inner.txt", "inner\n"},
        {"get dangling", false},
        {"cd linkdir\nls -l", true},
        {"cd dangling", false},
        {"ls -l", true},
        {"ls -l dangling linkdir", true},
        {"ls -l linkdir/", true},
        // The link points at its first argument, as with ln -s.
        {"ln -s a.txt sl", true},
        {"ln -s missing.txt sl2\nls -l sl2", true},
        {"ln -s a.txt b.txt", false},
        // posix-rename replaces the target; a plain RENAME (-l) refuses one that exists.
        {"rename a.txt b.txt", true},
        {"rename -l a.txt b.txt", false},
        {"rename -l a.txt c.txt", true},
        {"rename linkfile renamed", true},
        {"df", true},
        {"df -h", true},
        {"df -i dir", true},
        {"chmod 600 a.txt", true},
        {"chmod 700 dir", true},
        {"mkdir made\nchmod 750 made", true},
        {"rm dangling", true},
        {"rm missing.txt", false},
    };
    Beside b;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        for (const auto& dir : {b.ours.path(), b.theirs.path()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            makeTree(dir);
        }
        tavik::test::TempDir localOurs, localTheirs;
        const auto theirs = b.sftp(true, c.commands, localTheirs.path());
        const auto ours = b.sftp(false, c.commands, localOurs.path());
        EXPECT_EQ(theirs.exitCode == 0, c.succeeds) << "sftp-server: " << theirs.out << theirs.err;
        EXPECT_EQ(ours.exitCode == 0, c.succeeds) << "ours: " << ours.out << ours.err;
        EXPECT_EQ(describe(b.ours.path()), describe(b.theirs.path()));
        if (c.fetched) {
            EXPECT_EQ(tavik::test::readFile(localTheirs.file(c.fetched)), c.content);
            EXPECT_EQ(tavik::test::readFile(localOurs.file(c.fetched)), c.content);
        }
    }
}

// The session ends as sftp-server's ends through sshd: with exit status 0, which "sftp -v" reports.
TEST(SftpBesideSshd, TheSessionEndsWithExitStatusZero)
{
    Beside b;
    for (const bool againstSshd : {true, false}) {
        SCOPED_TRACE(againstSshd ? "sshd" : "ours");
        tavik::test::TempDir local;
        tavik::test::writeFile(local.file("batch"), "pwd\n");
        auto args = againstSshd ? b.sshdSsh("sftp") : b.oursSsh("sftp");
        args.insert(args.end() - 1, {"-v", "-b", local.file("batch")});
        const auto r = runProcess(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Exit status 0"), std::string::npos) << r.err;
    }
}

// A file put with mode 0600 keeps it, as with sftp-server; "put -p" carries the times over; the
// attributes listed carry times.
TEST(SftpBesideSshd, ModesAndTimesArriveAsWithSftpServer)
{
    Beside b;
    tavik::test::TempDir local;
    tavik::test::writeFile(local.file("secret.txt"), "secret\n", 0600);
    tavik::test::writeFile(local.file("old.txt"), "old\n", 0644);
    const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(local.file("old.txt"), when);
    for (bool againstSshd : {true, false}) {
        SCOPED_TRACE(againstSshd ? "sftp-server" : "ours");
        tavik::test::TempDir work;
        fs::copy(local.file("secret.txt"), work.file("secret.txt"));
        fs::copy(local.file("old.txt"), work.file("old.txt"));
        fs::last_write_time(work.file("old.txt"), when);
        const auto r =
            b.sftp(againstSshd, "put secret.txt\nput -p old.txt\nget -p old.txt back.txt", work.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto top = againstSshd ? b.theirs.path() : b.ours.path();
        EXPECT_EQ(static_cast<unsigned>(fs::status(top + "/secret.txt").permissions()) & 0777, 0600u);
        const auto seconds = [](fs::file_time_type t) {
            return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
        };
        EXPECT_EQ(seconds(fs::last_write_time(top + "/old.txt")), seconds(when));
        // "get -p" takes the time from the attributes the server listed.
        EXPECT_EQ(seconds(fs::last_write_time(work.file("back.txt"))), seconds(when));
    }
}

// Requests OpenSSH's sftp never sends, as sftp-server answers them: CLOSE of a handle that is not
// open is "no such file", every other request on one is "failure"; a second INIT and an INIT below
// version 3 are answered with version 3 and the session goes on.
TEST(SftpBesideSshd, HandlesThatAreNotOpenAndRepeatedInitsAreAnsweredAsSftpServerAnswers)
{
    Beside b;
    auto probeArguments = [](std::vector<std::string> ssh) {
        ssh.insert(ssh.begin(), {"/usr/bin/python3", probe, "--"});
        return ssh;
    };
    const auto theirs = runProcess(probeArguments(b.sshdSsh("ssh")));
    const auto ours = runProcess(probeArguments(b.oursSsh("ssh")));
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(theirs.out, "init VERSION 3\n"
                          "close-unknown STATUS 2\n"
                          "read-unknown STATUS 4\n"
                          "write-unknown STATUS 4\n"
                          "fstat-unknown STATUS 4\n"
                          "fsetstat-unknown STATUS 4\n"
                          "readdir-unknown STATUS 4\n"
                          "close-short STATUS 2\n"
                          "close-dir STATUS 0\n"
                          "close-closed STATUS 2\n"
                          "readdir-closed STATUS 4\n"
                          "second-init VERSION 3\n"
                          "stat-after TYPE\n"
                          "init-2 VERSION 3\n"
                          "stat-after-init-2 TYPE\n");
    EXPECT_EQ(ours.out, theirs.out);
}

} // namespace
