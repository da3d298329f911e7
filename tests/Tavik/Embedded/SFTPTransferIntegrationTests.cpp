// File and folder transfers of the embedded transport against OpenSSH sshd and a misbehaving
// SFTP server on 127.0.0.1, through the transport contract.
#include "Common/FilePermissions.h"
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using tavik::CommandResult;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::FileTransferRequest;
using tavik::TransferDirection;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return out;
}

QByteArray sha256Of(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

void setTimes(const std::string& path, std::int64_t modified)
{
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// What a transfer must carry over: per relative path its kind, and for files the content's hash,
// the permission bits and the modification time.
struct Entry {
    char kind;
    QByteArray sha;
    unsigned mode;
    std::int64_t modified;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << e.kind << " " << e.sha.left(12).toStdString() << " " << std::oct << e.mode << std::dec
               << " " << e.modified;
}

std::map<std::string, Entry> tree(const std::string& root, bool withLinks = true)
{
    std::map<std::string, Entry> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        const std::string relative = it->path().lexically_relative(root).string();
        if (S_ISDIR(info.st_mode))
            out[relative] = {'d', {}, 0, 0};
        else if (S_ISLNK(info.st_mode)) {
            if (withLinks)
                out[relative] = {'l', {}, 0, 0};
        } else
            out[relative] = {'f', sha256Of(it->path()), info.st_mode & 07777u, info.st_mtim.tv_sec};
    }
    return out;
}

struct Recorder {
    std::mutex mutex;
    std::vector<double> values;
    tavik::FileTransferTransport::Progress function()
    {
        return [this](double value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }
    // Every value in (0, 1], never falling, the last one 1.
    void expectCompleteRise(const std::string& what)
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(values.empty()) << what;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_GT(values[i], 0.0) << what;
            EXPECT_LE(values[i], 1.0) << what;
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]) << what;
            }
        }
        EXPECT_EQ(values.back(), 1.0) << what;
    }
};

tt::SshdOptions quietSshd()
{
    tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
    // A raised SHLVL keeps bash from reading the user's start-up files for the sftp-server.
    options.extraConfig = {"Match all", "LogLevel INFO", "SetEnv SHLVL=5"};
    return options;
}

struct Transfers : ::testing::Test {
    tt::TempDir dir;

    std::shared_ptr<EmbeddedSSHTransport>
    transport(const std::string& host, int port, const std::string& user, std::optional<std::string> keyFile,
              tavik::RemoteTextEncoding encoding = tavik::RemoteTextEncoding::utf8)
    {
        return tt::uncheckedTransport(host, port, user, std::move(keyFile), dir.file("home"), encoding);
    }
    std::shared_ptr<EmbeddedSSHTransport> transport(const tt::SshdServer& server)
    {
        return transport(server.host(), server.port(), server.user(), server.clientKeyPath("ed25519"));
    }
    static CommandResult move(EmbeddedSSHTransport& t, TransferDirection direction, const std::string& local,
                              const std::string& remote, bool folder, Recorder* progress = nullptr)
    {
        FileTransferRequest request{direction, QString::fromStdString(local), QString::fromStdString(remote),
                                    folder};
        // Bounds only a hang: a hostile tree walked against a scripted peer on a busy machine takes
        // minutes where it takes seconds alone.
        return tt::awaitResult(t.transfer(request, progress ? progress->function() : nullptr),
                               std::chrono::minutes(5));
    }
};

const CommandResult done{0, "", ""};

