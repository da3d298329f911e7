// The SFTP request handler on a recording channel with an in-memory file system: handle numbers,
// replies and their texts, directory paging, the strict order of reads, writes and closes, and what
// failures and unknown handles lead to.
#include "Korvane/SFTP/Server/SFTPServerInboundHandler.h"
#include "RecordingChannel.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "ServerFixture.h"
#include "Support/SFTPChannelHarness.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using M = SFTPMessage;

namespace {

rendossh::ByteBuffer bytes(std::vector<std::uint8_t> b)
{
    return rendossh::ByteBuffer(b);
}

class MemoryFile final : public SFTPFileHandle {
public:
    MemoryFile(std::shared_ptr<std::string> content, SFTPStatusCode closeCode,
               std::shared_ptr<std::atomic<int>> closes)
        : content_(std::move(content)), closeCode_(closeCode), closes_(std::move(closes))
    {}
    std::vector<std::uint8_t> readFile(std::uint64_t offset, std::uint32_t length) override
    {
        if (offset >= content_->size())
            return {};
        const auto part = content_->substr(offset, length);
        return {part.begin(), part.end()};
    }
    SFTPStatusCode writeFile(std::vector<std::uint8_t> data, std::uint64_t offset) override
    {
        if (content_->size() < offset + data.size())
            content_->resize(offset + data.size());
        std::copy(data.begin(), data.end(), content_->begin() + static_cast<long>(offset));
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode closeFile() override
    {
        ++*closes_;
        return closeCode_;
    }
    SFTPFileAttributes fileStat() override { return SFTPFileAttributes(content_->size(), std::nullopt); }
    void fileSetStat(SFTPFileAttributes) override { throw std::runtime_error("read-only"); }

private:
    std::shared_ptr<std::string> content_;
    SFTPStatusCode closeCode_;
    std::shared_ptr<std::atomic<int>> closes_;
};

class MemoryFiles final : public SFTPDelegate {
public:
    std::shared_ptr<std::string> content = std::make_shared<std::string>();
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
    SFTPStatusCode closeCode = SFTPStatusCode::ok;
    std::vector<SFTPFileListing> listing;
    std::vector<std::string> statPaths;
    std::mutex mutex;

