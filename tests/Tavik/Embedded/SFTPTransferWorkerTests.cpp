// A file download against a peer the test scripts message by message: which requests leave before
// any answer comes back, and that what a server may answer short or odd still arrives whole, or
// not at all with nothing left open.
#include "Common/TestSupport.h"
#include "Korvane/Support/SFTPChannelHarness.h"
#include "Runtime/EventLoop.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tt = tavik::test;
namespace fs = std::filesystem;
using korvane::SFTPFileAttributes;
using korvane::SFTPMessage;
using korvane::SFTPStatusCode;
using rendossh::ByteBuffer;
using tavik::SFTPTransferWorker;

namespace {

// Long enough for any machine, short enough that a request which never comes fails the case soon.
constexpr std::chrono::seconds arrival{20};

constexpr std::int64_t modified = 1'700'000'000;

SFTPFileAttributes fileAttributes(std::uint64_t size, std::uint32_t mode)
{
    const auto when = SFTPFileAttributes::Date(std::chrono::seconds(modified));
    SFTPFileAttributes attributes(size, SFTPFileAttributes::AccessModificationTime{when, when});
    attributes.permissions = mode;
    return attributes;
}

std::string contentOf(std::uint64_t size)
{
    std::string content(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        content[i] = static_cast<char>('a' + i % 23);
    return content;
}

ByteBuffer bytes(const std::string& text)
{
    return ByteBuffer::fromString(text);
}

class DownloadRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto pair = korvane::test::makeLoopbackPair(loop);
        channel = pair.channel;
        peer.emplace(pair.peerFd);
        auto opened = korvane::test::startClient(channel, log.logger);
        peer->handshake();
        auto started = korvane::test::settle(opened);
        ASSERT_TRUE(started.ok());
        client = started.value();
    }
    void TearDown() override
    {
        peer.reset();
        channel->close();
        EXPECT_TRUE(korvane::test::settle(channel->closeFuture()).ok());
    }

    // The next request, which must be a `Record` and come without the peer answering anything more.
    template <class Record> Record next()
    {
        const std::optional<SFTPMessage> message = peer->receive(arrival);
        if (!message || !message->is<Record>()) {
            ADD_FAILURE() << "expected " << SFTPMessage(Record{}).debugDescription() << ", got "
                          << (message ? message->debugDescription() : std::string("nothing"));
            return Record{};
        }
        return message->as<Record>();
    }
    void answerOk(std::uint32_t id) { peer->send(SFTPMessage::Status(id, SFTPStatusCode::ok, "", "")); }

    runtime::Future<void> download()
    {
        return std::make_shared<SFTPTransferWorker>(client, nullptr)->downloadFile("/srv/file", local);
    }
    static unsigned modeOf(const std::string& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    void expectArrived(const runtime::Future<void>& done, const std::string& content)
    {
        const auto result = korvane::test::settle(done);
        ASSERT_TRUE(result.ok()) << tavik::EmbeddedSSHTransport::describe(result.error()).toStdString();
        EXPECT_EQ(tt::readFile(local), content);
        EXPECT_EQ(modeOf(local), 0640u);
        struct stat info {};
        ::stat(local.c_str(), &info);
        EXPECT_EQ(info.st_mtim.tv_sec, modified);
    }

    runtime::EventLoop loop;
    korvane::test::CapturedLogger log;
    std::shared_ptr<runtime::SocketChannel> channel;
    std::optional<korvane::test::ScriptedSFTPPeer> peer;
    std::shared_ptr<korvane::SFTPClient> client;
    tt::TempDir dir;
    std::string local = dir.file("file");
};

// A file one READ brings costs two round trips: the STAT with the OPEN, then the READ with the CLOSE.
TEST_F(DownloadRequests, ASmallFileAsksForEverythingInTwoTurns)
{
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2048},
                                     std::uint64_t{SFTPTransferWorker::readServedWhole}}) {
        SCOPED_TRACE(size);
        fs::remove(local);
        const std::string content = contentOf(size);
        const auto done = download();
        const auto stat = next<SFTPMessage::Stat>();
        EXPECT_EQ(stat.path, "/srv/file");
        const auto open = next<SFTPMessage::OpenFile>();
        EXPECT_EQ(open.filePath, "/srv/file");
        peer->send(SFTPMessage::Attributes{stat.requestId, fileAttributes(size, 0100640)});
        peer->send(SFTPMessage::Handle{open.requestId, bytes("H")});
        std::optional<SFTPMessage::ReadFile> read;
        if (size > 0) {
            read = next<SFTPMessage::ReadFile>();
            EXPECT_EQ(read->offset, 0u);
            EXPECT_EQ(read->length, size);
        }
        const auto close = next<SFTPMessage::CloseFile>();
        EXPECT_EQ(close.handle, bytes("H"));
        if (read)
            peer->send(SFTPMessage::FileData{read->requestId, bytes(content)});
        answerOk(close.requestId);
        expectArrived(done, content);
    }
}