// A download onto a local symbolic link writes through it as OpenSSH's sftp does (run on a twin of
// each target as the oracle): the file it leads to takes the content and keeps its mode, or is made
// where a dangling link leads, and the link stays. Onto a pipe, which sftp would wait on for a reader,
// nothing is written or replaced, and the row says why.
TEST_F(Transfers, ADownloadOntoALinkWritesThroughItAsSftpDoes)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string remote = dir.file("remote.conf");
    tt::writeFile(remote, "the server's content", 0644);
    for (const char* side : {"ours", "sftp"}) {
        const std::string folder = dir.file(side);
        fs::create_directories(folder + "/real");
        tt::writeFile(folder + "/real/site.conf", "earlier", 0600);
        ::chmod((folder + "/real/site.conf").c_str(), 0600);
        ::symlink("real/site.conf", (folder + "/link.conf").c_str());
        ::symlink("real/made.conf", (folder + "/dangling.conf").c_str());
    }
    std::string batch;
    for (const char* name : {"link.conf", "dangling.conf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(move(*t, TransferDirection::download, dir.file("ours/") + name, remote, false), done);
        batch += "get " + remote + " " + dir.file("sftp/") + name + "\n";
    }
    const tt::ProcessResult sftp = tt::runSftpBatch(
        server.port(), server.user(), server.clientKeyPath("ed25519"), dir.file("batch"), batch);
    ASSERT_EQ(sftp.exitCode, 0) << sftp.err;
    for (const char* name : {"link.conf", "dangling.conf", "real/site.conf", "real/made.conf"}) {
        SCOPED_TRACE(name);
        struct stat ours {};
        struct stat theirs {};
        ASSERT_EQ(::lstat(dir.file(std::string("ours/") + name).c_str(), &ours), 0);
        ASSERT_EQ(::lstat(dir.file(std::string("sftp/") + name).c_str(), &theirs), 0);
        EXPECT_EQ(ours.st_mode & S_IFMT, theirs.st_mode & S_IFMT) << "a link stays a link";
        EXPECT_EQ(ours.st_mode & 07777, theirs.st_mode & 07777);
        EXPECT_EQ(tt::readFile(dir.file(std::string("ours/") + name)), "the server's content");
    }
    EXPECT_EQ(tt::namesIn(dir.file("ours/real")), (std::vector<std::string>{"made.conf", "site.conf"}));

    const std::string pipe = dir.file("ours/pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(move(*t, TransferDirection::download, pipe, remote, false),
              (CommandResult{
                  1, "",
                  QString::fromUtf8("그 자리에 파일이 아닌 것(파이프, 소켓, 장치)이 있어 받지 않았습니다: ") +
                      QString::fromStdString(pipe)}));
    struct stat status {};
    ASSERT_EQ(::lstat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the pipe is left as it was";
}

// A folder a folder transfer makes gets its source's bits, as OpenSSH's sftp -r leaves it, run beside
// it on the same tree as the oracle, with and without -p: a private folder stays private and a
// read-only one read-only both ways, open to its owner only while it fills; a sticky one stays sticky
// both ways, while the set-id bits stay behind. A download's folders take the local umask as sftp's
// do, all but one its owner may not write, whose bits are set back at the end. A folder that is there
// already keeps its own.
TEST_F(Transfers, FoldersMadeForATransferKeepTheirSourcesPrivacyAsSftpMakesThem)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string source = dir.file("source");
    const std::vector<std::pair<std::string, mode_t>> folders{
        {"", 0700},       {"/shared", 0750}, {"/shared/passage", 0711}, {"/shared/readonly", 0555},
        {"/drop", 01777}, {"/team", 02775},  {"/setuid", 04755}};
    for (const auto& [path, mode] : folders) {
        fs::create_directories(source + path);
        tt::writeFile(source + path + "/file", "content", 0600);
    }
    for (const auto& [path, mode] : folders)
        ::chmod((source + path).c_str(), mode);
    auto modesOf = [&](const std::string& root) {
        std::vector<unsigned> modes;
        for (const auto& [path, mode] : folders) {
            struct stat status {};
            ::lstat((root + path).c_str(), &status);
            modes.push_back(status.st_mode & 07777);
        }
        return modes;
    };
    auto unlock = [&](const std::string& root) {
        if (fs::exists(root + "/shared/readonly"))
            ::chmod((root + "/shared/readonly").c_str(), 0755);
    };
    struct Case {
        const char* flags;
        mode_t umask;
        std::vector<unsigned> down; // what both leave locally
    };
    const Case cases[] = {
        {"-r", 022, {0700, 0750, 0711, 0555, 01755, 0755, 0755}},
        {"-rp", 022, {0700, 0750, 0711, 0555, 01755, 0755, 0755}},
        {"-r", 077, {0700, 0700, 0700, 0555, 01700, 0700, 0700}},
        {"-rp", 077, {0700, 0700, 0700, 0555, 01700, 0700, 0700}},
    };
    // What both leave on the server, whatever the umask.
    const std::vector<unsigned> upModes{0700, 0750, 0711, 0555, 01777, 0775, 0755};
    const mode_t umaskBefore = ::umask(022);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sftp ") + c.flags + ", umask 0" + std::to_string(c.umask / 8) +
                     std::to_string(c.umask % 8));
        const std::string tag = "-" + std::to_string(++round);
        ::umask(c.umask);
        EXPECT_EQ(move(*t, TransferDirection::upload, source, dir.file("up-ours" + tag), true), done);
        EXPECT_EQ(move(*t, TransferDirection::download, dir.file("down-ours" + tag),
                       dir.file("up-ours" + tag), true),
                  done);
        const std::string flags = c.flags;
        const tt::ProcessResult sftp = tt::runSftpBatch(
            server.port(), server.user(), server.clientKeyPath("ed25519"), dir.file("batch"),
            "put " + flags + " " + source + " " + dir.file("up-sftp" + tag) + "\nget " + flags + " " +
                dir.file("up-sftp" + tag) + " " + dir.file("down-sftp" + tag) + "\n");
        ::umask(022);
        ASSERT_EQ(sftp.exitCode, 0) << sftp.err;
        EXPECT_EQ(modesOf(dir.file("up-sftp" + tag)), upModes);
        EXPECT_EQ(modesOf(dir.file("up-ours" + tag)), modesOf(dir.file("up-sftp" + tag)));
        EXPECT_EQ(modesOf(dir.file("down-sftp" + tag)), c.down);
        EXPECT_EQ(modesOf(dir.file("down-ours" + tag)), modesOf(dir.file("down-sftp" + tag)));
        for (const char* side : {"up-sftp", "down-sftp"})
            unlock(dir.file(side + tag));
        if (round != 1)
            for (const char* side : {"up-ours", "down-ours"})
                unlock(dir.file(side + tag));
    }
    ::umask(umaskBefore);

    // Into folders that are there, open to all: they stay so.
    for (const std::string& there : {dir.file("up-ours-1"), dir.file("down-ours-1")})
        for (const auto& [path, mode] : folders)
            ::chmod((there + path).c_str(), 0755);
    EXPECT_EQ(move(*t, TransferDirection::upload, source, dir.file("up-ours-1"), true), done);
    EXPECT_EQ(move(*t, TransferDirection::download, dir.file("down-ours-1"), dir.file("up-ours-1"), true),
              done);
    for (const std::string& there : {dir.file("up-ours-1"), dir.file("down-ours-1")})
        EXPECT_EQ(modesOf(there), std::vector<unsigned>(folders.size(), 0755)) << there;
    unlock(source);
}

// A folder upload passes over links and pipes, as a download does, and says so in its line.
TEST_F(Transfers, AFolderUploadNamesTheLinksAndPipesItPassesOver)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string source = dir.file("source");
    fs::create_directories(source);
    tt::writeFile(source + "/file", "content", 0644);
    ASSERT_EQ(::symlink("file", (source + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0600), 0);
    const CommandResult result = move(*t, TransferDirection::upload, source, dir.file("up"), true);
    EXPECT_EQ(result.exitStatus, 0) << result.stderr.toStdString();
    EXPECT_TRUE(result.stdout == QStringLiteral("링크 등 2개는 따라가지 않았다: link, pipe") ||
                result.stdout == QStringLiteral("링크 등 2개는 따라가지 않았다: pipe, link"))
        << result.stdout.toStdString();
    EXPECT_EQ(tt::namesIn(dir.file("up")), std::vector<std::string>{"file"});
}

