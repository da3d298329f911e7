// A file download against a peer the test scripts message by message: which requests leave before
// any answer comes back, and that what a server may answer short or odd still arrives whole, or
// not at all with nothing left open.
#include "Common/TestSupport.h"
#include "Korvane/SSHBufferHelpers.h"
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

// A client on a loopback channel whose far end the test scripts.
class ScriptedSession : public ::testing::Test {
protected:
    void start(std::vector<std::pair<std::string, std::string>> extensions = {})
    {
        auto pair = korvane::test::makeLoopbackPair(loop);
        channel = pair.channel;
        peer.emplace(pair.peerFd);
        auto opened = korvane::test::startClient(channel, log.logger);
        peer->handshake(std::move(extensions));
        auto started = korvane::test::settle(opened);
        ASSERT_TRUE(started.ok());
        client = started.value();
    }
    void stop()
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

    runtime::EventLoop loop;
    korvane::test::CapturedLogger log;
    std::shared_ptr<runtime::SocketChannel> channel;
    std::optional<korvane::test::ScriptedSFTPPeer> peer;
    std::shared_ptr<korvane::SFTPClient> client;
    tt::TempDir dir;
};

class DownloadRequests : public ScriptedSession {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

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

class UploadRequests : public ScriptedSession {
protected:
    using Extensions = std::vector<std::pair<std::string, std::string>>;
    static Extensions oneStepRename() { return {{"posix-rename@openssh.com", "1"}}; }

    // Whose file the target is: the account's own, or another's.
    static constexpr std::uint32_t account = 1000;
    static constexpr std::uint32_t otherAccount = 1001;

    // The temporary name's OPEN, and with it the looks at the target and at the temporary file (whose
    // a new file is); answered as the case says.
    // An own file of the account's group is then looked for in its folder's listing, for its links.
    SFTPMessage::OpenFile openTemporary(bool refused, bool targetExists, std::uint32_t owner = account,
                                        std::uint32_t group = account, std::uint32_t links = 1)
    {
        const auto open = next<SFTPMessage::OpenFile>();
        EXPECT_TRUE(open.filePath.starts_with(temporaryPrefix())) << open.filePath;
        EXPECT_EQ(open.filePath.size(), temporaryPrefix().size() + 8);
        EXPECT_EQ(open.pFlags, korvane::SFTPOpenFileFlags::write | korvane::SFTPOpenFileFlags::create |
                                   korvane::SFTPOpenFileFlags::forceCreate);
        EXPECT_EQ(open.attributes.permissions, std::optional<std::uint32_t>(0640));
        const auto look = next<SFTPMessage::LStat>();
        EXPECT_EQ(look.path, target());
        // Whose a new file is, asked of the temporary file by its name in the same turn.
        const auto whose = next<SFTPMessage::LStat>();
        EXPECT_EQ(whose.path, open.filePath);
        if (refused)
            peer->send(SFTPMessage::Status(open.requestId, SFTPStatusCode::permissionDenied, "denied", ""));
        else
            peer->send(SFTPMessage::Handle{open.requestId, bytes("T")});
        if (targetExists) {
            SFTPFileAttributes target = fileAttributes(20, 0100600);
            target.uidgid = SFTPFileAttributes::UserGroupId{owner, owner == account ? group : owner};
            peer->send(SFTPMessage::Attributes{look.requestId, target});
        } else {
            peer->send(SFTPMessage::Status(look.requestId, SFTPStatusCode::noSuchFile, "no such file", ""));
        }
        SFTPFileAttributes made = fileAttributes(0, 0100640);
        made.uidgid = SFTPFileAttributes::UserGroupId{account, account};
        if (refused || answersOutOfOrder)
            peer->send(SFTPMessage::Status(whose.requestId, SFTPStatusCode::noSuchFile, "no such file", ""));
        else
            peer->send(SFTPMessage::Attributes{whose.requestId, made});
        if (answersOutOfOrder && targetExists && !refused && owner == account && group == account) {
            // Then its handle is asked.
            const auto handle = next<SFTPMessage::FileStat>();
            EXPECT_EQ(handle.handle, bytes("T"));
            peer->send(SFTPMessage::Attributes{handle.requestId, made});
        }
        if (targetExists && !refused && owner == account && group == account)
            answerListing(links);
        return open;
    }
    // The target's folder, listed: the file's long name gives `links` names.
    void answerListing(std::uint32_t links)
    {
        const auto where = next<SFTPMessage::RealPath>();
        EXPECT_EQ(where.path, "/srv");
        peer->send(SFTPMessage::Name{where.requestId,
                                     {korvane::SFTPPathComponent("/srv", "/srv", SFTPFileAttributes::none)}});
        const auto open = next<SFTPMessage::OpenDir>();
        peer->send(SFTPMessage::Handle{open.requestId, bytes("D")});
        const auto read = next<SFTPMessage::ReadDir>();
        const std::string longName =
            listedLongName ? *listedLongName
                           : "-rw-------    " + std::to_string(links) + " u g 20 Jan  1 00:00 " + name;
        peer->send(SFTPMessage::Name{
            read.requestId, {korvane::SFTPPathComponent(name, longName, fileAttributes(20, 0100600))}});
        const auto more = next<SFTPMessage::ReadDir>();
        peer->send(SFTPMessage::Status(more.requestId, SFTPStatusCode::eof, "", ""));
        const auto close = next<SFTPMessage::CloseFile>();
        answerOk(close.requestId);
    }
    // The OPEN of the target itself, not cutting it, answered with handle F, and its length asked.
    void openInPlace(std::uint64_t earlierSize = 20)
    {
        const auto open = next<SFTPMessage::OpenFile>();
        EXPECT_EQ(open.filePath, target());
        EXPECT_EQ(open.pFlags, korvane::SFTPOpenFileFlags::write | korvane::SFTPOpenFileFlags::create);
        peer->send(SFTPMessage::Handle{open.requestId, bytes("F")});
        const auto length = next<SFTPMessage::FileStat>();
        EXPECT_EQ(length.handle, bytes("F"));
        peer->send(SFTPMessage::Attributes{length.requestId, fileAttributes(earlierSize, 0100600)});
    }

