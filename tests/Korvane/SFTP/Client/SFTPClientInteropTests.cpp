// The SFTP client against OpenSSH's sftp-server: every request of the client's surface, the
// server's refusals, and file contents of the sizes around the transfers' chunk boundary.
#include "Common/TestSupport.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Support/SFTPChannelHarness.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

using namespace korvane;
using korvane::test::failureOf;
using korvane::test::settle;
using rendossh::ByteBuffer;
using Status = SFTPMessage::Status;

namespace {

// Gives the digest as lowercase hex, so that a mismatch in the tests prints two 64-character
// strings instead of megabytes of file content.
std::string sha256(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte goes first: 0x3c gives '3' and then 'c'.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The same size and seed give the same bytes on every run, so a failure at one size can be
// repeated. Each draw is cut down to its low byte.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

// A view, not a copy: the string must outlive the span. A temporary passed in directly lives only
// to the end of the full expression, which is long enough for a nested sha256 call.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each test gets its own loop, folder, server process and client. The loop is declared first and
// so destroyed last, after the members that were set up on it.
class SFTPClientInterop : public ::testing::Test {
protected:
    // A skip or a failed assertion here returns at once and keeps the test body from running, but
    // TearDown still runs, with `client` null.
    void SetUp() override
    {
        if (!korvane::test::SftpServerProcess::available())
            GTEST_SKIP() << "OpenSSH's sftp-server is not installed";
        // Built here and not with the fixture, so that nothing is started when the check above
        // skips the test.
        server.emplace(loop, dir.path());
        auto opened = settle(korvane::test::startClient(server->channel(), log.logger));
        ASSERT_TRUE(opened.ok());
        client = opened.value();
    }
    // The client is closed while the server process still exists to take part, and the process is
    // let go last.
    void TearDown() override
    {
        if (client)
            settle(client->close());
        client.reset();
        server.reset();
    }

    // The server runs on this machine, so one absolute path serves both the client's requests and
    // the tests' direct file system calls.
    std::string path(const std::string& relative) const { return dir.file(relative); }

    runtime::EventLoop loop;
    tavik::test::TempDir dir;
    korvane::test::CapturedLogger log;
    std::optional<korvane::test::SftpServerProcess> server;
    std::shared_ptr<SFTPClient> client;
};

TEST_F(SFTPClientInterop, FilesRoundTripThroughChunkedWritesAndReads)
{
    constexpr std::uint32_t chunk = 262144;
    // Either side of one chunk, plus an empty file and a long one: 262145 bytes go up as 262144
    // and 1, and 3 MiB + 17 as twelve full chunks and a piece of 17.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262143}, std::size_t{262144},
                                   std::size_t{262145}, std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const auto content = randomBytes(size, static_cast<unsigned>(size));
        const auto remote = path("up-" + std::to_string(size));

        // Up: in chunk-sized pieces, as the transfers do.
        auto file = settle(client->openFile(
            remote, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create | SFTPOpenFileFlags::truncate,
            SFTPFileAttributes::none));
        ASSERT_TRUE(file.ok());
        // With size 0 no write is sent at all; opening with the create flag alone must leave the
        // empty file that is read back below.
        for (std::size_t offset = 0; offset < size; offset += chunk) {
            const auto piece = bytesOf(content).subspan(offset, std::min<std::size_t>(chunk, size - offset));
            ASSERT_TRUE(settle(file.value()->write(ByteBuffer(piece), offset)).ok());
        }
        ASSERT_TRUE(settle(file.value()->close()).ok());
        // Read straight from the disk, so the upload is judged without relying on the client's own
        // reads.
        EXPECT_EQ(sha256(bytesOf(tavik::test::readFile(remote))), sha256(bytesOf(content)));

        // Down: chunked reads until end of file, and readAll.
        auto reading = settle(client->openFile(remote, SFTPOpenFileFlags::read, SFTPFileAttributes::none));
        ASSERT_TRUE(reading.ok());
        std::string down;
        for (;;) {
            // The offset is what has arrived so far, so a read that returns less than a chunk is
            // simply continued from there. An empty buffer marks the end of the file: 262144 bytes
            // take at least one read with data and then an empty one.
            auto piece = settle(reading.value()->read(down.size(), chunk));
            ASSERT_TRUE(piece.ok());
            if (piece.value().readableBytes() == 0)
                break;
            down += piece.value().readableString();
        }
        EXPECT_EQ(sha256(bytesOf(down)), sha256(bytesOf(content)));
        // The same handle has already been read to its end; readAll must still return the content
        // from the first byte.
        auto all = settle(reading.value()->readAll());
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(sha256(all.value().readableBytesView()), sha256(bytesOf(content)));
        ASSERT_TRUE(settle(reading.value()->close()).ok());
    }
}

TEST_F(SFTPClientInterop, AttributesAreReadAndSetByPathAndByHandle)
{
    tavik::test::writeFile(path("f"), "12345", 0640);
    auto attributes = settle(client->getAttributes(path("f")));
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes.value().size, 5u);
    // The mask drops the file type bits, which travel in the same field and which the next check
    // needs.
    EXPECT_EQ(*attributes.value().permissions & 07777, 0640u);
    EXPECT_TRUE(S_ISREG(*attributes.value().permissions));