TEST_F(Transfers, FilesGoBothWaysWholeWithModeAndTime)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string local = dir.file("local");
    const std::string remote = dir.file("remote");
    fs::create_directories(local);
    fs::create_directories(remote);
    // The login folder's way to the remote folder, for the "~/" form.
    const std::string home = ::getpwuid(::getuid())->pw_dir;
    std::string up;
    for (const auto& part : fs::path(home).relative_path())
        if (!part.empty())
            up += "../";

    const std::size_t sizes[] = {0, 1, 262'143, 262'144, 262'145, 64u << 20};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = std::string("f").append(std::to_string(size));
        const std::string source = local + "/" + name;
        tt::writeFile(source, randomBytes(size, static_cast<unsigned>(size)), 0640);
        ::chmod(source.c_str(), 0640);
        setTimes(source, 1'500'000'000 + static_cast<std::int64_t>(size % 1000));
        // One case goes through the login folder's "~/" form.
        const std::string remotePath =
            size == 1 ? "~/" + up + fs::path(remote + "/" + name).relative_path().string()
                      : remote + "/" + name;

        Recorder upProgress;
        EXPECT_EQ(move(*t, TransferDirection::upload, source, remotePath, false, &upProgress), done);
        EXPECT_EQ(tree(remote).at(name), tree(local).at(name));
        if (size == 0) {
            EXPECT_TRUE(upProgress.values.empty()) << "no content, no progress";
        } else {
            upProgress.expectCompleteRise("upload");
        }

        // Downloads replace what is there, whatever its size; the file keeps its own mode, as
        // `sftp get` leaves it: a private file stays private.
        const std::string back = local + "/back-" + name;
        tt::writeFile(back, "an older, longer or shorter version of the file", 0600);
        Recorder downProgress;
        EXPECT_EQ(move(*t, TransferDirection::download, back, remotePath, false, &downProgress), done);
        auto expected = tree(local).at(name);
        expected.mode = 0600;
        EXPECT_EQ(tree(local).at("back-" + name), expected);
        if (size != 0) {
            downProgress.expectCompleteRise("download");
        }
    }
    std::vector<std::string> expectedNames;
    for (const std::size_t size : sizes) {
        expectedNames.push_back(std::string("back-f").append(std::to_string(size)));
        expectedNames.push_back(std::string("f").append(std::to_string(size)));
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(tt::namesIn(local), expectedNames) << "no temporary file is left behind";
}

// A file chosen through a link is sent as the file it names, as `sftp put` sends it (run beside it
// as the oracle, with -p for the time): its content, its mode for a new file, and its time, not the
// link's own.
TEST_F(Transfers, AFileUploadedThroughALinkIsSentAsTheFileItNames)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string local = dir.file("local");
    const std::string remote = dir.file("remote");
    fs::create_directories(local);
    fs::create_directories(remote);
    const std::string content = randomBytes(300'000, 11);
    tt::writeFile(local + "/real.key", content, 0600);
    ::chmod((local + "/real.key").c_str(), 0600);
    setTimes(local + "/real.key", 1'700'000'000);
    ASSERT_EQ(::symlink("real.key", (local + "/link.key").c_str()), 0);
    setTimes(local + "/link.key", 1'797'581'170);

    Recorder progress;
    EXPECT_EQ(
        move(*t, TransferDirection::upload, local + "/link.key", remote + "/ours.key", false, &progress),
        done);
    progress.expectCompleteRise("upload");
    const tt::ProcessResult sftp =
        tt::runSftpBatch(server.port(), server.user(), server.clientKeyPath("ed25519"), dir.file("batch"),
                         "put -p " + local + "/link.key " + remote + "/sftp.key\n");
    ASSERT_EQ(sftp.exitCode, 0) << sftp.err;
    const auto sent = tree(remote);
    const Entry named{'f', sha256Of(local + "/real.key"), 0600, 1'700'000'000};
    EXPECT_EQ(sent.at("sftp.key"), named);
    EXPECT_EQ(sent.at("ours.key"), named);
}

TEST_F(Transfers, FolderTreesKeepHiddenFilesEmptyFoldersModesAndTimes)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string source = dir.file("tree");
    fs::create_directories(source + "/empty");
    fs::create_directories(source + "/sub/.dot dir");
    tt::writeFile(source + "/.hidden", "h", 0600);
    tt::writeFile(source + "/a.txt", "alpha\n", 0755);
    tt::writeFile(source + "/sub/.dot dir/deep.bin", randomBytes(300'000, 7), 0644);
    tt::writeFile(source + "/sub/plain", "", 0444);
    ::symlink("../a.txt", (source + "/sub/link").c_str());
    ::symlink("/nowhere", (source + "/dangling").c_str());
    std::int64_t stamp = 1'400'000'000;
    for (const auto& [relative, entry] : tree(source))
        if (entry.kind == 'f')
            setTimes(source + "/" + relative, stamp += 3600);
    ::chmod((source + "/a.txt").c_str(), 0755);
    ::chmod((source + "/sub/plain").c_str(), 0444);

    // Links are neither followed nor made again, and the upload names them as a download does, in the
    // order the system lists the folders.
    auto expected = tree(source, false);
    ASSERT_EQ(expected.size(), 7u);
    const auto linksNamed = [](const CommandResult& result) {
        return result.exitStatus == 0 && result.stderr.isEmpty() &&
               (result.stdout == QStringLiteral("링크 등 2개는 따라가지 않았다: dangling, sub/link") ||
                result.stdout == QStringLiteral("링크 등 2개는 따라가지 않았다: sub/link, dangling"));
    };

    Recorder upProgress;
    const std::string remote = dir.file("remote-tree");
    CommandResult result = move(*t, TransferDirection::upload, source, remote, true, &upProgress);
    EXPECT_TRUE(linksNamed(result)) << testing::PrintToString(result);
    EXPECT_EQ(tree(remote), expected);
    upProgress.expectCompleteRise("upload");

    // Again onto what is there now: files are replaced, existing folders are no obstacle.
    result = move(*t, TransferDirection::upload, source, remote, true);
    EXPECT_TRUE(linksNamed(result)) << testing::PrintToString(result);
    EXPECT_EQ(tree(remote), expected);

    Recorder downProgress;
    const std::string back = dir.file("back");
    EXPECT_EQ(move(*t, TransferDirection::download, back, remote, true, &downProgress), done);
    EXPECT_EQ(tree(back), expected);
    downProgress.expectCompleteRise("download");
}

TEST_F(Transfers, ManySmallFilesUploadTogetherEachWithItsOwnBytesAndARefusedOneIsPassedOver)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    // Sizes around nothing, a write piece and a chunk, in several folders, so that copies of
    // different lengths overlap and finish out of order.
    const std::string source = dir.file("many");
    const std::size_t pieceSizes[] = {0, 1, 17, 31'999, 32'000, 32'001, 262'145};
    for (int i = 0; i < 120; ++i) {
        const std::string folder = source + "/d" + std::to_string(i % 6);
        fs::create_directories(folder);
        const std::size_t size = pieceSizes[i % 7] + static_cast<std::size_t>(i);
        tt::writeFile(folder + "/f" + std::to_string(i), randomBytes(size, 1000 + i),
                      0600 | (i % 2 ? 040 : 0));
        setTimes(folder + "/f" + std::to_string(i), 1'450'000'000 + i);
    }
    const auto expected = tree(source);
    Recorder progress;
    const std::string remote = dir.file("many-remote");
    EXPECT_EQ(move(*t, TransferDirection::upload, source, remote, true, &progress), done);
    EXPECT_EQ(tree(remote), expected);
    progress.expectCompleteRise("upload");

    // One file's place on the server is taken by a folder: that file is refused and named with the
    // server's reason, and every other file of the tree still arrives whole, as `sftp put -r` carries on.
    const std::string blocked = dir.file("blocked-remote");
    fs::create_directories(blocked + "/d3/f45");
    const CommandResult result = move(*t, TransferDirection::upload, source, blocked, true);
    EXPECT_EQ(result.exitStatus, tavik::FileTransferTransport::partlyDone);
    EXPECT_TRUE(result.stderr.startsWith(QStringLiteral("올리지 못한 파일 1개: d3/f45 — ")))
        << result.stderr.toStdString();
    EXPECT_TRUE(result.stderr.endsWith(QStringLiteral(" · 읽은 파일 119개는 올렸습니다")))
        << result.stderr.toStdString();
    EXPECT_TRUE(fs::is_directory(blocked + "/d3/f45"));
    const auto uploaded = tree(blocked);
    for (const auto& [path, file] : expected) {
        if (path == "d3/f45" || fs::is_directory(source + "/" + path))
            continue;
        ASSERT_TRUE(uploaded.contains(path)) << path;
        EXPECT_EQ(uploaded.at(path).sha, file.sha) << path;
    }
}

// survey/ holds top.txt, sub/f1..f3, sub/deep/d1 and secret/s1..s3. Whatever part of it a transfer
// may not read or write is named by its path in the folder sent, with the reason the server (or, for
// what is read here, the system) gave; the survey before it names the same folder. Nothing is
// written when the walk before the copies fails.
TEST_F(Transfers, WhatAFolderTransferMayNotReadOrWriteIsNamedWithTheReason)
{
    if (!tt::filePermissionsBindHere())
        return;
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string survey = dir.file("survey");
    for (const char* folder : {"", "/sub", "/sub/deep", "/secret"})
        fs::create_directories(survey + folder);
    tt::writeFile(survey + "/top.txt", randomBytes(5000, 1), 0644);
    for (const char* file : {"/sub/f1", "/sub/f2", "/sub/f3", "/sub/deep/d1"})
        tt::writeFile(survey + file, randomBytes(3000, 2), 0644);
    for (const char* file : {"/secret/s1", "/secret/s2", "/secret/s3"})
        tt::writeFile(survey + file, randomBytes(7000, 3), 0644);

    // The survey the confirmation shows, over the same connection.
    ASSERT_EQ(::chmod((survey + "/secret").c_str(), 0000), 0);
    const QString path = QString::fromStdString(survey);
    const CommandResult answer =
        tt::awaitResult(t->run(tavik::TransferScopeCounter::remoteCommand(path, 20000),
                               tavik::TransferScopeCounter::remoteAnswer),
                        std::chrono::minutes(1));
    const tavik::TransferScope scope = tavik::TransferScopeCounter::parseRemote(answer.stdout, 20000);
    EXPECT_EQ(scope.fileCount, 5);
    EXPECT_EQ(scope.unreadFolder, QStringLiteral("secret"));
    EXPECT_TRUE(
        scope.summary().endsWith(QStringLiteral(" 이상\n폴더 일부를 읽을 수 없어 다 세지 못했다: secret")))
        << scope.summary().toStdString();
    ASSERT_EQ(::chmod((survey + "/secret").c_str(), 0755), 0);

    const auto whole = tree(survey, false);
    // The tree as it is, without the locked folders and what they hold.
    const auto without = [&whole](const std::vector<std::string>& locked) {
        auto kept = whole;
        std::erase_if(kept, [&](const auto& entry) {
            return std::any_of(locked.begin(), locked.end(), [&](const std::string& folder) {
                const std::string relative = folder.substr(1);
                return entry.first == relative || entry.first.starts_with(relative + "/");
            });
        });
        return kept;
    };

    const QString denied = QStringLiteral(" — 권한이 없습니다 (Permission denied)");
    const QString deniedHere = QStringLiteral(" — 권한이 없습니다");
    const int inPart = tavik::FileTransferTransport::partlyDone;
    enum class Arrives { nothing, allButLocked, allButMissing };
    const struct {
        const char* name;
        TransferDirection direction;
        std::vector<std::string> locked; // in survey/, or in the upload's target when it begins with ">"
        mode_t mode;
        int status;
        QStringList expected; // any of these: folders are read in the order the system lists them
        Arrives arrives;
        std::vector<std::string> missing = {}; // allButMissing: the files that do not arrive
    } cases[] = {
        // What cannot be read below the chosen folder is passed over; all the rest arrives.
        {"remote folder",
         TransferDirection::download,
         {"/secret"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: secret" + denied + " · 읽은 파일 5개는 받았습니다"},
         Arrives::allButLocked},
        {"remote folder, deeper",
         TransferDirection::download,
         {"/sub/deep"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: sub/deep" + denied + " · 읽은 파일 7개는 받았습니다"},
         Arrives::allButLocked},
        {"two remote folders",
         TransferDirection::download,
         {"/secret", "/sub/deep"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: secret 외 1개" + denied + " · 읽은 파일 4개는 받았습니다",
          "폴더를 읽지 못했습니다: sub/deep 외 1개" + denied + " · 읽은 파일 4개는 받았습니다"},
         Arrives::allButLocked},
        // A file refused on its own is named, and the rest still arrives.
        {"remote file",
         TransferDirection::download,
         {"/sub/f2"},
         0000,
         inPart,
         {"받지 못한 파일 1개: sub/f2" + denied + " · 읽은 파일 7개는 받았습니다"},
         Arrives::allButMissing,
         {"sub/f2"}},
        // The folder itself: the transfer's own line names it.
        {"the remote folder itself",
         TransferDirection::download,
         {""},
         0000,
         1,
         {"권한이 없습니다 (Permission denied)"},
         Arrives::nothing},
        {"local folder",
         TransferDirection::upload,
         {"/secret"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: secret" + deniedHere + " · 읽은 파일 5개는 올렸습니다"},
         Arrives::allButLocked},
        {"local folder, deeper",
         TransferDirection::upload,
         {"/sub/deep"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: sub/deep" + deniedHere + " · 읽은 파일 7개는 올렸습니다"},
         Arrives::allButLocked},
        {"two local folders",
         TransferDirection::upload,
         {"/secret", "/sub/deep"},
         0000,
         inPart,
         {"폴더를 읽지 못했습니다: secret 외 1개" + deniedHere + " · 읽은 파일 4개는 올렸습니다",
          "폴더를 읽지 못했습니다: sub/deep 외 1개" + deniedHere + " · 읽은 파일 4개는 올렸습니다"},
         Arrives::allButLocked},
        {"local folder without a way in",
         TransferDirection::upload,
         {"/secret"},
         0644,
         inPart,
         {"폴더를 읽지 못했습니다: secret" + deniedHere + " · 읽은 파일 5개는 올렸습니다"},
         Arrives::allButLocked},
        {"the local folder itself",
         TransferDirection::upload,
         {""},
         0000,
         1,
         {QString::fromStdString("폴더를 읽지 못했습니다: " + survey)},
         Arrives::nothing},
        {"local file",
         TransferDirection::upload,
         {"/sub/f2"},
         0000,
         inPart,
         {"올리지 못한 파일 1개: 읽을 수 없습니다: sub/f2" + deniedHere + " · 읽은 파일 7개는 올렸습니다"},
         Arrives::allButMissing,
         {"sub/f2"}},
        {"remote folder that takes nothing",
         TransferDirection::upload,
         {">/sub/deep"},
         0555,
         inPart,
         {"올리지 못한 파일 1개: sub/deep/d1" + denied + " · 읽은 파일 7개는 올렸습니다"},
         Arrives::allButMissing,
         {"sub/deep/d1"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file("target-" + std::to_string(++round));
        std::vector<std::pair<std::string, mode_t>> locked; // with the mode it had
        for (const std::string& folder : c.locked) {
            const bool inTarget = folder.starts_with('>');
            if (inTarget)
                fs::create_directories(target + folder.substr(1));
            const std::string path = inTarget ? target + folder.substr(1) : survey + folder;
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            locked.emplace_back(path, info.st_mode & 07777);
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        const bool upload = c.direction == TransferDirection::upload;
        const CommandResult result = upload ? move(*t, c.direction, survey, target, true)
                                            : move(*t, c.direction, target, survey, true);
        for (const auto& [path, mode] : locked)
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_TRUE(result.stdout.isEmpty());
        EXPECT_TRUE(c.expected.contains(result.stderr)) << result.stderr.toStdString();
        if (c.arrives == Arrives::nothing) {
            EXPECT_FALSE(fs::exists(target));
        } else if (c.arrives == Arrives::allButLocked) {
            EXPECT_TRUE(fs::is_directory(target)) << "nothing arrived";
            if (fs::is_directory(target)) {
                EXPECT_EQ(tree(target, false), without(c.locked));
            }
        } else {
            auto kept = whole;
            for (const std::string& file : c.missing)
                kept.erase(file);
            EXPECT_EQ(tree(target, false), kept);
        }
    }
}

TEST_F(Transfers, ACP949SiteWritesAndReadsItsNamesInCP949)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server.host(), server.port(), server.user(), server.clientKeyPath("ed25519"),
                       tavik::RemoteTextEncoding::cp949);
    // Local names are UTF-8; on the server they are CP949.
    const std::string source = dir.file("local");
    fs::create_directories(source + "/자료");
    tt::writeFile(source + "/자료/한글.txt", "hangul", 0644);
    tt::writeFile(source + "/plain.txt", "ascii", 0644);
    const std::string remote = dir.file("remote");
    EXPECT_EQ(move(*t, TransferDirection::upload, source, remote, true), done);
    EXPECT_EQ(tt::namesIn(remote), (std::vector<std::string>{"plain.txt", "\xC0\xDA\xB7\xE1"}));
    EXPECT_EQ(tt::namesIn(remote + "/\xC0\xDA\xB7\xE1"), std::vector<std::string>{"\xC7\xD1\xB1\xDB.txt"});

    // A single file to a path named in Korean.
    EXPECT_EQ(move(*t, TransferDirection::upload, source + "/plain.txt", remote + "/자료/사본.txt", false),
              done);
    EXPECT_EQ(tt::readFile(remote + "/\xC0\xDA\xB7\xE1/\xBB\xE7\xBA\xBB.txt"), "ascii");

    // Back down: CP949 names become UTF-8 ones; a name that is no CP949 keeps its bytes.
    tt::writeFile(remote + "/odd\xFF.txt", "odd", 0644);
    const std::string back = dir.file("back");
    EXPECT_EQ(move(*t, TransferDirection::download, back, remote, true), done);
    EXPECT_EQ(tt::namesIn(back), (std::vector<std::string>{"odd\xFF.txt", "plain.txt", "자료"}));
    EXPECT_EQ(tt::readFile(back + "/자료/한글.txt"), "hangul");

    // A local name the encoding cannot write is refused before anything is sent.
    tt::writeFile(source + "/café.txt", "", 0644);
    const std::string refused = dir.file("refused");
    const CommandResult result = move(*t, TransferDirection::upload, source, refused, true);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.stderr.contains(QStringLiteral("café.txt"))) << result.stderr.toStdString();
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(Transfers, MissingPathsAndServersWithoutSftpGiveASentence)
{
    tt::SshdServer server(quietSshd());
    auto t = transport(server);
    const std::string existing = dir.file("kept");
    tt::writeFile(existing, "precious", 0600);
    const std::string occupied = dir.file("occupied");
    fs::create_directories(occupied + "/inside");
    struct Case {
        const char* name;
        TransferDirection direction;
        std::string local;
        std::string remote;
        bool folder;
        QString expected;
    };
    const Case cases[] = {
        {"missing remote file", TransferDirection::download, existing, dir.file("nothing"), false,
         "그런 파일이나 폴더가 없습니다"},
        {"missing remote folder", TransferDirection::download, dir.file("out"), dir.file("nothing"), true,
         "그런 파일이나 폴더가 없습니다"},
        {"missing local file", TransferDirection::upload, dir.file("nothing"), dir.file("r"), false,
         "nothing"},
        {"missing local folder", TransferDirection::upload, dir.file("nothing"), dir.file("r"), true,
         QString::fromStdString("폴더를 읽지 못했습니다: " + dir.file("nothing"))},
        {"unwritable local folder", TransferDirection::download, "/proc/no/such/place", existing, false,
         "쓸 수 없습니다: /proc/no/such/place"},
        {"a folder at the local target", TransferDirection::download, occupied, existing, false,
         QString::fromStdString("쓸 수 없습니다: " + occupied)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = move(*t, c.direction, c.local, c.remote, c.folder);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.stdout.isEmpty());
        EXPECT_TRUE(result.stderr.contains(c.expected)) << result.stderr.toStdString();
    }
    EXPECT_EQ(tt::readFile(existing), "precious");
    EXPECT_FALSE(fs::exists(dir.file("out")));
    EXPECT_EQ(tt::namesIn(occupied), std::vector<std::string>{"inside"});

    // The same server without its SFTP subsystem: the transfer ends at once with a sentence.
    tt::SshdVariant plain(server, "");
    auto without = transport(server.host(), plain.port(), server.user(), server.clientKeyPath("ed25519"));
    const CommandResult refused =
        move(*without, TransferDirection::download, existing, "/etc/hostname", false);
    EXPECT_EQ(refused,
              (CommandResult{
                  1, "", "이 서버는 SFTP를 제공하지 않습니다 — 서버의 sftp 서브시스템 설정을 확인하십시오"}));
    EXPECT_EQ(tt::readFile(existing), "precious");
}

TEST_F(Transfers, AFileServiceThatCannotStartSaysSo)
{
    // sshd takes the request for its file service, but what it starts there ends at once (a
    // missing sftp-server, a broken ForceCommand): the sentence says that the service could not
    // start and how it ended, and the connection stays up. (sshd keeps a subsystem's standard error
    // to itself, so no words of the server's come with it here.)
    tt::SshdServer server(quietSshd());
    const std::string switchedOff = dir.file("switched-off.sh");
    tt::writeFile(switchedOff, "#!/bin/sh\necho 'no file service here' >&2\nexit 3\n", 0755);
    const std::string existing = dir.file("kept");
    tt::writeFile(existing, "precious", 0600);
    const QString sentence = "서버의 파일 서비스(SFTP)를 시작하지 못했습니다 (종료 코드 %1) — 서버의 sftp "
                             "서브시스템과 ForceCommand 설정을 확인하십시오";
    const std::string sftpServer = "Subsystem sftp /usr/lib/openssh/sftp-server";
    struct Case {
        const char* name;
        std::string subsystemLine;
        std::vector<std::string> extraLines;
        int exitStatus;
        bool commandsRun; // other commands still run on the connection
    };
    const Case cases[] = {
        {"a missing sftp-server", "Subsystem sftp /nonexistent/sftp-server", {}, 127, true},
        {"a subsystem that ends with a status of its own", "Subsystem sftp " + switchedOff, {}, 3, true},
        {"a broken ForceCommand", sftpServer, {"ForceCommand /nonexistent/command"}, 127, false},
        {"a ForceCommand that fails", sftpServer, {"ForceCommand /bin/false"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::SshdVariant broken(server, c.subsystemLine, c.extraLines);
        auto t = transport(server.host(), broken.port(), server.user(), server.clientKeyPath("ed25519"));
        const CommandResult result = move(*t, TransferDirection::download, existing, "/etc/hostname", false);
        EXPECT_EQ(result, (CommandResult{1, "", sentence.arg(c.exitStatus)}));
        EXPECT_TRUE(tt::awaitResult(t->isConnected()));
        if (c.commandsRun) {
            EXPECT_EQ(tt::awaitResult(t->run("echo still")).stdout, "still\n");
        }
        EXPECT_EQ(tt::readFile(existing), "precious");
    }
}

struct HostilePeer : Transfers {
    std::string served = dir.file("served");
    int port = tt::freeTcpPort();
    std::optional<tt::BackgroundProcess> peer;

    void SetUp() override
    {
        fs::create_directories(served);
        for (const char* kind : {"dotdot", "slash", "dot", "empty", "nul", "absolute"}) {
            fs::create_directories(served + "/names-" + kind);
            tt::writeFile(served + "/names-" + kind + "/ok.txt", "fine", 0644);
        }
        tt::writeFile(served + "/breaks-big.bin", randomBytes(1 << 20, 3), 0644);
        for (const char* folder :
             {"loop", "twins", "long", "tree-2x250", "tree-2x30", "tree-1000x8", "links", "bulky"}) {
            fs::create_directories(served + "/" + folder);
            tt::writeFile(served + "/" + folder + "/other.txt", "fine", 0644);
        }
        peer.emplace(std::vector<std::string>{"/usr/bin/python3",
                                              std::string(TAVIK_SOURCE_DIR) +
                                                  "/tests/Tavik/Embedded/peers/hostile_sftp_peer.py",
                                              std::to_string(port), served},
                     dir.file("peer.log"));
        ASSERT_TRUE(tt::waitForTcpPort(port, std::chrono::seconds(60))) << tt::readFile(dir.file("peer.log"));
    }
    std::shared_ptr<EmbeddedSSHTransport> peerTransport()
    {
        return transport("127.0.0.1", port, "anyone", std::nullopt);
    }
    // After a refused transfer the same connection still brings a good file whole, to `local`.
    void expectTheNextTransferWorks(EmbeddedSSHTransport& t, const std::string& local)
    {
        EXPECT_EQ(move(t, TransferDirection::download, local, "/twins/other.txt", false), done);
        EXPECT_EQ(tt::readFile(local), "fine");
    }
};

TEST_F(HostilePeer, NamesFromTheServerNeverLeadOutOfTheChosenFolder)
{
    auto t = peerTransport();
    struct Case {
        const char* kind;
        std::optional<QString> refusedName; // none: the listing is taken
    };
    const Case cases[] = {
        {"dotdot", QString("../escaped")}, {"slash", QString("a/b")}, {"empty", QString("")},
        {"nul", QString("x\\x00y")},       {"dot", std::nullopt},     {"absolute", QString("/abs-escaped")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string base = dir.file(std::string("out-") + c.kind);
        fs::create_directories(base);
        const std::string target = base + "/inner/target";
        const CommandResult result =
            move(*t, TransferDirection::download, target, std::string("/names-") + c.kind, true);
        if (c.refusedName) {
            EXPECT_EQ(result,
                      (CommandResult{1, "", "서버가 보낸 이름을 받아들일 수 없습니다: " + *c.refusedName}));
            EXPECT_TRUE(tt::namesIn(base).empty()) << "nothing is written when a name is refused";
        } else {
            EXPECT_EQ(result, done);
            EXPECT_EQ(tt::namesIn(target), std::vector<std::string>{"ok.txt"});
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("escaped")));
    EXPECT_FALSE(fs::exists("/abs-escaped"));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename(), "escaped") << entry.path();
        EXPECT_NE(entry.path().filename(), "abs-escaped") << entry.path();
    }
}

TEST_F(HostilePeer, LinksToTheRootAndToTheFolderItselfAreNamedAndNotFollowed)
{
    // Followed, "root" would copy the whole server and "self" would never end.
    auto t = peerTransport();
    const std::string base = dir.file("out-links");
    fs::create_directories(base);
    const std::string target = base + "/links";
    const CommandResult result = move(*t, TransferDirection::download, target, "/links", true);
    EXPECT_EQ(result, (CommandResult{0, "링크 등 2개는 따라가지 않았다: root, self", ""}));
    EXPECT_EQ(tt::namesIn(base), std::vector<std::string>{"links"});
    EXPECT_EQ(tt::namesIn(target), std::vector<std::string>{"other.txt"});
    EXPECT_EQ(tt::readFile(target + "/other.txt"), "fine");
}

TEST_F(HostilePeer, AFolderTreeWithoutEndIsRefusedAndTheNextTransferGoesOn)
{
    // A folder inside itself, one name twice in a folder, a listing longer than a client holds:
    // each ends its own transfer with a sentence, writes nothing, and the next transfer works.
    auto t = peerTransport();
    std::string deepest = "/loop";
    for (std::size_t level = 0; level < tavik::SFTPTransferWorker::maximumFolderDepth + 1; ++level)
        deepest += "/loop";
    struct Case {
        const char* folder;
        QString refusal;
    };
    const Case cases[] = {
        {"loop", "폴더가 너무 깊어 내려받지 않습니다: " + QString::fromStdString(deepest)},
        {"twins", "서버가 한 폴더에 같은 이름을 두 번 보냈습니다: twin.txt"},
        {"long", "폴더 목록이 너무 길어 내려받지 않습니다: /long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string base = dir.file(std::string("out-") + c.folder);
        fs::create_directories(base);
        EXPECT_EQ(move(*t, TransferDirection::download, base + "/target", std::string("/") + c.folder, true),
                  (CommandResult{1, "", c.refusal}));
        EXPECT_TRUE(tt::namesIn(base).empty()) << "nothing is written when a folder is refused";
        expectTheNextTransferWorks(*t, dir.file(std::string("next-") + c.folder));
    }
}

struct MeasuredTransfer {
    CommandResult result;
    std::size_t growth; // how far resident memory peaked above where it stood at the start
};

// Downloads the remote folder `/folder` into `target` and measures the process's peak on the way;
// the figure is printed and recorded under `folder`.
MeasuredTransfer measuredFolderDownload(EmbeddedSSHTransport& t, const std::string& target,
                                        const char* folder)
{
    const tt::PeakMemory meter;
    MeasuredTransfer measured{};
    try {
        // Thousands of listings may come before a budget runs out: a bound for a hang only.
        measured.result =
            tt::awaitResult(t.transfer({TransferDirection::download, QString::fromStdString(target),
                                        QString("/") + folder, true},
                                       nullptr),
                            std::chrono::seconds(300));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the walk did not end: " << e.what();
    }
    measured.growth = meter.growth();
    std::cout << folder << ": peak resident memory " << (measured.growth >> 20) << " MiB above the start\n";
    ::testing::Test::RecordProperty(std::string("peakGrowthMiB-") + folder, int(measured.growth >> 20));
    return measured;
}

TEST_F(HostilePeer, AHugeFolderTreeEndsWithASentenceInBoundedMemory)
{
    // Trees of 120 levels in which every folder holds more folders. Names of 250 bytes outgrow the
    // local path some levels down; names of 30 bytes fit it, and the paths kept run out the walk's
    // budget; a thousand names per folder run out its budget of entries. Each walk stops with a
    // sentence before writing anything, and holds little on the way.
    auto t = peerTransport();
    constexpr std::size_t bound = std::size_t(100) << 20;
    struct Case {
        const char* folder;
        QString refusal; // the sentence, or its beginning when it names a local path
        bool namesLocalPath;
    };
    const Case cases[] = {
        {"tree-2x250", "로컬 경로가 너무 길어 내려받지 않습니다: ", true},
        {"tree-2x30", "폴더에 든 항목이 너무 많아 내려받지 않습니다: /tree-2x30", false},
        {"tree-1000x8", "폴더에 든 항목이 너무 많아 내려받지 않습니다: /tree-1000x8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string base = dir.file(std::string("out-") + c.folder);
        fs::create_directories(base);
        const std::string target = base + "/target";
        const auto [result, growth] = measuredFolderDownload(*t, target, c.folder);
        EXPECT_LT(growth, bound);

        EXPECT_EQ(result.exitStatus, 1);
        const QString expected = c.refusal;
        if (c.namesLocalPath) {
            EXPECT_TRUE(result.stderr.startsWith(expected + QString::fromStdString(target + "/")))
                << result.stderr.left(200).toStdString();
            EXPECT_GT(result.stderr.size() - expected.size(), PATH_MAX - 1)
                << "the path named is the long one";
        } else {
            EXPECT_EQ(result.stderr, expected);
        }
        EXPECT_TRUE(tt::namesIn(base).empty()) << "nothing is written when a folder is refused";
    }
    expectTheNextTransferWorks(*t, dir.file("next"));
}

TEST_F(HostilePeer, ListingsOfHugeNamesEndTheWalkWithItsSentenceInBoundedMemory)
{
    // One folder answered with NAME replies of nearly 4 MiB each, 250 MiB in all, of names and long
    // names tens of kilobytes long: the walk stops asking once what it holds passes its budget.
    auto t = peerTransport();
    const std::string base = dir.file("out-bulky");
    fs::create_directories(base);
    const auto [result, growth] = measuredFolderDownload(*t, base + "/target", "bulky");
    EXPECT_LT(growth, std::size_t(64) << 20);
    EXPECT_EQ(result, (CommandResult{1, "", "폴더에 든 항목이 너무 많아 내려받지 않습니다: /bulky"}));
    EXPECT_TRUE(tt::namesIn(base).empty()) << "nothing is written when a folder is refused";
    expectTheNextTransferWorks(*t, dir.file("next"));
}

TEST_F(HostilePeer, AFileFoundLocallyInAFolderTooLargeToListIsKeptWithTheFoldersSentence)
{
    // On a CP949 site a download that would replace a file it finds asks the remote folder whether
    // another name there has the same local name. Past the bounds of a folder walk that question
    // ends the download with the walk's sentence, holding little on the way, and the file stays; a
    // file not there yet needs no question and comes down.
    auto t = transport("127.0.0.1", port, "anyone", std::nullopt, tavik::RemoteTextEncoding::cp949);
    const std::string remoteName = "\xC7\xD1.txt"; // 한.txt
    const std::string localName = "\xED\x95\x9C.txt";
    struct Case {
        const char* folder;
        QString refusal;
    };
    const Case cases[] = {
        {"long", "폴더 목록이 너무 길어 내려받지 않습니다: /long"},
        {"bulky", "폴더에 든 항목이 너무 많아 내려받지 않습니다: /bulky"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        tt::writeFile(served + "/" + c.folder + "/" + remoteName, "remote", 0644);
        const std::string remote = std::string("/") + c.folder + "/" + localName; // as its row reads
        const std::string base = dir.file(std::string("out-") + c.folder);
        fs::create_directories(base + "/fresh");
        EXPECT_EQ(move(*t, TransferDirection::download, base + "/fresh/" + localName, remote, false), done);
        EXPECT_EQ(tt::readFile(base + "/fresh/" + localName), "remote");

        tt::writeFile(base + "/" + localName, "an earlier session's", 0644);
        const tt::PeakMemory meter;
        EXPECT_EQ(move(*t, TransferDirection::download, base + "/" + localName, remote, false),
                  (CommandResult{1, "", c.refusal}));
        const std::size_t growth = meter.growth();
        std::cout << c.folder << ": peak resident memory " << (growth >> 20) << " MiB above the start\n";
        EXPECT_LT(growth, std::size_t(64) << 20);
        EXPECT_EQ(tt::readFile(base + "/" + localName), "an earlier session's");
        expectTheNextTransferWorks(*t, dir.file(std::string("next-") + c.folder));
    }
}

TEST_F(HostilePeer, LinksPassedOverAreCountedButOnlyTheFirstFewKept)
{
    // Seven folders of 3,000 links with names of 2,000 bytes: every link is counted in the
    // transfer's line, the first ones named, and the files beside them still come down.
    auto t = peerTransport();
    const std::string folder = "lots-of-links";
    std::vector<std::string> expected{"other.txt"};
    fs::create_directories(served + "/" + folder);
    tt::writeFile(served + "/" + folder + "/other.txt", "fine", 0644);
    for (int i = 0; i < 6; ++i) {
        const std::string inner = folder + "-" + std::to_string(i);
        fs::create_directories(served + "/" + folder + "/" + inner);
        tt::writeFile(served + "/" + folder + "/" + inner + "/other.txt", "fine", 0644);
        expected.push_back(inner);
    }
    std::sort(expected.begin(), expected.end());
    const std::string target = dir.file("out-links");
    const auto [result, growth] = measuredFolderDownload(*t, target, folder.c_str());
    EXPECT_LT(growth, std::size_t(64) << 20);

    auto linkName = [](int i) { return QString::asprintf("%04d", i) + QString(1996, QChar('k')); };
    EXPECT_EQ(result, (CommandResult{0,
                                     "링크 등 21000개는 따라가지 않았다: " + linkName(0) + ", " +
                                         linkName(1) + ", " + linkName(2) + " …",
                                     ""}));
    EXPECT_EQ(tt::namesIn(target), expected);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tt::readFile(target + "/" + folder + "-" + std::to_string(i) + "/other.txt"), "fine");
}

TEST_F(HostilePeer, ALinkInTheLocalFolderIsNotFollowed)
{
    auto t = peerTransport();
    fs::create_directories(served + "/linked/inner");
    tt::writeFile(served + "/linked/inner/f.txt", "data", 0644);
    const std::string target = dir.file("target");
    const std::string outside = dir.file("outside");
    fs::create_directories(target);
    fs::create_directories(outside);
    ::symlink(outside.c_str(), (target + "/inner").c_str());

    EXPECT_EQ(move(*t, TransferDirection::download, target, "/linked", true),
              (CommandResult{1, "", QString::fromStdString("쓸 수 없습니다: " + target + "/inner")}));
    EXPECT_TRUE(tt::namesIn(outside).empty());
}

TEST_F(HostilePeer, FailedDownloadsLeaveTheLocalFileAsItWas)
{
    auto t = peerTransport();
    const std::string folder = dir.file("local");
    fs::create_directories(folder);
    const std::string existing = folder + "/file.bin";
    const std::string before = randomBytes(5000, 11);
    struct Case {
        const char* name;
        std::string remote;
        QString expected;
    };
    const Case cases[] = {
        {"fails after the first chunk", "/breaks-big.bin", "the disk gave up"},
        {"refused at once", "/no-such.bin", "그런 파일이나 폴더가 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::writeFile(existing, before, 0640);
        setTimes(existing, 1'234'567'890);
        const auto was = tree(folder);
        const CommandResult result = move(*t, TransferDirection::download, existing, c.remote, false);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.stderr.contains(c.expected)) << result.stderr.toStdString();
        EXPECT_EQ(tt::readFile(existing), before);
        EXPECT_EQ(tree(folder), was) << "same bytes, mode and time, and no temporary file left";
    }
    // The same server gives the good file whole.
    EXPECT_EQ(move(*t, TransferDirection::download, existing, "/names-dot/ok.txt", false), done);
    EXPECT_EQ(tt::readFile(existing), "fine");
}

} // namespace