// The early CLOSE is for pieces every server answers whole; a short answer to a larger piece is
// taken up on the same handle, and one after the CLOSE through the file opened again.
TEST_F(DownloadRequests, WhatAShortAnswerLeftOutStillArrives)
{
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint32_t firstAnswer; // bytes the peer gives for the first READ
        bool closedEarly;
    };
    const Case cases[] = {
        {"a small file whose first answer is short", 2048, 1000, true},
        {"a larger piece the server gives in part", 40'000, 30'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(local);
        const std::string content = contentOf(c.size);
        const auto done = download();
        const auto stat = next<SFTPMessage::Stat>();
        const auto open = next<SFTPMessage::OpenFile>();
        peer->send(SFTPMessage::Attributes{stat.requestId, fileAttributes(c.size, 0100640)});
        peer->send(SFTPMessage::Handle{open.requestId, bytes("H")});
        const auto read = next<SFTPMessage::ReadFile>();
        EXPECT_EQ(read.length, c.size);
        std::string rest = content.substr(c.firstAnswer);
        ByteBuffer handle = bytes("H");
        if (c.closedEarly) {
            const auto close = next<SFTPMessage::CloseFile>();
            peer->send(SFTPMessage::FileData{read.requestId, bytes(content.substr(0, c.firstAnswer))});
            answerOk(close.requestId);
            const auto reopen = next<SFTPMessage::OpenFile>();
            EXPECT_EQ(reopen.filePath, "/srv/file");
            handle = bytes("H2");
            peer->send(SFTPMessage::Handle{reopen.requestId, handle});
        } else {
            peer->send(SFTPMessage::FileData{read.requestId, bytes(content.substr(0, c.firstAnswer))});
        }
        const auto more = next<SFTPMessage::ReadFile>();
        EXPECT_EQ(more.handle, handle);
        EXPECT_EQ(more.offset, c.firstAnswer);
        EXPECT_EQ(more.length, rest.size());
        const auto close = next<SFTPMessage::CloseFile>();
        EXPECT_EQ(close.handle, handle);
        peer->send(SFTPMessage::FileData{more.requestId, bytes(rest)});
        answerOk(close.requestId);
        expectArrived(done, content);
    }
}

// The OPEN sent with the STAT is given back unread when the STAT says there is no file to read.
TEST_F(DownloadRequests, AnOpenSentAheadOfAFolderOrARefusalIsClosedUnread)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> mode; // none: the STAT is refused
        const char* sentence;
    };
    const Case cases[] = {
        {"a link to a folder", 040755, "폴더라서 파일로 받을 수 없습니다"},
        {"a STAT the server refuses", std::nullopt, "권한이 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto done = download();
        const auto stat = next<SFTPMessage::Stat>();
        const auto open = next<SFTPMessage::OpenFile>();
        if (c.mode)
            peer->send(SFTPMessage::Attributes{stat.requestId, fileAttributes(4096, *c.mode)});
        else
            peer->send(SFTPMessage::Status(stat.requestId, SFTPStatusCode::permissionDenied,
                                           "Permission denied", ""));
        peer->send(SFTPMessage::Handle{open.requestId, bytes("H")});
        const auto close = next<SFTPMessage::CloseFile>();
        EXPECT_EQ(close.handle, bytes("H"));
        answerOk(close.requestId);
        const auto result = korvane::test::settle(done);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(tavik::EmbeddedSSHTransport::describe(result.error()).toStdString().find(c.sentence),
                  std::string::npos)
            << tavik::EmbeddedSSHTransport::describe(result.error()).toStdString();
        EXPECT_FALSE(fs::exists(local));
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

} // namespace
