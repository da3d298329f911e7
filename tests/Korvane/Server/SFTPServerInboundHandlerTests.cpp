// The SFTP request handler on a recording channel with an in-memory file system: handle numbers,
// replies and their texts, directory paging, the strict order of reads, writes and closes, what
// failures and unknown handles lead to, and the bounds it holds (handles, read length, reply size,
// delegate threads).
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Korvane/SFTP/SFTPRenameFlags.h"
#include "Korvane/SFTP/Server/SFTPServerInboundHandler.h"
#include "Korvane/SSHBufferHelpers.h"
#include "RecordingChannel.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "ServerFixture.h"
#include "Support/SFTPChannelHarness.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using M = SFTPMessage;

namespace {

// Mostly used to spell out handles: four bytes, highest first, so {0, 0, 0, 1} is handle number 1.
// Tests also pass three or five bytes to make handles that match nothing.
rendossh::ByteBuffer bytes(std::vector<std::uint8_t> b)
{
    return rendossh::ByteBuffer(b);
}

// What the in-memory files do wrong on purpose, and what they were asked.
struct FileFaults {
    // Atomic because the test's thread sets these while file calls run on the pool's threads. All
    // files opened from one MemoryFiles share a single FileFaults, so a flag also reaches files
    // that are already open.
    std::atomic<bool> readFails{false};
    std::atomic<bool> writeFails{false};
    std::atomic<bool> closeFails{false};
    std::atomic<bool> statFails{false};
    std::atomic<std::uint32_t> largestRead{0};
};

// An open file of MemoryFiles. Files from the same delegate share one content string whatever path
// was opened, so what is written through one handle is read through another. The string has no
// lock: a test must not let two calls touch it at the same time, and reads it itself only after
// the replies or once the pool is idle.
class MemoryFile final : public SFTPFileHandle {
public:
    MemoryFile(std::shared_ptr<std::string> content, SFTPStatusCode closeCode,
               std::shared_ptr<std::atomic<int>> closes, std::shared_ptr<FileFaults> faults)
        : content_(std::move(content)), closeCode_(closeCode), closes_(std::move(closes)),
          faults_(std::move(faults))
    {}
    std::vector<std::uint8_t> readFile(std::uint64_t offset, std::uint32_t length) override
    {
        // Noted before the fault check, so a read that is made to fail counts too. The value is
        // the length the handler asked for, not the number of bytes returned.
        faults_->largestRead = std::max(faults_->largestRead.load(), length);
        if (faults_->readFails)
            throw std::runtime_error("disk error");
        // An empty result is how the end of the file is told: with "hello" stored, offset 5 gives
        // nothing and the client gets an eof status, while offset 0 with length 100 gives the 5
        // bytes there are. The check also keeps substr from throwing on an offset beyond the end.
        if (offset >= content_->size())
            return {};
        const auto part = content_->substr(offset, length);
        return {part.begin(), part.end()};
    }
    SFTPStatusCode writeFile(std::vector<std::uint8_t> data, std::uint64_t offset) override
    {
        // The id 0 is only a filler. The expected replies carry the id of the request, so the
        // handler has to take the code and the text from a thrown Status and put in its own id.
        if (faults_->writeFails)
            throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "read-only", "EN");
        // Grows the string to the end of the write but does not shrink it: 5 bytes at offset 5 of
        // a 5-byte file make it 10. A gap before the offset is filled with zero bytes by resize.
        // It must come before the copy, which needs the room.
        if (content_->size() < offset + data.size())
            content_->resize(offset + data.size());
        std::copy(data.begin(), data.end(), content_->begin() + static_cast<long>(offset));
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode closeFile() override
    {
        // Counted before the fault check, so the counter tells how often the handler called
        // closeFile, whether or not the call succeeded.
        ++*closes_;
        if (faults_->closeFails)
            throw std::runtime_error("flush failed");
        return closeCode_;
    }
    SFTPFileAttributes fileStat() override
    {
        if (faults_->statFails)
            throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "not yours", "EN");
        return SFTPFileAttributes(content_->size(), std::nullopt);
    }
    void fileSetStat(SFTPFileAttributes) override
    {
        throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "read-only", "EN");
    }

private:
    std::shared_ptr<std::string> content_;
    SFTPStatusCode closeCode_;
    std::shared_ptr<std::atomic<int>> closes_;
    std::shared_ptr<FileFaults> faults_;
};

// The delegate behind the handler in these tests. Its calls run on the pool's threads while the
// test looks on from its own, so the path lists are filled under `mutex`, the "/slow" state is
// kept under `slowMutex`, and the counters are atomic. A few fixed paths ("/missing", "/fail",
// "/busy", "/gone") fail on purpose; other paths are not looked up anywhere.
class MemoryFiles final : public SFTPDelegate {
public:
    std::shared_ptr<std::string> content = std::make_shared<std::string>();
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<FileFaults> faults = std::make_shared<FileFaults>();
    std::atomic<int> opens{0};
    // A stat of "/slow" waits here until the test lets it go.
    std::mutex slowMutex;
    std::condition_variable slowChanged;
    // Once set it stays set, so later stats of "/slow" pass straight through. Change it under
    // slowMutex and notify slowChanged afterwards, or a waiting thread may miss it.
    bool slowReleased = false;
    // Tells the test that a pool thread has really arrived in the wait and is occupied; having
    // sent the request does not prove that.
    int slowWaiting = 0;
    // Copied into each file when it is opened, so a test must set it before the OPEN whose CLOSE
    // it wants to change.
    SFTPStatusCode closeCode = SFTPStatusCode::ok;
    // Copied into the directory handle by openDir; a change after the OPENDIR does not reach that
    // handle.
    std::vector<SFTPFileListing> listing;
    std::vector<std::string> statPaths;
    std::vector<std::string> lstatPaths;
    // Each symlink or rename call: its two paths and, for a rename, its flags.
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> symlinks, renames;
    std::vector<std::string> statvfsPaths;
    // Guards the lists of recorded paths, symlinks and renames. Tests read the lists without it,
    // which is why they first wait for the replies to the requests that fill them.
    std::mutex mutex;