    SFTPFileAttributes stat(const std::string& path, const SSHContext&) override
    {
        {
            std::lock_guard lock(mutex);
            statPaths.push_back(path);
        }
        if (path == "/missing")
            throw SFTPMessage::Status(0, SFTPStatusCode::noSuchFile, "no such file", "EN");
        return SFTPFileAttributes(content->size(), std::nullopt);
    }
    std::shared_ptr<SFTPFileHandle> openFile(const std::string&, const SFTPFileAttributes&, SFTPOpenFileFlags,
                                             const SSHContext&) override
    {
        return std::make_shared<MemoryFile>(content, closeCode, closes);
    }
    SFTPStatusCode removeFile(const std::string&, const SSHContext&) override { return SFTPStatusCode::ok; }
    SFTPStatusCode createDir(const std::string& path, const SFTPFileAttributes&, const SSHContext&) override
    {
        if (path == "/fail")
            throw std::runtime_error("disk full");
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode removeDir(const std::string&, const SSHContext&) override
    {
        return SFTPStatusCode::failure;
    }
    std::vector<SFTPPathComponent> realPath(const std::string& path, const SSHContext&) override
    {
        return {SFTPPathComponent(path, path, {})};
    }
    class Directory final : public SFTPDirectoryHandle {
    public:
        explicit Directory(std::vector<SFTPFileListing> l) : listing_(std::move(l)) {}
        std::vector<SFTPFileListing> listing(const SSHContext&) override { return listing_; }

    private:
        std::vector<SFTPFileListing> listing_;
    };
    std::shared_ptr<SFTPDirectoryHandle> openDir(const std::string&, const SSHContext&) override
    {
        return std::make_shared<Directory>(listing);
    }
    SFTPStatusCode setStat(const SFTPFileAttributes&, const std::string&, const SSHContext&) override
    {
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode symlink(const std::string&, const std::string&, const SSHContext&) override
    {
        return SFTPStatusCode::ok;
    }
    std::vector<SFTPPathComponent> readlink(const std::string&, const SSHContext&) override
    {
        throw std::runtime_error("not a link");
    }
    SFTPStatusCode rename(const std::string&, const std::string&, std::uint32_t, const SSHContext&) override
    {
        return SFTPStatusCode::ok;
    }
};

struct Fixture {
    Fixture()
    {
        channel->onLoop([this] {
            channel->pipeline().addHandler(std::make_shared<SFTPServerInboundHandler>(
                log.logger, files, channel->eventLoop(), std::string("tester"), testPool()));
        });
    }
    ~Fixture()
    {
        channel->onLoop([this] { channel->pipeline().removeAllHandlers(); });
    }
    // Sends one request and waits until the number of replies (writes) reaches `replies`, or the
    // channel has been closed.
    void send(SFTPMessage message, std::size_t replies)
    {
        channel->onLoop([this, message] { channel->pipeline().fireChannelRead(message); });
        EXPECT_TRUE(channel->waitFor(
            [&] { return channel->writes().size() >= replies || !channel->closes().empty(); }));
    }
    SFTPMessage reply(std::size_t i)
    {
        std::lock_guard lock(channel->mutex());
        return std::any_cast<SFTPMessage>(channel->writes().at(i));
    }
    std::size_t replyCount()
    {
        std::lock_guard lock(channel->mutex());
        return channel->writes().size();
    }
    bool failedAndClosed()
    {
        std::lock_guard lock(channel->mutex());
        return channel->events().size() == 1 &&
               std::any_cast<rendossh::ChannelFailureEvent>(&channel->events()[0]) != nullptr &&
               channel->closes() == std::vector<runtime::CloseMode>{runtime::CloseMode::all};
    }

    CapturedLogger log;
    std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
    std::shared_ptr<RecordingChannel> channel = RecordingChannel::make();
};

M::Status status(std::uint32_t id, SFTPStatusCode code, std::string message)
{
    return M::Status(id, code, std::move(message), "EN");
}

TEST(SFTPServerInboundHandler, HandlesDirectoryPagingAndClosingReplies)
{
    Fixture f;
    f.files->closeCode = SFTPStatusCode::failure;
    SFTPFileListing first, second;
    first.path = {SFTPPathComponent("a", "a", {}), SFTPPathComponent("b", "b", {})};
    second.path = {SFTPPathComponent("c", "c", {})};
    f.files->listing = {first, second};

    struct Step {
        SFTPMessage request;
        SFTPMessage expected;
    };
    const std::vector<Step> steps{
        {M::Initialize{SFTPProtocolVersion(6)}, M::Version{SFTPProtocolVersion::v3, {}}},
        {M::OpenFile{1, "/f", SFTPOpenFileFlags::read, {}}, M::Handle{1, bytes({0, 0, 0, 0})}},
        {M::OpenDir{2, "/"}, M::Handle{2, bytes({0, 0, 0, 1})}},
        {M::ReadDir{3, bytes({0, 0, 0, 1})}, M::Name{3, first.path}},
        {M::ReadDir{4, bytes({0, 0, 0, 1})}, M::Name{4, second.path}},
        {M::ReadDir{5, bytes({0, 0, 0, 1})}, status(5, SFTPStatusCode::eof, "")},
        {M::ReadDir{6, bytes({0, 0, 0, 1})}, status(6, SFTPStatusCode::eof, "")},
        {M::CloseFile{7, bytes({0, 0, 0, 1})}, status(7, SFTPStatusCode::ok, "closed")},
        // The directory is gone; an answer instead of silence.
        {M::ReadDir{8, bytes({0, 0, 0, 1})}, status(8, SFTPStatusCode::failure, "")},
        // A five-byte handle is read by its first four; the code closeFile returned comes back.
        {M::CloseFile{9, bytes({0, 0, 0, 0, 9})}, status(9, SFTPStatusCode::failure, "uploaded")},
        {M::CloseFile{10, bytes({0, 0, 0})}, status(10, SFTPStatusCode::failure, "")},
        {M::Stat{11, "/missing"}, status(11, SFTPStatusCode::noSuchFile, "no such file")},
        {M::LStat{12, "/link"}, M::Attributes{12, SFTPFileAttributes(0, std::nullopt)}},
        {M::RealPath{13, "/x"}, M::Name{13, {SFTPPathComponent("/x", "/x", {})}}},
        {M::Readlink{14, "/x"}, status(14, SFTPStatusCode::failure, "")},
        {M::RmDir{15, "/d"}, status(15, SFTPStatusCode::failure, "")},
        {M::FileStat{16, bytes({0, 0, 0, 7})}, status(16, SFTPStatusCode::failure, "")},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        f.send(steps[i].request, i + 1);
        ASSERT_EQ(f.replyCount(), i + 1);
        EXPECT_EQ(f.reply(i), steps[i].expected);
    }
    EXPECT_EQ(f.files->closes->load(), 1);
    EXPECT_TRUE(f.log.sink->contains("bad SFTP directory handle"));
    EXPECT_TRUE(f.log.sink->contains("bad SFTP file handle"));
    // LSTAT asks stat with the link's own path.
    EXPECT_EQ(f.files->statPaths, (std::vector<std::string>{"/missing", "/link"}));
    std::lock_guard lock(f.channel->mutex());
    EXPECT_TRUE(f.channel->closes().empty());
}

TEST(SFTPServerInboundHandler, ReadsWritesAndClosesKeepTheirOrder)
{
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
    ASSERT_TRUE(f.channel->waitFor([&] { return !f.channel->closes().empty(); }));
    ASSERT_EQ(f.replyCount(), 5u);
    EXPECT_EQ(f.reply(1), SFTPMessage(status(2, SFTPStatusCode::ok, "")));
    EXPECT_EQ(f.reply(2), SFTPMessage(M::FileData{3, rendossh::ByteBuffer::fromString("hello")}));
    EXPECT_EQ(f.reply(3), SFTPMessage(status(4, SFTPStatusCode::eof, "EOF")));
    EXPECT_EQ(f.reply(4), SFTPMessage(status(5, SFTPStatusCode::ok, "uploaded")));
    // The READ after the CLOSE finds no handle: a channel failure and the close, no STATUS.
    EXPECT_TRUE(f.failedAndClosed());
    EXPECT_EQ(*f.files->content, "hello");
}

TEST(SFTPServerInboundHandler, RequestsThatEndTheChannel)
{
    const std::vector<std::pair<const char*, SFTPMessage>> cases{
        {"READ of a handle never issued", M::ReadFile{1, bytes({0, 0, 0, 9}), 0, 10}},
        {"WRITE of a handle never issued",
         M::WriteFile{1, bytes({0, 0, 0, 9}), 0, rendossh::ByteBuffer::fromString("x")}},
        {"a reply kind from the client", status(1, SFTPStatusCode::ok, "")},
        {"MKDIR that fails", M::MkDir{1, "/fail", {}}},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        Fixture f;
        f.send(request, 1);
        ASSERT_TRUE(f.channel->waitFor([&] { return !f.channel->closes().empty(); }));
        EXPECT_TRUE(f.failedAndClosed());
        EXPECT_EQ(f.replyCount(), 0u);
    }
}

} // namespace