    // STAT follows a symbolic link.
    ASSERT_EQ(::symlink(path("f").c_str(), path("link").c_str()), 0);
    // 5 is the size of the target; the link's own size would be the length of the path it holds.
    EXPECT_EQ(settle(client->getAttributes(path("link"))).value().size, 5u);

    SFTPFileAttributes change;
    change.permissions = 0600;
    // Whole seconds, since the protocol's times carry nothing finer.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    change.accessModificationTime = SFTPFileAttributes::AccessModificationTime{when, when};
    ASSERT_TRUE(settle(client->setAttributes(path("f"), change)).ok());
    // Asks the file system itself, so a client that merely echoed the values it was given would
    // not pass.
    struct stat st {};
    ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);

    auto file = settle(client->openFile(path("f"), SFTPOpenFileFlags::read | SFTPOpenFileFlags::write,
                                        SFTPFileAttributes::none))
                    .value();
    SFTPFileAttributes byHandle;
    // Differs from the 0600 set by path above, so the check below can only pass if the change by
    // handle took effect.
    byHandle.permissions = 0604;
    ASSERT_TRUE(settle(file->setAttributes(byHandle)).ok());
    auto fstat = settle(file->readAttributes());
    ASSERT_TRUE(fstat.ok());
    EXPECT_EQ(*fstat.value().permissions & 07777, 0604u);
    // Setting only the permissions must leave the size as it was.
    EXPECT_EQ(fstat.value().size, 5u);
    ASSERT_TRUE(settle(file->close()).ok());
}

TEST_F(SFTPClientInterop, ListingReturnsEveryEntryOfALargeFolder)
{
    ::mkdir(path("many").c_str(), 0755);
    // The server lists the folder itself and its parent too, and the client passes both on.
    std::set<std::string> expected{".", ".."};
    for (int i = 0; i < 1500; ++i) {
        const auto name = "entry with spaces " + std::to_string(i);
        tavik::test::writeFile(path("many/" + name), "");
        expected.insert(name);
    }
    // A link whose target does not exist must still be listed.
    ASSERT_EQ(::symlink("nowhere", path("many/dangling").c_str()), 0);
    expected.insert("dangling");

    auto listing = settle(client->listDirectory(path("many")));
    ASSERT_TRUE(listing.ok());
    EXPECT_GT(listing.value().size(), 1u) << "a folder this large comes in several NAME replies";
    // A set, because the order in which a folder's entries are listed is not defined. The outer
    // loop goes over the replies, the inner one over the entries of each.
    std::set<std::string> seen;
    for (const auto& name : listing.value())
        for (const auto& component : name.components)
            seen.insert(component.filename);
    EXPECT_EQ(seen, expected);

    // A relative path is resolved against the server's working folder first.
    ::mkdir(path("sub").c_str(), 0755);
    tavik::test::writeFile(path("sub/only"), "");
    auto relative = settle(client->listDirectory("sub"));
    ASSERT_TRUE(relative.ok());
    std::set<std::string> inSub;
    for (const auto& name : relative.value())
        for (const auto& component : name.components)
            inSub.insert(component.filename);
    EXPECT_EQ(inSub, (std::set<std::string>{".", "..", "only"}));
    char real[PATH_MAX];
    // The expected path is resolved as well, so the comparison holds even where the temporary
    // folder is itself reached through a symbolic link.
    ASSERT_TRUE(::realpath(path("sub").c_str(), real));
    EXPECT_EQ(settle(client->getRealPath("sub")).value(), real);
}