    SFTPFileAttributes lstat(const std::string& path, const SSHContext&) override
    {
        std::lock_guard lock(mutex);
        lstatPaths.push_back(path);
        // Size 7 differs from what stat gives for the empty content, 0, so the reply alone shows
        // which of the two calls the handler made.
        return SFTPFileAttributes(7, std::nullopt);
    }
    SFTPFileSystemStatistics fileSystemStatistics(const std::string& path, const SSHContext&) override
    {
        std::lock_guard lock(mutex);
        statvfsPaths.push_back(path);
        // The order of these eleven values is the order in which they must appear in the statvfs
        // reply, which the test builds by hand from the same numbers.
        return SFTPFileSystemStatistics{4096, 4096, 100, 50, 40, 1000, 500, 400, 0x1234, 2, 255};
    }

    SFTPFileAttributes stat(const std::string& path, const SSHContext&) override
    {
        {
            // The lock ends with this block, before the wait for "/slow" below. Held through the
            // wait, it would block other stats and each call that records a path.
            std::lock_guard lock(mutex);
            statPaths.push_back(path);
        }
        if (path == "/missing")
            throw SFTPMessage::Status(0, SFTPStatusCode::noSuchFile, "no such file", "EN");
        if (path == "/slow") {
            std::unique_lock lock(slowMutex);
            // Counting, notifying and waiting happen under slowMutex: the test sees the count only
            // once this thread has given up the mutex in wait. The predicate covers both a release
            // that came earlier and a spurious wakeup.
            ++slowWaiting;
            slowChanged.notify_all();
            slowChanged.wait(lock, [this] { return slowReleased; });
        }
        return SFTPFileAttributes(content->size(), std::nullopt);
    }
    // Path, attributes and flags are ignored. Each call makes a new handle on the shared content
    // and hands it the close code in force now.
    std::shared_ptr<SFTPFileHandle> openFile(const std::string&, const SFTPFileAttributes&, SFTPOpenFileFlags,
                                             const SSHContext&) override
    {
        ++opens;
        return std::make_shared<MemoryFile>(content, closeCode, closes, faults);
    }
    SFTPStatusCode removeFile(const std::string&, const SSHContext&) override { return SFTPStatusCode::ok; }
    SFTPStatusCode createDir(const std::string& path, const SFTPFileAttributes&, const SSHContext&) override
    {
        if (path == "/fail")
            throw std::runtime_error("disk full");
        return SFTPStatusCode::ok;
    }
    // Shows two ways of failing: "/busy" throws a Status, whose code and text reach the client,
    // and other paths return a plain failure code, which arrives with an empty text. createDir
    // adds a third, an ordinary exception, which also becomes a failure with an empty text.
    SFTPStatusCode removeDir(const std::string& path, const SSHContext&) override
    {
        if (path == "/busy")
            throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "in use", "EN");
        return SFTPStatusCode::failure;
    }
    std::vector<SFTPPathComponent> realPath(const std::string& path, const SSHContext&) override
    {
        return {SFTPPathComponent(path, path, {})};
    }
    // Gives `listing` a batch at a time; with `generatedNames` set, that many names instead, "0" on,
    // in batches of 100 made only when asked for, counted in `namesMade`.
    class Directory final : public SFTPDirectoryHandle {
    public:
        Directory(std::vector<SFTPFileListing> l, std::size_t generated,
                  std::shared_ptr<std::atomic<std::size_t>> made)
            : listing_(std::move(l)), generated_(generated), made_(std::move(made))
        {}
        // nullopt means the end, and stays the answer on later calls because next_ no longer
        // moves. An empty batch is not the end: the handler has to ask again until it gets names
        // or nullopt.
        std::optional<SFTPFileListing> nextBatch(const SSHContext&) override
        {
            if (generated_ > 0) {
                if (next_ == generated_)
                    return std::nullopt;
                SFTPFileListing batch;
                // With 100,000 names the first call gives "0" to "99" and leaves next_ at 100, and
                // the 1,000th call gives the last hundred. When the total is not a multiple of 100
                // the last batch is shorter.
                for (; next_ < generated_ && batch.path.size() < 100; ++next_) {
                    const auto name = std::to_string(next_);
                    batch.path.emplace_back(name, name, SFTPFileAttributes(0, std::nullopt));
                }
                *made_ += batch.path.size();
                return batch;
            }
            if (next_ == listing_.size())
                return std::nullopt;
            return listing_[next_++];
        }

    private:
        std::vector<SFTPFileListing> listing_;
        std::size_t generated_;
        std::shared_ptr<std::atomic<std::size_t>> made_;
        std::size_t next_ = 0;
    };
    // Zero means that `listing` is served instead. Like `listing` it is copied by openDir, so set
    // it before the OPENDIR.
    std::size_t generatedNames = 0;
    // One counter for all directory handles of this delegate, so a test sees the sum of the names
    // made for all of them.
    std::shared_ptr<std::atomic<std::size_t>> namesMade = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<SFTPDirectoryHandle> openDir(const std::string&, const SSHContext&) override
    {
        return std::make_shared<Directory>(listing, generatedNames, namesMade);
    }
    SFTPStatusCode setStat(const SFTPFileAttributes&, const std::string&, const SSHContext&) override
    {
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode symlink(const std::string& target, const std::string& link, const SSHContext&) override
    {
        std::lock_guard lock(mutex);
        // A symlink has no flags; the 0 only fills the third place of the tuple shared with
        // renames.
        symlinks.emplace_back(target, link, 0);
        return SFTPStatusCode::ok;
    }
    std::vector<SFTPPathComponent> readlink(const std::string& path, const SSHContext&) override
    {
        // "/gone" fails with a Status that the client sees word for word, and any other path with
        // an ordinary exception, whose text does not reach the client.
        if (path == "/gone")
            throw SFTPMessage::Status(0, SFTPStatusCode::noSuchFile, "no such link", "EN");
        throw std::runtime_error("not a link");
    }
    SFTPStatusCode rename(const std::string& from, const std::string& to, std::uint32_t flags,
                          const SSHContext&) override
    {
        std::lock_guard lock(mutex);
        renames.emplace_back(from, to, flags);
        return SFTPStatusCode::ok;
    }
};

// The answer to every INIT: version 3 and the OpenSSH extensions served, with their versions.
SFTPMessage version3()
{
    return M::Version{SFTPProtocolVersion::v3,
                      {{"posix-rename@openssh.com", "1"}, {"statvfs@openssh.com", "2"}}};
}