    // The target's name in /srv, and its long name in the folder's listing when not the usual `ls -l` line.
    std::string name = "file";
    std::optional<std::string> listedLongName;
    // The server answers the temporary file's look as if it came before its OPEN.
    bool answersOutOfOrder = false;
    std::string target() const { return "/srv/" + name; }
    std::string temporaryPrefix() const { return "/srv/." + name + ".tavik-part-"; }
    std::string local = dir.file("file");
};

// A file goes under a temporary name beside its target and takes the target's place once every
// answer is in: in one step where the server offers it; by RENAME where not, the earlier file removed
// first when the server will not rename over it. It is written in place where the folder refuses the
// name, and over a file a new one could be told from (another account's, another group's, one with a
// second name), the temporary file given back: its bytes past the earlier end first, confirmed before
// the earlier ones are written over, then its length, its own mode kept. A replaced file keeps its mode.
TEST_F(UploadRequests, AFileTakesItsPlaceOnlyWhenWhole)
{
    struct Case {
        const char* name;
        bool oneStep;
        bool targetExists;
        bool temporaryRefused;
        std::uint32_t owner = account;
        std::uint32_t group = account;
        std::uint32_t links = 1;
        // The file's name, and its long name in the listing where that is not `ls -l`'s line; one that
        // does not state one link for it leaves the file written in place.
        const char* file = "file";
        std::optional<std::string> longName = std::nullopt;
        bool oneLinkStated = true;
        bool outOfOrder = false;
    };
    const Case cases[] = {
        {"one step, over an earlier file", true, true, false},
        {"RENAME, a new file", false, false, false},
        {"RENAME refused over an earlier file", false, true, false},
        {"a folder that refuses the temporary name", true, true, true},
        {"another account's file", true, true, false, otherAccount},
        {"the account's file of another group", true, true, false, account, otherAccount},
        {"the account's file with a second name", true, true, false, account, account, 2},
        {"a long name of an access list's mark", true, true, false, account, account, 1, "file",
         "-rw-------+   1 u g 20 Jan  1 00:00 file"},
        {"a long name that is the name alone", true, true, false, account, account, 1, "file", "file", false},
        {"a name of blanks and a number, alone", true, true, false, account, account, 1, "x 1 y", "x 1 y",
         false},
        {"a long name whose mode is not the file's", true, true, false, account, account, 1, "file",
         "-rw-r--r--    1 u g 20 Jan  1 00:00 file", false},
        {"a long name of another name", true, true, false, account, account, 1, "file",
         "-rw-------    1 u g 20 Jan  1 00:00 other", false},
        {"a server that answers out of order", true, true, false, account, account, 1, "file", std::nullopt,
         true, true},
    };
    const std::string content = contentOf(1000);
    tt::writeFile(local, content, 0640);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        name = c.file;
        listedLongName = c.longName;
        answersOutOfOrder = c.outOfOrder;
        start(c.oneStep ? oneStepRename() : Extensions{});
        const auto done = std::make_shared<SFTPTransferWorker>(client, nullptr)->uploadFile(local, target());
        const auto open = openTemporary(c.temporaryRefused, c.targetExists, c.owner, c.group, c.links);
        const bool inPlace = c.temporaryRefused || c.owner != account || c.group != account || c.links != 1 ||
                             !c.oneLinkStated;
        if (inPlace && !c.temporaryRefused) {
            const auto close = next<SFTPMessage::CloseFile>();
            EXPECT_EQ(close.handle, bytes("T"));
            const auto remove = next<SFTPMessage::Remove>();
            EXPECT_EQ(remove.filename, open.filePath);
            answerOk(close.requestId);
            answerOk(remove.requestId);
        }
        if (inPlace) {
            openInPlace();
            const auto tail = next<SFTPMessage::WriteFile>();
            EXPECT_EQ(tail.handle, bytes("F"));
            EXPECT_EQ(tail.offset, 20u);
            EXPECT_EQ(tail.data.readableBytes(), content.size() - 20);
            answerOk(tail.requestId);
            const auto head = next<SFTPMessage::WriteFile>();
            EXPECT_EQ(head.offset, 0u);
            EXPECT_EQ(head.data.readableBytes(), 20u);
            const auto length = next<SFTPMessage::FileSetStat>();
            EXPECT_EQ(length.attributes.size, std::optional<std::uint64_t>(content.size()));
            const auto carried = next<SFTPMessage::FileSetStat>();
            EXPECT_FALSE(carried.attributes.permissions) << "the file keeps its own mode";
            const auto close = next<SFTPMessage::CloseFile>();
            answerOk(head.requestId);
            answerOk(length.requestId);
            answerOk(carried.requestId);
            answerOk(close.requestId);
        } else {
            // The earlier file's mode (0600) is kept, and the temporary file, made with the local file's
            // (0640), is narrowed to it before any content goes.
            if (c.targetExists) {
                const auto narrowed = next<SFTPMessage::FileSetStat>();
                EXPECT_EQ(narrowed.handle, bytes("T"));
                EXPECT_EQ(narrowed.attributes.permissions, std::optional<std::uint32_t>(0600));
                answerOk(narrowed.requestId);
            }
            const auto write = next<SFTPMessage::WriteFile>();
            EXPECT_EQ(write.handle, bytes("T"));
            EXPECT_EQ(write.data.readableBytes(), content.size());
            const auto carried = next<SFTPMessage::FileSetStat>();
            EXPECT_EQ(carried.attributes.permissions,
                      std::optional<std::uint32_t>(c.targetExists ? 0600 : 0640));
            const auto close = next<SFTPMessage::CloseFile>();
            answerOk(write.requestId);
            answerOk(carried.requestId);
            answerOk(close.requestId);
        }
        if (inPlace) {
            // Nothing to rename: the next request would be the test's failure.
        } else if (c.oneStep) {
            const auto rename = next<SFTPMessage::Extended>();
            EXPECT_EQ(rename.request, "posix-rename@openssh.com");
            ByteBuffer paths = rename.data;
            EXPECT_EQ(korvane::readSSHString(paths), open.filePath);
            EXPECT_EQ(korvane::readSSHString(paths), target());
            answerOk(rename.requestId);
        } else {
            const auto rename = next<SFTPMessage::Rename>();
            EXPECT_EQ(rename.oldPath, open.filePath);
            EXPECT_EQ(rename.newPath, target());
            if (c.targetExists) {
                peer->send(SFTPMessage::Status(rename.requestId, SFTPStatusCode::failure, "exists", ""));
                const auto remove = next<SFTPMessage::Remove>();
                EXPECT_EQ(remove.filename, target());
                answerOk(remove.requestId);
                const auto again = next<SFTPMessage::Rename>();
                EXPECT_EQ(again.oldPath, open.filePath);
                answerOk(again.requestId);
            } else {
                answerOk(rename.requestId);
            }
        }
        const auto result = korvane::test::settle(done);
        EXPECT_TRUE(result.ok()) << tavik::EmbeddedSSHTransport::describe(result.error()).toStdString();
        stop();
    }
}