TEST_F(SFTPClientInterop, FoldersAndFilesAreMadeRenamedAndRemoved)
{
    ASSERT_TRUE(settle(client->createDirectory(path("d"), SFTPFileAttributes::none)).ok());
    struct stat st {};
    EXPECT_EQ(::stat(path("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    tavik::test::writeFile(path("d/a"), "content");
    ASSERT_TRUE(settle(client->rename(path("d/a"), path("d/b"), 0)).ok());
    EXPECT_EQ(tavik::test::readFile(path("d/b")), "content");
    // The old name must be gone: a copy would pass the check above but not this one.
    EXPECT_NE(::access(path("d/a").c_str(), F_OK), 0);

    // The file goes first, because rmdir takes only an empty folder.
    ASSERT_TRUE(settle(client->remove(path("d/b"))).ok());
    EXPECT_NE(::access(path("d/b").c_str(), F_OK), 0);
    ASSERT_TRUE(settle(client->rmdir(path("d"))).ok());
    EXPECT_NE(::access(path("d").c_str(), F_OK), 0);
}

// The server's refusals reach the caller as its own status, and the session stays usable.
TEST_F(SFTPClientInterop, RefusalsArriveAsTheServersStatus)
{
    ::mkdir(path("full").c_str(), 0755);
    // Makes the folder non-empty, which is what the rmdir case below depends on.
    tavik::test::writeFile(path("full/x"), "");
    tavik::test::writeFile(path("plain"), "");
    using Start = std::function<runtime::Future<void>()>;
    // Holds a function and not a future, so each request is sent only when the loop reaches its
    // case, after the one before has been settled.
    struct Case {
        const char* what;
        Start start;
        SFTPStatusCode code;
    };
    // Drops the result, so that requests with different result types all fit `Start`.
    const auto ignore = [](auto) {};
    // This version of the protocol has no codes for "already exists" or "not empty", so both
    // arrive as the general failure. The server reports listing a plain file as noSuchFile,
    // although the file exists.
    const std::vector<Case> cases = {
        {"stat missing", [&] { return client->getAttributes(path("missing")).map(ignore); },
         SFTPStatusCode::noSuchFile},
        {"open missing",
         [&] {
             return client->openFile(path("missing"), SFTPOpenFileFlags::read, SFTPFileAttributes::none)
                 .map(ignore);
         },
         SFTPStatusCode::noSuchFile},
        {"list missing", [&] { return client->listDirectory(path("missing")).map(ignore); },
         SFTPStatusCode::noSuchFile},
        {"mkdir existing", [&] { return client->createDirectory(path("full"), SFTPFileAttributes::none); },
         SFTPStatusCode::failure},
        {"rmdir non-empty", [&] { return client->rmdir(path("full")); }, SFTPStatusCode::failure},
        {"remove missing", [&] { return client->remove(path("missing")); }, SFTPStatusCode::noSuchFile},
        {"rename missing", [&] { return client->rename(path("missing"), path("other"), 0); },
         SFTPStatusCode::noSuchFile},
        {"list a file", [&] { return client->listDirectory(path("plain")).map(ignore); },
         SFTPStatusCode::noSuchFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = failureOf<Status>(c.start());
        // Stops here if the request succeeded or failed with another kind of error, as there is
        // then no status to read.
        ASSERT_TRUE(status);
        EXPECT_EQ(status->errorCode, c.code) << status->debugDescription();
    }
    EXPECT_TRUE(client->isActive());
    // Being marked active is not enough: a further request must still be answered after all the
    // refusals.
    EXPECT_TRUE(settle(client->getAttributes(path("plain"))).ok());
}

} // namespace