// The handler on a recording channel; the session has begun (INIT answered) unless told otherwise,
// and replies are counted from the first one after that.
struct Fixture {
    explicit Fixture(SSHServerSettings settings = {}, std::shared_ptr<DelegatePool> delegatePool = testPool(),
                     bool initialize = true)
        : pool(std::move(delegatePool))
    {
        // The handler is added on the channel's loop, where its pipeline is driven. The members it
        // is given (log, files, pool, channel) are ready by now, as their initializers run before
        // this body.
        channel->onLoop([&] {
            channel->pipeline().addHandler(std::make_shared<SFTPServerInboundHandler>(
                log.logger, files, channel->eventLoop(), std::string("tester"), pool, settings));
        });
        if (initialize) {
            // With 0 replies asked for, send does not wait for a write. The answer to INIT must
            // therefore be there as soon as the read has run on the loop; otherwise reply(0)
            // throws from at().
            send(M::Initialize{SFTPProtocolVersion::v3}, 0);
            EXPECT_EQ(reply(0), version3());
            // From here on reply(0) is the second write on the channel, so tests count their own
            // requests from zero.
            base = 1;
        }
    }
    // The order matters: stats waiting on "/slow" are released first, or the wait for the pool
    // would run into its ten seconds. Then the handler is taken out on its loop, and last the pool
    // is given time to finish calls still running before the members go.
    ~Fixture()
    {
        {
            std::lock_guard lock(files->slowMutex);
            files->slowReleased = true;
        }
        files->slowChanged.notify_all();
        channel->onLoop([this] { channel->pipeline().removeAllHandlers(); });
        pool->waitUntilIdle(std::chrono::seconds(10));
    }
    // Sends one request and waits until the number of replies (writes) reaches `replies`, or the
    // channel has been closed.
    void send(SFTPMessage message, std::size_t replies)
    {
        channel->onLoop([this, message] { channel->pipeline().fireChannelRead(message); });
        EXPECT_TRUE(waitForReplies(replies));
    }
    // True as soon as there are at least `replies` answers, or at once when the channel has
    // closed. It does not prove the exact number, so tests that care compare replyCount()
    // afterwards.
    bool waitForReplies(std::size_t replies)
    {
        // The predicate runs with the channel's mutex held, so it must read writes() and closes()
        // directly. Calling reply() or replyCount() here would lock the same mutex again and hang.
        return channel->waitFor(
            [&] { return channel->writes().size() >= replies + base || !channel->closes().empty(); });
    }
    // Returns a copy, which stays valid after the lock is gone. A missing reply throws from at(),
    // and a write that is not an SFTPMessage throws from any_cast.
    SFTPMessage reply(std::size_t i)
    {
        std::lock_guard lock(channel->mutex());
        return std::any_cast<SFTPMessage>(channel->writes().at(i + base));
    }
    std::size_t replyCount()
    {
        std::lock_guard lock(channel->mutex());
        return channel->writes().size() - base;
    }
    // The channel must have seen exactly one outbound event, the failure, and exactly one close,
    // of both directions. A second close or an exit status beside the failure makes this false.
    bool failedAndClosed()
    {
        std::lock_guard lock(channel->mutex());
        return channel->events().size() == 1 &&
               std::any_cast<rendossh::ChannelFailureEvent>(&channel->events()[0]) != nullptr &&
               channel->closes() == std::vector<runtime::CloseMode>{runtime::CloseMode::all};
    }

    CapturedLogger log;
    // The number of writes that belong to the INIT exchange: 1 after the constructor has sent
    // INIT, 0 when the test sends it itself.
    std::size_t base = 0;
    std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
    std::shared_ptr<DelegatePool> pool;
    std::shared_ptr<RecordingChannel> channel = RecordingChannel::make();
};

// Builds an expected status. The language tag is "EN" both for the handler's own texts and for
// those the delegate throws, so one helper serves for both.
M::Status status(std::uint32_t id, SFTPStatusCode code, std::string message)
{
    return M::Status(id, code, std::move(message), "EN");
}

