// Our codec against OpenSSH's sftp-server, run on one end of a socket pair.
#include "Common/TestSupport.h"
#include "Korvane/SFTP/SFTPFileSystemStatistics.h"
#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Korvane/SSHBufferHelpers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

// POSIX leaves it to the program to declare this itself. It is handed to posix_spawn so that the
// server inherits the environment of the test process.
extern char** environ;

using korvane::SFTPFileAttributes;
using korvane::SFTPMessage;
using korvane::SFTPStatusCode;
using rendossh::ByteBuffer;

namespace {

constexpr const char* serverPath = "/usr/lib/openssh/sftp-server";

// Owns one server process and our end of the socket pair. send() encodes a message and writes all
// of it. receive() collects bytes in in_ until the parser can take a whole message out, and the
// expect helpers check what came back. Neither end is touched by another thread, so requests and
// replies can simply alternate.
class SftpServer {
public:
    // Starts the server with cwd as its working folder, so relative paths in requests resolve
    // there. A constructor has no result to return, so a failure shows as -1 in pid_ or fd_, and
    // the caller has to ask running().
    explicit SftpServer(const std::string& cwd)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A socket carries both directions, so the same end becomes the child's standard input and
        // its standard output.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // If the child kept a copy of our end, closing fd_ here would never give it end of input,
        // and the wait in the destructor would hang.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // The server logs to standard error rather than to syslog, at the QUIET level. The casts
        // are needed because the spawn call takes pointers to non-const char.
        char* argv[] = {const_cast<char*>(serverPath), const_cast<char*>("-e"), const_cast<char*>("-l"),
                        const_cast<char*>("QUIET"), nullptr};
        // The pid is unspecified after a failed spawn. Setting it back to -1 keeps running() false
        // and stops the destructor from waiting for a process that does not exist.
        if (posix_spawn(&pid_, serverPath, &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // With our copy of the child's end closed, the child holds the last one, so a read on fd_
        // reports end of input as soon as the server exits.
        close(fds[1]);
        fd_ = fds[0];
    }
    ~SftpServer()
    {
        // The close has to come before the wait: the server runs until its input ends, so waiting
        // first would block forever.
        if (fd_ >= 0) {
            close(fd_); // sftp-server ends at end of input
        }
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    bool running() const { return pid_ > 0 && fd_ >= 0; }

    void send(const SFTPMessage& message)
    {
        ByteBuffer out;
        serializer_.encode(message, out);
        auto bytes = out.readableBytesVector();
        size_t done = 0;
        // A write on a stream socket may take only part of the bytes, so the loop goes on from
        // where the last one stopped.
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            // A fatal assertion leaves only this function. The calling test carries on and fails
            // again when it looks for the reply.
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    // The next message from the server, read in whatever pieces the socket delivers.
    std::optional<SFTPMessage> receive()
    {
        // The parser is asked before the socket, because one read can deliver more than one
        // message. Polling first could wait for new bytes while a complete reply already lies in
        // in_.
        for (;;) {
            if (auto m = parser_.decode(in_)) {
                in_.discardReadBytes();
                return m;
            }
            pollfd p{fd_, POLLIN, 0};
            // One ready descriptor gives 1; a timeout gives 0 and an error -1, and both end as no
            // message. The ten seconds apply to each wait, so a reply that arrives in pieces may
            // take longer in total.
            if (poll(&p, 1, 10'000) != 1) {
                return std::nullopt;
            }
            // A reply may be larger than this buffer: a data reply of more than 7000 bytes is put
            // together in in_ over several rounds.
            uint8_t buf[7000];
            const ssize_t n = read(fd_, buf, sizeof buf);
            // Zero means that the server has closed its end, and a negative count is an error.
            if (n <= 0) {
                return std::nullopt;
            }
            in_.writeBytes(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }

    // Takes the next message and insists on its type. Fatal assertions work only in functions
    // returning void, so a missing or wrong reply is recorded as a failure and a default Record is
    // returned. Callers therefore go on with empty values, and Record must be default
    // constructible.
    template <class Record> Record expect()
    {
        auto m = receive();
        if (!m) {
            ADD_FAILURE() << "no reply from sftp-server";
            return {};
        }
        if (!m->is<Record>()) {
            ADD_FAILURE() << "unexpected reply " << m->debugDescription();
            return {};
        }
        return m->as<Record>();
    }

    void expectStatus(uint32_t requestId, SFTPStatusCode code)
    {
        const auto status = expect<SFTPMessage::Status>();
        EXPECT_EQ(status.requestId, requestId);
        EXPECT_EQ(status.errorCode, code) << status.debugDescription();
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    ByteBuffer in_;
    korvane::SFTPMessageParser parser_;
    korvane::SFTPMessageSerializer serializer_;
};

// Gives each test its own temporary folder and its own server, already past the version exchange,
// so tests can choose request ids freely.
class SFTPServerInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies may use server
        // without checking that it holds a value.
        if (access(serverPath, X_OK) != 0) {
            GTEST_SKIP() << serverPath << " is not installed";
        }
        // Writing to a server that has died would otherwise raise SIGPIPE and end the whole test
        // program. Ignored, it becomes a failed write that send() reports.
        signal(SIGPIPE, SIG_IGN);
        server.emplace(dir.path());
        ASSERT_TRUE(server->running());
        // INIT has to be the first message on the connection. Its answer, VERSION, carries no
        // request id, so only the version is compared.
        server->send(SFTPMessage::Initialize{korvane::SFTPProtocolVersion::v3});
        const auto version = server->expect<SFTPMessage::Version>();
        EXPECT_EQ(version.version, korvane::SFTPProtocolVersion::v3);
        bool posixRename = false;
        for (const auto& [name, data] : version.extensionData) {
            posixRename = posixRename || name == "posix-rename@openssh.com";
        }
        EXPECT_TRUE(posixRename) << "OpenSSH announces its extensions in VERSION";
    }

    // Members are destroyed in reverse order, so the server has ended before its working folder
    // goes away.
    tavik::test::TempDir dir;
    std::optional<SftpServer> server;
};

TEST_F(SFTPServerInterop, RealPathNamesTheWorkingFolder)
{
    server->send(SFTPMessage::RealPath{1, "."});
    const auto name = server->expect<SFTPMessage::Name>();
    EXPECT_EQ(name.requestId, 1u);
    ASSERT_EQ(name.count(), 1u);
    // The server answers with a path free of symbolic links. The temporary folder's own path may
    // contain some, so it is resolved the same way before comparing.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    EXPECT_EQ(name.components[0].filename, resolved);

    server->send(SFTPMessage::Stat{2, "missing"});
    server->expectStatus(2, SFTPStatusCode::noSuchFile);
}

TEST_F(SFTPServerInterop, ListsAFolderWithOpenDirReadDirClose)
{
    tavik::test::writeFile(dir.file("alpha.txt"), "12345", 0640);
    ASSERT_EQ(mkdir(dir.file("beta").c_str(), 0755), 0);

    server->send(SFTPMessage::OpenDir{10, dir.path()});
    const auto handle = server->expect<SFTPMessage::Handle>();
    EXPECT_EQ(handle.requestId, 10u);

    std::map<std::string, korvane::SFTPPathComponent> entries;
    // The server hands out entries in batches and ends with an eof status, so the number of
    // replies is not known beforehand. The limit further down fails the test if names still arrive
    // at id 30, instead of looping forever.
    for (uint32_t id = 11;; ++id) {
        server->send(SFTPMessage::ReadDir{id, handle.handle});
        auto reply = server->receive();
        ASSERT_TRUE(reply);
        if (reply->is<SFTPMessage::Status>()) {
            EXPECT_EQ(reply->as<SFTPMessage::Status>().errorCode, SFTPStatusCode::eof);
            break;
        }
        ASSERT_TRUE(reply->is<SFTPMessage::Name>()) << reply->debugDescription();
        // Keyed by name, the entries can come in any order and batch, and further ones such as "."
        // do no harm.
        for (const auto& c : reply->as<SFTPMessage::Name>().components) {
            entries[c.filename] = c;
        }
        ASSERT_LT(id, 30u);
    }
    ASSERT_EQ(entries.count("alpha.txt"), 1u);
    ASSERT_EQ(entries.count("beta"), 1u);
    const auto& alpha = entries["alpha.txt"].attributes;
    EXPECT_EQ(alpha.size, 5u);
    // The permissions also hold the file type. The mask takes it off, so 0100640 gives 0640, while
    // S_ISREG below needs the full value.
    EXPECT_EQ(alpha.permissions.value_or(0) & 07777, 0640u);
    EXPECT_TRUE(S_ISREG(alpha.permissions.value_or(0)));
    EXPECT_TRUE(S_ISDIR(entries["beta"].attributes.permissions.value_or(0)));
    EXPECT_NE(entries["alpha.txt"].longname.find("alpha.txt"), std::string::npos);
    EXPECT_TRUE(alpha.uidgid && alpha.accessModificationTime);

    server->send(SFTPMessage::CloseFile{40, handle.handle});
    server->expectStatus(40, SFTPStatusCode::ok);
}

TEST_F(SFTPServerInterop, WritesAndReadsAFileInPieces)
{
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::vector<uint8_t> content(200'000);
    for (auto& b : content) {
        b = static_cast<uint8_t>(rng());
    }
    const std::string path = dir.file("data.bin");

    SFTPFileAttributes mode;
    mode.permissions = 0600;
    server->send(SFTPMessage::OpenFile{1, path,
                                       korvane::SFTPOpenFileFlags::write |
                                           korvane::SFTPOpenFileFlags::create |
                                           korvane::SFTPOpenFileFlags::truncate,
                                       mode});
    const auto writeHandle = server->expect<SFTPMessage::Handle>();
    uint32_t id = 2;
    // The 200000 bytes take seven writes: six of 32768 make 196608, and the last carries 3392.
    // They use ids 2 to 8, which leaves 9 for the close.
    for (size_t offset = 0; offset < content.size(); offset += 32768) {
        const size_t n = std::min<size_t>(32768, content.size() - offset);
        server->send(
            SFTPMessage::WriteFile{id, writeHandle.handle, offset,
                                   ByteBuffer(std::span<const uint8_t>(content).subspan(offset, n))});
        server->expectStatus(id++, SFTPStatusCode::ok);
    }
    server->send(SFTPMessage::CloseFile{id, writeHandle.handle});
    server->expectStatus(id++, SFTPStatusCode::ok);
    // Reading the file directly from disk checks the writes without relying on the codec's read
    // path.
    const auto onDisk = tavik::test::readFile(path);
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), content);

    server->send(SFTPMessage::OpenFile{id, path, korvane::SFTPOpenFileFlags::read, {}});
    const auto readHandle = server->expect<SFTPMessage::Handle>();
    ++id;
    server->send(SFTPMessage::FileStat{id, readHandle.handle});
    const auto attrs = server->expect<SFTPMessage::Attributes>();
    EXPECT_EQ(attrs.requestId, id++);
    EXPECT_EQ(attrs.attributes.size, content.size());
    EXPECT_EQ(attrs.attributes.permissions.value_or(0) & 0777, 0600u);

    std::vector<uint8_t> back;
    for (;;) {
        // The server may return less than asked for, so the next offset is what has arrived so
        // far. Once that is 200000, the server has nothing left and answers with eof.
        server->send(SFTPMessage::ReadFile{id, readHandle.handle, back.size(), 65536});
        auto reply = server->receive();
        ASSERT_TRUE(reply);
        if (reply->is<SFTPMessage::Status>()) {
            EXPECT_EQ(reply->as<SFTPMessage::Status>().errorCode, SFTPStatusCode::eof);
            break;
        }
        ASSERT_TRUE(reply->is<SFTPMessage::FileData>()) << reply->debugDescription();
        EXPECT_EQ(reply->as<SFTPMessage::FileData>().requestId, id++);
        const auto piece = reply->as<SFTPMessage::FileData>().data.readableBytesVector();
        // An empty piece would leave the offset where it is and repeat the same request endlessly.
        ASSERT_FALSE(piece.empty());
        back.insert(back.end(), piece.begin(), piece.end());
        ASSERT_LE(back.size(), content.size());
    }
    EXPECT_EQ(back, content);
    server->send(SFTPMessage::CloseFile{id, readHandle.handle});
    server->expectStatus(id, SFTPStatusCode::ok);

    // A closed handle is refused with a status the codec decodes.
    server->send(SFTPMessage::ReadFile{++id, readHandle.handle, 0, 10});
    server->expectStatus(id, SFTPStatusCode::failure);
}

} // namespace

namespace {

// The codec's SYMLINK and statvfs as OpenSSH's sftp-server reads and answers them: the target comes
// first, and the statistics are eleven 64-bit numbers.
TEST_F(SFTPServerInterop, SymlinkTakesTheTargetFirstAndStatvfsAnswersWithItsNumbers)
{
    // The file has to exist first: with the two paths swapped, the server would try to create a
    // link named alpha.txt and fail because the name is taken.
    tavik::test::writeFile(dir.file("alpha.txt"), "alpha", 0644);
    server->send(SFTPMessage::Symlink{1, "alpha.txt", dir.file("link")});
    server->expectStatus(1, SFTPStatusCode::ok);
    char target[64] = {};
    // readlink returns the length, here 9 for "alpha.txt", and adds no terminator. The zeroed
    // array and the byte held back supply it for the string comparison.
    ASSERT_EQ(readlink(dir.file("link").c_str(), target, sizeof target - 1), 9);
    EXPECT_STREQ(target, "alpha.txt");

    ByteBuffer path;
    korvane::writeSSHString(path, dir.path());
    server->send(SFTPMessage::Extended{2, "statvfs@openssh.com", path});
    auto reply = server->expect<SFTPMessage::ExtendedReply>();
    EXPECT_EQ(reply.requestId, 2u);
    const auto statistics = korvane::SFTPFileSystemStatistics::read(reply.data);
    ASSERT_TRUE(statistics);
    // Nothing may be left over after the eleven numbers, which take 88 bytes.
    EXPECT_EQ(reply.data.readableBytes(), 0u);
    struct statvfs expected {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &expected), 0);
    // Block size and name length hold still between the server's call and this one. Free space can
    // change in between, so it is not compared.
    EXPECT_EQ(statistics->blockSize, expected.f_bsize);
    EXPECT_EQ(statistics->maximumNameLength, expected.f_namemax);
    EXPECT_GT(statistics->blocks, 0u);
}

} // namespace