// A session that ends while the file is written: what it left is told as what it is, under the name
// a listing shows it by. Under its temporary name, the earlier file is whole and the part left is
// named. Written in place, the bytes past the earlier end go first: ended before any, the file is as it
// was (no word); ended among them, its earlier content is whole with new bytes after it; ended over
// its earlier bytes, it is not whole; ended once every byte and the length were confirmed, only the
// close unanswered, the new file is there and the upload arrived.
TEST_F(UploadRequests, AFileLeftBehindIsToldAsWhatItIs)
{
    enum class EndAt { firstWrite, lengthAsked, tailWrite, headWrite, close };
    struct Case {
        const char* name;
        bool temporaryRefused;
        EndAt end;
        std::optional<std::string> sentence; // before the name; none: the upload arrived
    };
    const Case cases[] = {
        {"under its temporary name", false, EndAt::firstWrite,
         "다 올리지 못한 임시 파일이 서버에 남았습니다: .file.tavik-part-"},
        {"in place, before any byte", true, EndAt::lengthAsked, ""},
        {"in place, among the bytes past its end", true, EndAt::tailWrite,
         "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙었습니다: file"},
        {"in place, over its earlier bytes", true, EndAt::headWrite,
         "다 올리지 못해 서버의 파일이 완성되지 않았습니다: file"},
        {"in place, every byte and the length confirmed", true, EndAt::close, std::nullopt},
    };
    tt::writeFile(local, contentOf(1000), 0640);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(oneStepRename());
        auto worker = std::make_shared<SFTPTransferWorker>(client, nullptr);
        const auto done = worker->uploadFile(local, target());
        openTemporary(c.temporaryRefused, true);
        if (!c.temporaryRefused) {
            next<SFTPMessage::FileSetStat>(); // narrowed to the earlier file's mode
            next<SFTPMessage::WriteFile>();
        } else if (c.end == EndAt::lengthAsked) {
            const auto open = next<SFTPMessage::OpenFile>();
            peer->send(SFTPMessage::Handle{open.requestId, bytes("F")});
            next<SFTPMessage::FileStat>();
        } else {
            openInPlace();
            const auto tail = next<SFTPMessage::WriteFile>();
            if (c.end != EndAt::tailWrite) {
                answerOk(tail.requestId);
                const auto head = next<SFTPMessage::WriteFile>();
                if (c.end == EndAt::close) {
                    const auto length = next<SFTPMessage::FileSetStat>();
                    next<SFTPMessage::FileSetStat>(); // the times, a courtesy
                    next<SFTPMessage::CloseFile>();
                    answerOk(head.requestId);
                    answerOk(length.requestId);
                }
            }
        }
        // What was answered reaches the client before the session's end does.
        peer->closeConnection();
        const auto result = korvane::test::settle(done);
        EXPECT_EQ(result.ok(), !c.sentence)
            << tavik::EmbeddedSSHTransport::describe(result.error()).toStdString();
        const std::string sentence = worker->incompleteSentence().value_or(QString()).toStdString();
        const std::string expected = c.sentence.value_or("");
        EXPECT_TRUE(sentence.starts_with(expected)) << sentence;
        EXPECT_EQ(sentence.size(), expected.size() + (c.temporaryRefused ? 0 : 8));
        stop();
    }
}

} // namespace