TEST(SFTPServerInboundHandler, HandlesDirectoryPagingAndClosingReplies)
{
    Fixture f;
    // Must come before the OPEN in the first step, because the file takes its close code when it
    // is opened.
    f.files->closeCode = SFTPStatusCode::failure;
    SFTPFileListing first, second;
    first.path = {SFTPPathComponent("a", "a", {}), SFTPPathComponent("b", "b", {})};
    second.path = {SFTPPathComponent("c", "c", {})};
    // A batch without entries gives no reply of its own.
    f.files->listing = {first, SFTPFileListing{}, second, SFTPFileListing{}};

    struct Step {
        SFTPMessage request;
        SFTPMessage expected;
    };
    // The steps share one session, so their order counts. Handle numbers run from 0 over files and
    // directories together: the file gets 0, the directory 1. READDIR 4 skips the empty batch and
    // gives "c", READDIR 5 skips the last empty one and reaches the end, and READDIR 6 checks that
    // the end stays the end.
    const std::vector<Step> steps{
        {M::OpenFile{1, "/f", SFTPOpenFileFlags::read, {}}, M::Handle{1, bytes({0, 0, 0, 0})}},
        {M::OpenDir{2, "/"}, M::Handle{2, bytes({0, 0, 0, 1})}},
        {M::ReadDir{3, bytes({0, 0, 0, 1})}, M::Name{3, first.path}},
        {M::ReadDir{4, bytes({0, 0, 0, 1})}, M::Name{4, second.path}},
        {M::ReadDir{5, bytes({0, 0, 0, 1})}, status(5, SFTPStatusCode::eof, "")},
        {M::ReadDir{6, bytes({0, 0, 0, 1})}, status(6, SFTPStatusCode::eof, "")},
        {M::CloseFile{7, bytes({0, 0, 0, 1})}, status(7, SFTPStatusCode::ok, "closed")},
        // The directory is gone; an answer instead of silence.
        {M::ReadDir{8, bytes({0, 0, 0, 1})}, status(8, SFTPStatusCode::failure, "")},
        // A handle matches whole: one that only starts like an open handle is another, unknown one.
        // CLOSE of a handle that is not open is "no such file", as sftp-server answers it.
        {M::CloseFile{9, bytes({0, 0, 0, 0, 9})}, status(9, SFTPStatusCode::noSuchFile, "No such file")},
        {M::ReadFile{90, bytes({0, 0, 0, 0, 0}), 0, 10}, status(90, SFTPStatusCode::failure, "")},
        {M::CloseFile{10, bytes({0, 0, 0})}, status(10, SFTPStatusCode::noSuchFile, "No such file")},
        {M::Stat{11, "/missing"}, status(11, SFTPStatusCode::noSuchFile, "no such file")},
        // LSTAT asks for the link itself, not what it points at.
        {M::LStat{12, "/link"}, M::Attributes{12, SFTPFileAttributes(7, std::nullopt)}},
        {M::RealPath{13, "/x"}, M::Name{13, {SFTPPathComponent("/x", "/x", {})}}},
        {M::Readlink{14, "/x"}, status(14, SFTPStatusCode::failure, "")},
        // The delegate's reason reaches the client.
        {M::Readlink{140, "/gone"}, status(140, SFTPStatusCode::noSuchFile, "no such link")},
        {M::RmDir{15, "/d"}, status(15, SFTPStatusCode::failure, "")},
        {M::FileStat{16, bytes({0, 0, 0, 7})}, status(16, SFTPStatusCode::failure, "")},
        {M::FileSetStat{160, bytes({0, 0, 0, 0}), {}},
         status(160, SFTPStatusCode::permissionDenied, "read-only")},
        {M::CloseFile{161, bytes({0, 0, 0, 7})}, status(161, SFTPStatusCode::noSuchFile, "No such file")},
        // The code closeFile returned comes back.
        {M::CloseFile{17, bytes({0, 0, 0, 0})}, status(17, SFTPStatusCode::failure, "uploaded")},
    };
    // The reply count is compared after each step, so a request that gets no answer, or two, is
    // reported at its own step and does not shift the replies of those after it.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        f.send(steps[i].request, i + 1);
        ASSERT_EQ(f.replyCount(), i + 1);
        EXPECT_EQ(f.reply(i), steps[i].expected);
    }
    // Only the last step closes the file. The CLOSE requests 9, 10 and 161 name handles that are
    // not open and must not reach it, and closing the directory does not touch this counter.
    EXPECT_EQ(f.files->closes->load(), 1);
    EXPECT_TRUE(f.log.sink->contains("bad SFTP directory handle"));
    EXPECT_TRUE(f.log.sink->contains("bad SFTP file handle"));
    EXPECT_EQ(f.files->statPaths, (std::vector<std::string>{"/missing"}));
    EXPECT_EQ(f.files->lstatPaths, (std::vector<std::string>{"/link"}));
    // Held to the end of the test, so f.reply() and f.replyCount() must not be called below: they
    // lock the same mutex. Declared after the fixture, the lock is released before the fixture's
    // destructor uses the channel.
    std::lock_guard lock(f.channel->mutex());
    EXPECT_TRUE(f.channel->closes().empty());
}

// The session begins with INIT, as with OpenSSH's sftp-server; every INIT, whatever its version, is
// answered with version 3 and the session goes on, as sftp-server does.
TEST(SFTPServerInboundHandler, TheSessionBeginsWithInitAndEveryInitIsAnsweredWithVersionThree)
{
    struct Case {
        const char* name;
        std::vector<SFTPMessage> requests;
        std::vector<SFTPMessage> replies;
        bool closed;
    };
    const auto attributes = SFTPMessage(M::Attributes{1, SFTPFileAttributes(0, std::nullopt)});
    const std::vector<Case> cases{
        {"version 3",
         {M::Initialize{SFTPProtocolVersion(3)}, M::Stat{1, "/f"}},
         {version3(), attributes},
         false},
        {"version 6 gets 3", {M::Initialize{SFTPProtocolVersion(6)}}, {version3()}, false},
        {"version 2 gets 3",
         {M::Initialize{SFTPProtocolVersion(2)}, M::Stat{1, "/f"}},
         {version3(), attributes},
         false},
        {"a request before INIT", {M::Stat{1, "/f"}, M::Initialize{SFTPProtocolVersion(3)}}, {}, true},
        {"a second INIT",
         {M::Initialize{SFTPProtocolVersion(3)}, M::Initialize{SFTPProtocolVersion(3)}, M::Stat{1, "/f"}},
         {version3(), version3(), attributes},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the constructor's INIT the base stays 0, so the version replies are counted and
        // compared like the others.
        Fixture f({}, testPool(), false);
        // All requests arrive in one task on the loop. In the case with a request before INIT, the
        // INIT that follows directly must not bring the session back to life.
        f.channel->onLoop([&] {
            for (const auto& request : c.requests)
                f.channel->pipeline().fireChannelRead(request);
        });
        // This case expects no replies, and waiting for 0 replies succeeds at once, so the close
        // has to be waited for by itself.
        if (c.closed) {
            ASSERT_TRUE(f.channel->waitFor([&] { return !f.channel->closes().empty(); }));
        }
        ASSERT_TRUE(f.waitForReplies(c.replies.size()));
        EXPECT_TRUE(f.pool->waitUntilIdle(std::chrono::seconds(10)));
        // An empty task that runs behind what is already queued on the loop. With the pool idle
        // and the loop caught up, a surplus reply has had its chance to be written before the
        // exact count below.
        f.channel->onLoop([] {});
        ASSERT_EQ(f.replyCount(), c.replies.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_EQ(f.reply(i), c.replies[i]);
        // Nothing the client asked before INIT reached the delegate.
        if (c.closed) {
            EXPECT_TRUE(f.files->statPaths.empty());
        }
        std::lock_guard lock(f.channel->mutex());
        EXPECT_EQ(!f.channel->closes().empty(), c.closed);
    }
}

// A path with a NUL byte would name, for the file system, only what comes before it.
TEST(SFTPServerInboundHandler, APathHoldingANulIsRefusedWithoutAskingTheDelegate)
{
    Fixture f;
    // The length is given because a string built from the literal alone would end at the NUL: 4
    // bytes of "/nul", the NUL, and 8 of "tail.txt" make 13.
    const std::string nul("/nul\0tail.txt", 13);
    // The requests with two paths carry the NUL in the second one, so checking only the first path
    // would not be enough to pass.
    const std::vector<SFTPMessage> requests{
        M::OpenFile{1, nul, SFTPOpenFileFlags::write, {}},
        M::Stat{2, nul},
        M::LStat{3, nul},
        M::MkDir{4, nul, {}},
        M::RmDir{5, nul},
        M::OpenDir{6, nul},
        M::Remove{7, nul},
        M::SetStat{8, nul, {}},
        M::Readlink{9, nul},
        M::RealPath{10, nul},
        M::Symlink{11, "/a", nul},
        M::Rename{12, "/a", nul, 0},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].debugDescription());
        f.send(requests[i], i + 1);
        EXPECT_EQ(f.reply(i), SFTPMessage(status(static_cast<std::uint32_t>(i + 1),
                                                 SFTPStatusCode::badMessage, "path holds a NUL byte")));
    }
    // Looked at before the STAT below, which is allowed through and adds its own entry to
    // statPaths.
    EXPECT_EQ(f.files->opens.load(), 0);
    EXPECT_TRUE(f.files->statPaths.empty());
    // The session goes on.
    f.send(M::Stat{13, "/f"}, requests.size() + 1);
    EXPECT_EQ(f.reply(requests.size()), SFTPMessage(M::Attributes{13, SFTPFileAttributes(0, std::nullopt)}));
}

TEST(SFTPServerInboundHandler, ReadsWritesAndClosesKeepTheirOrder)
{
    // The five requests are queued in one loop task, with no waiting in between. Handed to the
    // pool without a fixed order, the READ could run before the WRITE and find an empty file, or
    // the CLOSE could overtake both.
    Fixture f;
    f.send(M::OpenFile{1, "/f", SFTPOpenFileFlags::write, {}}, 1);
    // Sent back to back: the chain answers them in this order, each after the one before.
    f.channel->onLoop([&] {
        auto& p = f.channel->pipeline();
        p.fireChannelRead(
            SFTPMessage(M::WriteFile{2, bytes({0, 0, 0, 0}), 0, rendossh::ByteBuffer::fromString("hello")}));
        p.fireChannelRead(SFTPMessage(M::ReadFile{3, bytes({0, 0, 0, 0}), 0, 100}));
        p.fireChannelRead(SFTPMessage(M::ReadFile{4, bytes({0, 0, 0, 0}), 5, 100}));
        p.fireChannelRead(SFTPMessage(M::CloseFile{5, bytes({0, 0, 0, 0})}));
        p.fireChannelRead(SFTPMessage(M::ReadFile{6, bytes({0, 0, 0, 0}), 0, 100}));
    });
    // Six replies: the handle from the OPEN at index 0, then one for each of the five requests, so
    // request id n is found at reply(n - 1).
    ASSERT_TRUE(f.waitForReplies(6));
    EXPECT_EQ(f.reply(1), SFTPMessage(status(2, SFTPStatusCode::ok, "")));
    EXPECT_EQ(f.reply(2), SFTPMessage(M::FileData{3, rendossh::ByteBuffer::fromString("hello")}));
    // The end of a file carries the text "EOF", while the end of a directory has an empty text;
    // the CLOSE of a file says "uploaded" and that of a directory "closed". The comparisons are
    // exact, so changing a text breaks them.
    EXPECT_EQ(f.reply(3), SFTPMessage(status(4, SFTPStatusCode::eof, "EOF")));
    EXPECT_EQ(f.reply(4), SFTPMessage(status(5, SFTPStatusCode::ok, "uploaded")));
    // The READ after the CLOSE finds no handle: an answer, and the session goes on.
    EXPECT_EQ(f.reply(5), SFTPMessage(status(6, SFTPStatusCode::failure, "")));
    EXPECT_EQ(*f.files->content, "hello");
    std::lock_guard lock(f.channel->mutex());
    EXPECT_TRUE(f.channel->closes().empty());
}

TEST(SFTPServerInboundHandler, ARequestFromTheServersOwnSideEndsTheChannel)
{
    Fixture f;
    // STATUS is a message that a server sends, so the handler must not take it as a request. The
    // wait for one reply ends through the close instead, since no reply comes.
    f.send(status(1, SFTPStatusCode::ok, ""), 1);
    ASSERT_TRUE(f.channel->waitFor([&] { return !f.channel->closes().empty(); }));
    EXPECT_TRUE(f.failedAndClosed());
    EXPECT_EQ(f.replyCount(), 0u);
}

TEST(SFTPServerInboundHandler, OrdinaryFailuresAreAnsweredAndTheSessionGoesOn)
{
    // Names the one switch of FileFaults that a case turns on. With `none` the failure lies in the
    // request itself: an unknown handle, or a path the delegate refuses.
    enum Fault { none, read, write, close, fstat };
    struct Case {
        const char* name;
        Fault fault;
        SFTPMessage request;
        SFTPMessage expected;
    };
    // The handle that the OPEN at the start of each case receives, being the first of its fixture.
    const auto handle = bytes({0, 0, 0, 0});
    const std::vector<Case> cases{
        {"READ of a handle never issued", none, M::ReadFile{2, bytes({0, 0, 0, 9}), 0, 10},
         status(2, SFTPStatusCode::failure, "")},
        {"WRITE of a handle never issued", none,
         M::WriteFile{2, bytes({0, 0, 0, 9}), 0, rendossh::ByteBuffer::fromString("x")},
         status(2, SFTPStatusCode::failure, "")},
        {"READ that fails", read, M::ReadFile{2, handle, 0, 10}, status(2, SFTPStatusCode::failure, "")},
        // The delegate's own status reaches the client.
        {"WRITE that fails", write, M::WriteFile{2, handle, 0, rendossh::ByteBuffer::fromString("x")},
         status(2, SFTPStatusCode::permissionDenied, "read-only")},
        {"CLOSE that fails", close, M::CloseFile{2, handle}, status(2, SFTPStatusCode::failure, "")},
        {"MKDIR that fails", none, M::MkDir{2, "/fail", {}}, status(2, SFTPStatusCode::failure, "")},
        {"RMDIR that fails", none, M::RmDir{2, "/busy"},
         status(2, SFTPStatusCode::permissionDenied, "in use")},
        {"FSTAT that fails", fstat, M::FileStat{2, handle},
         status(2, SFTPStatusCode::permissionDenied, "not yours")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so that a fault, a handle number or a reply from one case
        // cannot leak into the next.
        Fixture f;
        f.files->faults->readFails = c.fault == read;
        f.files->faults->writeFails = c.fault == write;
        f.files->faults->closeFails = c.fault == close;
        f.files->faults->statFails = c.fault == fstat;
        f.send(M::OpenFile{1, "/f", SFTPOpenFileFlags::read, {}}, 1);
        f.send(c.request, 2);
        // Proves that the session still works after the failure. A STAT by path does not go
        // through the open file, so statFails leaves it alone, and its size of 0 shows that the
        // failed WRITE stored nothing.
        f.send(M::Stat{3, "/f"}, 3);
        ASSERT_EQ(f.replyCount(), 3u);
        EXPECT_EQ(f.reply(1), c.expected);
        EXPECT_EQ(f.reply(2), SFTPMessage(M::Attributes{3, SFTPFileAttributes(0, std::nullopt)}));
        std::lock_guard lock(f.channel->mutex());
        EXPECT_TRUE(f.channel->events().empty());
        EXPECT_TRUE(f.channel->closes().empty());
    }
}

// The requests OpenSSH's sftp sends for "ln -s", "rename" and "df", as the delegate receives them:
// the link's target first; a plain RENAME never with the overwrite flag, posix-rename always with
// it; statvfs answered with the extension's eleven numbers.
TEST(SFTPServerInboundHandler, LinksRenamesAndFileSystemStatisticsReachTheDelegateAsOpenSSHMeansThem)
{
    // Builds the body of an extended request as SSH strings, each a four-byte length followed by
    // its bytes: "/e" becomes 0, 0, 0, 2, '/', 'e'. The length also lets a path with a NUL through
    // to the handler's own check.
    const auto strings = [](std::vector<std::string> texts) {
        rendossh::ByteBuffer b;
        for (const auto& t : texts)
            writeSSHString(b, t);
        return b;
    };
    Fixture f;
    rendossh::ByteBuffer statistics;
    // The type of v sets the width on the wire: each number is written as eight bytes, 88 in all.
    // With auto it would be an int and the expected reply too short.
    for (std::uint64_t v : {4096, 4096, 100, 50, 40, 1000, 500, 400, 0x1234, 2, 255})
        statistics.writeInteger(v);
    struct Step {
        SFTPMessage request;
        SFTPMessage expected;
    };
    const std::vector<Step> steps{
        {M::Symlink{1, "a.txt", "/sl"}, status(1, SFTPStatusCode::ok, "")},
        {M::Rename{2, "/a", "/b", 0}, status(2, SFTPStatusCode::ok, "")},
        // A flags word that asks for overwriting does not make a version 3 RENAME replace its target.
        {M::Rename{3, "/c", "/d", SFTPRenameFlags::overwrite | SFTPRenameFlags::atomic},
         status(3, SFTPStatusCode::ok, "")},
        {M::Extended{4, "posix-rename@openssh.com", strings({"/e", "/f"})},
         status(4, SFTPStatusCode::ok, "")},
        {M::Extended{5, "statvfs@openssh.com", strings({"/home"})}, M::ExtendedReply{5, statistics}},
        {M::Extended{6, "posix-rename@openssh.com", strings({"/only-one"})},
         status(6, SFTPStatusCode::badMessage, "malformed request")},
        {M::Extended{7, "posix-rename@openssh.com", strings({"/g", std::string("/h\0x", 4)})},
         status(7, SFTPStatusCode::badMessage, "path holds a NUL byte")},
        {M::Extended{8, "hardlink@openssh.com", strings({"/a", "/b"})},
         status(8, SFTPStatusCode::unsupportedOperation, "unsupported request")},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].request.debugDescription());
        f.send(steps[i].request, i + 1);
        ASSERT_EQ(f.replyCount(), i + 1);
        EXPECT_EQ(f.reply(i), steps[i].expected);
    }
    using Call = std::tuple<std::string, std::string, std::uint32_t>;
    // Compared after all steps, so these lists also show what did not get through: the rename with
    // one path, the one with a NUL and the unsupported hardlink leave no entry.
    EXPECT_EQ(f.files->symlinks, (std::vector<Call>{{"a.txt", "/sl", 0}}));
    // Where the flags come from: a plain RENAME loses the overwrite bit and keeps the rest, so
    // overwrite with atomic arrives as atomic alone, while posix-rename carries no flags in its
    // request and arrives with overwrite.
    EXPECT_EQ(f.files->renames, (std::vector<Call>{{"/a", "/b", 0},
                                                   {"/c", "/d", SFTPRenameFlags::atomic},
                                                   {"/e", "/f", SFTPRenameFlags::overwrite}}));
    EXPECT_EQ(f.files->statvfsPaths, (std::vector<std::string>{"/home"}));
}

// A client that sends requests and does not take the replies (its window stays closed) stops
// being read once the output limit is held, and is read again once half of it has gone.
TEST(SFTPServerInboundHandler, RepliesTheClientDoesNotTakeStopTheReadingOfRequests)
{
    SSHServerSettings settings;
    settings.channelOutputLimit = 64 * 20;
    Fixture f(settings);
    // Held writes are recorded but not completed, so the handler still counts their bytes as
    // waiting while send() can already see the replies.
    f.channel->holdWrites(true);
    for (std::uint32_t id = 1; id <= 40; ++id)
        f.send(M::Stat{id, "/f"}, id);
    {
        std::lock_guard lock(f.channel->mutex());
        // The requests are fired into the pipeline by hand, so they are still answered after the
        // stop. Forty of them must give a single `false`: the stop is not repeated for each reply
        // beyond the limit.
        EXPECT_EQ(f.channel->autoReads(), std::vector<bool>{false});
    }
    // holdWrites completes the held promises on the thread that calls it, so it is run on the
    // loop, where the handler does its work.
    f.channel->onLoop([&] { f.channel->holdWrites(false); });
    ASSERT_TRUE(f.channel->waitFor([&] { return f.channel->autoReads().size() == 2; }));
    std::lock_guard lock(f.channel->mutex());
    EXPECT_EQ(f.channel->autoReads(), (std::vector<bool>{false, true}));
    // Besides switching auto-read back on, the handler must ask for a read, or a channel that had
    // gone quiet might not start again.
    EXPECT_GE(f.channel->reads(), 1);
}

TEST(SFTPServerInboundHandler, ASecondCloseOfAHandleDoesNotCloseTheFileAgain)
{
    Fixture f;
    f.send(M::OpenFile{1, "/f", SFTPOpenFileFlags::write, {}}, 1);
    // Back to back behind a write: both arrive while the first is still waiting for its turn.
    f.channel->onLoop([&] {
        auto& p = f.channel->pipeline();
        p.fireChannelRead(
            SFTPMessage(M::WriteFile{9, bytes({0, 0, 0, 0}), 0, rendossh::ByteBuffer::fromString("data")}));
        p.fireChannelRead(SFTPMessage(M::CloseFile{2, bytes({0, 0, 0, 0})}));
        p.fireChannelRead(SFTPMessage(M::CloseFile{3, bytes({0, 0, 0, 0})}));
    });
    ASSERT_TRUE(f.waitForReplies(4));
    // Waits for the pool so that a second closeFile still under way would be counted, rather than
    // missed by looking too early.
    EXPECT_TRUE(f.pool->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(f.files->closes->load(), 1);
    // Index 0 is the handle from the OPEN. The other three are searched, not compared by position,
    // so the test does not fix the order in which the two CLOSE replies arrive.
    std::vector<SFTPMessage> replies{f.reply(1), f.reply(2), f.reply(3)};
    EXPECT_NE(
        std::find(replies.begin(), replies.end(), SFTPMessage(status(2, SFTPStatusCode::ok, "uploaded"))),
        replies.end());
    // The second finds no open handle: "no such file", as sftp-server answers it.
    EXPECT_NE(std::find(replies.begin(), replies.end(),
                        SFTPMessage(status(3, SFTPStatusCode::noSuchFile, "No such file"))),
              replies.end());
}

TEST(SFTPServerInboundHandler, FilesLeftOpenAreClosedWhenTheChannelEndsAfterTheirWrites)
{
    Fixture f;
    f.send(M::OpenFile{1, "/f", SFTPOpenFileFlags::write, {}}, 1);
    f.send(M::OpenDir{2, "/"}, 2);
    // The client sends its last writes and goes away without closing anything.
    f.channel->onLoop([&] {
        // Writes, the end of the channel and the removal of the handler happen in one loop task,
        // so the handler is out of the pipeline before a later loop task can run. The queued
        // writes must still be carried out, and the close must come after them.
        auto& p = f.channel->pipeline();
        p.fireChannelRead(
            SFTPMessage(M::WriteFile{3, bytes({0, 0, 0, 0}), 0, rendossh::ByteBuffer::fromString("last ")}));
        p.fireChannelRead(
            SFTPMessage(M::WriteFile{4, bytes({0, 0, 0, 0}), 5, rendossh::ByteBuffer::fromString("words")}));
        f.channel->goInactive();
        p.removeAllHandlers();
    });
    // There are no replies to wait for once the channel has gone, so the close counter is watched
    // instead. It is checked again when the pool is idle, to catch a second close.
    EXPECT_TRUE(eventually([&] { return f.files->closes->load() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(f.pool->waitUntilIdle(std::chrono::seconds(10)));
    // "last " fills bytes 0 to 4 and "words" 5 to 9, so the full text shows that both writes took
    // place.
    EXPECT_EQ(*f.files->content, "last words");
    EXPECT_EQ(f.files->closes->load(), 1);
}

TEST(SFTPServerInboundHandler, OpenHandlesAndReadLengthsAreBounded)
{
    SSHServerSettings settings;
    settings.maxOpenSFTPHandles = 2;
    settings.maxSFTPReadLength = 1000;
    Fixture f(settings);
    *f.files->content = std::string(5000, 'x');
    f.send(M::OpenFile{1, "/a", SFTPOpenFileFlags::read, {}}, 1);
    f.send(M::OpenDir{2, "/"}, 2);
    // A third handle is refused without asking the delegate.
    f.send(M::OpenFile{3, "/b", SFTPOpenFileFlags::read, {}}, 3);
    f.send(M::OpenDir{4, "/"}, 4);
    EXPECT_EQ(f.reply(2), SFTPMessage(status(3, SFTPStatusCode::failure, "too many open handles")));
    EXPECT_EQ(f.reply(3), SFTPMessage(status(4, SFTPStatusCode::failure, "too many open handles")));
    // Only the first OPEN reached the delegate; the refusal of "/b" came from the handler's own
    // count, which covers files and directories together.
    EXPECT_EQ(f.files->opens.load(), 1);
    // A closed handle makes room again.
    f.send(M::CloseFile{5, bytes({0, 0, 0, 1})}, 5);
    f.send(M::OpenFile{6, "/b", SFTPOpenFileFlags::read, {}}, 6);
    // The new handle is number 2: the closed number 1 is not given out again, and the two refused
    // requests used up no number.
    EXPECT_EQ(f.reply(5), SFTPMessage(M::Handle{6, bytes({0, 0, 0, 2})}));
    // A READ asking for 4 GiB asks the delegate for no more than the bound.
    f.send(M::ReadFile{7, bytes({0, 0, 0, 0}), 0, 0xFFFFFFFF}, 7);
    EXPECT_EQ(f.reply(6),
              SFTPMessage(M::FileData{7, rendossh::ByteBuffer::fromString(std::string(1000, 'x'))}));
    // Checked at the delegate as well as in the reply, since cutting down a larger read afterwards
    // would give the same 1,000 bytes to the client.
    EXPECT_EQ(f.files->faults->largestRead.load(), 1000u);
}

TEST(SFTPServerInboundHandler, ALargeListingIsSplitSoNoReplyPassesTheSFTPPacketLimit)
{
    Fixture f;
    SFTPFileListing batch;
    // The names come to 610,890 bytes and the long names to 703,890, together more than five times
    // 256 KiB, so this one batch cannot go out in one reply.
    for (int i = 0; i < 3000; ++i) {
        const auto name = std::to_string(i) + std::string(200, 'n');
        batch.path.emplace_back(name, "-rw-r--r-- 1 u g 0 Jan 1 00:00 " + name,
                                SFTPFileAttributes(0, std::nullopt));
    }
    f.files->listing = {batch};
    f.send(M::OpenDir{1, "/"}, 1);
    std::vector<SFTPPathComponent> listed;
    std::size_t replies = 1;
    // The upper bound on the id only keeps the loop from running on if eof does not come; normally
    // the break below ends it. `replies` starts at 1 for the handle, so the newest answer is at
    // replies - 1.
    for (std::uint32_t id = 2; id < 100; ++id) {
        f.send(M::ReadDir{id, bytes({0, 0, 0, 0})}, ++replies);
        const auto reply = f.reply(replies - 1);
        rendossh::ByteBuffer encoded;
        SFTPMessageSerializer().encode(reply, encoded);
        // The length field does not count itself; OpenSSH's sftp takes at most 256 KiB.
        EXPECT_LE(encoded.readableBytes() - 4, 256u * 1024u);
        if (auto* name = std::get_if<M::Name>(&reply.payload)) {
            EXPECT_EQ(name->requestId, id);
            listed.insert(listed.end(), name->components.begin(), name->components.end());
            continue;
        }
        EXPECT_EQ(reply, SFTPMessage(status(id, SFTPStatusCode::eof, "")));
        break;
    }
    EXPECT_GT(replies, 4u) << "the listing took more than one reply";
    // Splitting must lose, repeat or reorder nothing: the parts put together equal the batch entry
    // for entry.
    EXPECT_EQ(listed, batch.path);
}

// The end of the client's input ends the session as sftp-server's ends through sshd: exit status 0
// (which "sftp -v" reports), then the close.
TEST(SFTPServerInboundHandler, TheEndOfTheClientsInputEndsTheSessionWithExitStatusZero)
{
    Fixture f;
    f.channel->onLoop(
        [&] { f.channel->pipeline().fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed()); });
    ASSERT_TRUE(f.channel->waitFor([&] { return !f.channel->closes().empty(); }));
    std::lock_guard lock(f.channel->mutex());
    ASSERT_EQ(f.channel->events().size(), 1u);
    // The pointer form of any_cast gives null for another type, so a failure event in this place
    // is reported by the check below. The pointer leads into the channel's records and is good
    // while the lock above is held.
    const auto* exit = std::any_cast<rendossh::SSHChannelRequestEvent::ExitStatus>(&f.channel->events()[0]);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->exitStatus, 0u);
    EXPECT_EQ(f.channel->closes(), std::vector<runtime::CloseMode>{runtime::CloseMode::all});
}

// A folder is read a batch per READDIR, as sftp-server reads it: 64 handles open on a folder of
// 100,000 names, each read once, have made the delegate read 64 batches, not 64 folders. One of
// them read to its end gives every name once, in order, then eof for good.
TEST(SFTPServerInboundHandler, AnOpenFolderIsReadABatchPerReadDir)
{
    SSHServerSettings settings;
    settings.maxOpenSFTPHandles = 64;
    Fixture f(settings);
    // Has to be set before the OPENDIRs, since each directory handle takes the number when it is
    // made.
    f.files->generatedNames = 100000;
    std::size_t replies = 0;
    // Each OPENDIR waits for its reply, so the handles are numbered 0 to 63 in step with the loop,
    // and handleString(handle) below names the right one.
    for (std::uint32_t handle = 0; handle < 64; ++handle)
        f.send(M::OpenDir{handle, "/big"}, ++replies);
    for (std::uint32_t handle = 0; handle < 64; ++handle) {
        f.send(M::ReadDir{1000 + handle, SFTPServerInboundHandler::handleString(handle)}, ++replies);
        const auto reply = f.reply(replies - 1);
        // Points into the local copy of the reply, which must stay alive as long as `name` is
        // used.
        const auto* name = std::get_if<M::Name>(&reply.payload);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->components.size(), 100u);
        EXPECT_EQ(name->components.front().filename, "0");
    }
    // 6,400 names made in all. Reading whole folders at OPENDIR, or ahead at READDIR, would raise
    // this number.
    EXPECT_EQ(f.files->namesMade->load(), 64u * 100u);

    std::size_t listed = 0;
    // Handle 7 has already given "0" to "99" above, so the first name here is "100" and listed
    // starts its count from there. 999 batches with ids 2000 to 2998 bring the remaining 99,900
    // names, and id 2999 gets eof.
    for (std::uint32_t id = 2000;; ++id) {
        f.send(M::ReadDir{id, SFTPServerInboundHandler::handleString(7)}, ++replies);
        const auto reply = f.reply(replies - 1);
        const auto* name = std::get_if<M::Name>(&reply.payload);
        if (!name) {
            EXPECT_EQ(reply, SFTPMessage(status(id, SFTPStatusCode::eof, "")));
            break;
        }
        for (const auto& entry : name->components)
            ASSERT_EQ(entry.filename, std::to_string(100 + listed++));
    }
    EXPECT_EQ(listed, 100000u - 100u);
    f.send(M::ReadDir{9999, SFTPServerInboundHandler::handleString(7)}, ++replies);
    EXPECT_EQ(f.reply(replies - 1), SFTPMessage(status(9999, SFTPStatusCode::eof, "")));
}

TEST(SFTPServerInboundHandler, AFullDelegatePoolIsAnsweredWithAFailure)
{
    // One thread and no waiting place: while a STAT blocks, the next one is refused at once.
    Fixture f({}, std::make_shared<DelegatePool>(1, 0));
    // Fired directly rather than through send(), which would wait for a reply that cannot come
    // while the delegate is blocked.
    f.channel->onLoop([&] { f.channel->pipeline().fireChannelRead(SFTPMessage(M::Stat{1, "/slow"})); });
    {
        // The second STAT may be sent only when the single thread is known to be inside the first;
        // sent earlier, it might not meet a full pool.
        std::unique_lock lock(f.files->slowMutex);
        ASSERT_TRUE(f.files->slowChanged.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return f.files->slowWaiting == 1; }));
    }
    f.send(M::Stat{2, "/f"}, 1);
    // The first reply belongs to the second request: the refusal does not wait for the blocked
    // STAT, so replies to path requests can come out of order and are matched by id.
    EXPECT_EQ(f.reply(0), SFTPMessage(status(2, SFTPStatusCode::failure, "")));
    {
        std::lock_guard lock(f.files->slowMutex);
        f.files->slowReleased = true;
    }
    f.files->slowChanged.notify_all();
    ASSERT_TRUE(f.waitForReplies(2));
    // The blocked STAT was delayed, not lost: after the release it gets its ordinary answer, as
    // the second reply.
    EXPECT_EQ(f.reply(1), SFTPMessage(M::Attributes{1, SFTPFileAttributes(0, std::nullopt)}));
    EXPECT_EQ(f.pool->peakThreadCount(), 1u);
}

} // namespace
