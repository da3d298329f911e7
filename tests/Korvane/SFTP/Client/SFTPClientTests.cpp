// The SFTP client against a peer that the test scripts message by message: request numbers, reply
// routing, the reply rules of each operation, and what a misbehaving server can and cannot do.
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPStartWatcher.h"
#include "Korvane/SFTP/SFTPError.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Support/SFTPChannelHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace korvane;
using korvane::test::failureOf;
using korvane::test::settle;
using rendossh::ByteBuffer;
using Status = SFTPMessage::Status;

namespace {

// Only the request number and the code vary. The tests that examine a refused request compare
// errorCode and leave both texts alone.
Status status(std::uint32_t id, SFTPStatusCode code)
{
    return Status(id, code, "", "");
}

// Each filename fills both text fields of its entry, and the attributes stay at none. One filename
// makes the answer to a REALPATH, several make a READDIR answer, and an empty list gives a valid
// reply with no entries.
SFTPMessage::Name name(std::uint32_t id, const std::vector<std::string>& filenames)
{
    SFTPMessage::Name reply{id, {}};
    for (const auto& f : filenames)
        reply.components.emplace_back(f, f, SFTPFileAttributes::none);
    return reply;
}

// Reads the number from whichever record the message holds, so a test can answer a request whose
// kind it does not know in advance. Records without a number give 0, which a new client does not
// use either: its counter starts at 1 and reaches 0 only after wrapping.
std::uint32_t requestIdOf(const SFTPMessage& message)
{
    return std::visit(
        [](const auto& record) -> std::uint32_t {
            // The branch is chosen at compile time for each record type. With an ordinary if, a
            // record without a requestId member would not compile.
            if constexpr (requires { record.requestId; })
                return record.requestId;
            else
                return 0;
        },
        message.payload);
}

// A handle is opaque bytes to the client, so short text serves. Tests compare the buffer the
// client sends back with the one that was handed out.
ByteBuffer handleOf(const std::string& text)
{
    return ByteBuffer::fromString(text);
}

// Holds one client channel and the other end of its connection for each test. A test calls open()
// to get a client past the version exchange, or startClient directly when the exchange itself is
// under test.
class SFTPClientTest : public ::testing::Test {
protected:
    // Must stay repeatable: the test for misbehaving servers calls it again for each of its cases,
    // and it then replaces the channel and the peer of the case before.
    void SetUp() override
    {
        auto pair = korvane::test::makeLoopbackPair(loop);
        channel = pair.channel;
        peer = std::make_unique<korvane::test::ScriptedSFTPPeer>(pair.peerFd);
    }
    // The peer goes first, then the channel is closed and its end awaited, so no channel work is
    // still running when the members are destroyed. The null check covers a SetUp that failed
    // before it had a channel.
    void TearDown() override
    {
        peer.reset();
        if (channel) {
            channel->close();
            EXPECT_TRUE(settle(channel->closeFuture()).ok());
        }
    }

    // The client must be started before the handshake and settled after it. Settling first would
    // wait for a version that the peer has not sent yet. A failure is recorded without ending the
    // test and gives null, so a caller may have to check. The handshake uses up no request number:
    // the first request afterwards is number 1.
    std::shared_ptr<SFTPClient> open()
    {
        auto opened = korvane::test::startClient(channel, log.logger);
        peer->handshake();
        auto result = settle(opened);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : nullptr;
    }

    // Opens a file and answers with the given handle, echoing whatever number the request carried,
    // so it works at any point in a session. It takes one request number. The path is fixed
    // because callers tell files apart by handle.
    std::shared_ptr<SFTPFile> openFile(const std::shared_ptr<SFTPClient>& client, const std::string& handle)
    {
        auto opened = client->openFile("/f", SFTPOpenFileFlags::read, SFTPFileAttributes::none);
        const auto request = peer->expect<SFTPMessage::OpenFile>();
        peer->send(SFTPMessage::Handle{request.requestId, handleOf(handle)});
        auto result = settle(opened);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : nullptr;
    }

    // Members are destroyed in reverse order, so the peer, the channel and the log go before the
    // loop that the channel runs on.
    runtime::EventLoop loop;
    korvane::test::CapturedLogger log;
    std::shared_ptr<runtime::SocketChannel> channel;
    std::unique_ptr<korvane::test::ScriptedSFTPPeer> peer;
};

// The constructor argument is the number last given out, not the next one. From 0xFFFFFFFF the
// 32-bit addition wraps to 0, which is handed out like any other number, and counting goes on with
// 1.
TEST(SFTPRequestIdCounterTest, CountsFromOneAndWrapsAfterTheLargestNumber)
{
    SFTPRequestIdCounter fresh;
    EXPECT_EQ(fresh.next(), 1u);
    EXPECT_EQ(fresh.next(), 2u);
    SFTPRequestIdCounter atEnd(0xFFFFFFFF);
    EXPECT_EQ(atEnd.next(), 0u);
    EXPECT_EQ(atEnd.next(), 1u);
}

// The server's answer equals the path that was asked, so one REALPATH is enough. The whole listing
// then takes six requests: 1 REALPATH, 2 OPENDIR, 3 to 5 READDIR and 6 CLOSE.
TEST_F(SFTPClientTest, ListingOfACanonicalPathNumbersEveryRequestInTurn)
{
    auto client = open();
    auto listing = client->listDirectory("/srv");

    EXPECT_EQ(peer->expect<SFTPMessage::RealPath>(), (SFTPMessage::RealPath{1, "/srv"}));
    peer->send(name(1, {"/srv"}));
    EXPECT_EQ(peer->expect<SFTPMessage::OpenDir>(), (SFTPMessage::OpenDir{2, "/srv"}));
    peer->send(SFTPMessage::Handle{2, handleOf("D")});
    EXPECT_EQ(peer->expect<SFTPMessage::ReadDir>().requestId, 3u);
    peer->send(name(3, {"a", "b"}));
    EXPECT_EQ(peer->expect<SFTPMessage::ReadDir>().requestId, 4u);
    peer->send(name(4, {"c"}));
    EXPECT_EQ(peer->expect<SFTPMessage::ReadDir>().requestId, 5u);
    // End-of-file in answer to a READDIR is the normal end of a listing. It stops the reading and
    // is not reported as an error.
    peer->send(status(5, SFTPStatusCode::eof));
    const auto close = peer->expect<SFTPMessage::CloseFile>();
    EXPECT_EQ(close.requestId, 6u);
    EXPECT_EQ(close.handle, handleOf("D"));
    peer->send(status(6, SFTPStatusCode::ok));

    auto result = settle(listing);
    ASSERT_TRUE(result.ok());
    // The result keeps one element for each NAME reply and does not flatten them: two replies with
    // two entries and one entry give sizes 2 and 1. The end-of-file status adds no element.
    ASSERT_EQ(result.value().size(), 2u);
    EXPECT_EQ(result.value()[0].components.size(), 2u);
    EXPECT_EQ(result.value()[1].components[0].filename, "c");
}

// An answer that differs from the path just asked is asked again. "." gives "/home/user", which
// differs; "/home/user" gives itself, so the directory is opened. That costs one extra request,
// which is why OPENDIR is number 3 here.
TEST_F(SFTPClientTest, ListingResolvesARelativePathUntilTheAnswerIsStable)
{
    auto client = open();
    auto listing = client->listDirectory(".");
    EXPECT_EQ(peer->expect<SFTPMessage::RealPath>().path, ".");
    peer->send(name(1, {"/home/user"}));
    EXPECT_EQ(peer->expect<SFTPMessage::RealPath>(), (SFTPMessage::RealPath{2, "/home/user"}));
    peer->send(name(2, {"/home/user"}));
    // The OPENDIR record carries its path in the field called handle.
    EXPECT_EQ(peer->expect<SFTPMessage::OpenDir>().handle, "/home/user");
    peer->send(SFTPMessage::Handle{3, handleOf("D")});
    peer->expect<SFTPMessage::ReadDir>();
    peer->send(status(4, SFTPStatusCode::eof));
    peer->expect<SFTPMessage::CloseFile>();
    peer->send(status(5, SFTPStatusCode::ok));
    auto result = settle(listing);
    ASSERT_TRUE(result.ok());
    // End-of-file on the very first READDIR means an empty directory, so the listing succeeds with
    // no replies in it.
    EXPECT_TRUE(result.value().empty());
}

// Each answer is one letter longer than its question ("x", "xx", "xxx"), so no two agree and only
// the limit on rounds can end the exchange.
TEST_F(SFTPClientTest, ARealPathThatNeverSettlesIsGivenUp)
{
    auto client = open();
    auto listing = client->listDirectory("x");
    // The expectation inside the loop shows that the client really uses all its rounds. Fewer
    // requests would fail here, and one more would be caught by the silence check after the loop.
    for (int round = 0; round < SFTPClient::maximumRealPathRounds; ++round) {
        const auto request = peer->expect<SFTPMessage::RealPath>();
        peer->send(name(request.requestId, {request.path + "x"}));
    }
    auto error = failureOf<SFTPError>(listing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::invalidResponse);
    // The absence of a message can only be checked by waiting. The short limit keeps that wait
    // from holding up the test.
    EXPECT_FALSE(peer->receive(std::chrono::milliseconds(100))) << "no request after giving up";
}

// The handle belongs to the client once OPENDIR has succeeded, so it must be given back on the
// failure path too. CLOSE being number 4, right after the failed READDIR, also shows that no
// second read was tried.
TEST_F(SFTPClientTest, ReadingADirectoryThatFailsStillClosesItsHandle)
{
    auto client = open();
    auto listing = client->listDirectory("/locked");
    peer->expect<SFTPMessage::RealPath>();
    peer->send(name(1, {"/locked"}));
    peer->expect<SFTPMessage::OpenDir>();
    peer->send(SFTPMessage::Handle{2, handleOf("D")});
    peer->expect<SFTPMessage::ReadDir>();
    peer->send(status(3, SFTPStatusCode::permissionDenied));
    EXPECT_EQ(peer->expect<SFTPMessage::CloseFile>().requestId, 4u);
    peer->send(status(4, SFTPStatusCode::ok));
    // The error comes from the READDIR, as the server's own status. The successful CLOSE that
    // follows must not hide it.
    auto error = failureOf<Status>(listing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, SFTPStatusCode::permissionDenied);
}

// Two limits are needed. Replies full of names reach the limit on entries, but an empty NAME adds
// no entry, so a server could repeat it forever if rounds were not counted as well.
TEST_F(SFTPClientTest, AListingWithoutEndIsGivenUpAndItsHandleClosed)
{
    struct Case {
        const char* name;
        std::size_t entriesPerReply;
        std::size_t repliesTaken; // NAME replies the client accepts before it gives up
    };
    // With 1000 names in a reply, maximumListingEntries / 1000 replies still fit and the next one
    // goes over. Empty replies never touch that limit, so there the number of rounds decides.
    const Case cases[] = {
        {"names without end", 1000, SFTPClient::maximumListingEntries / 1000},
        {"empty names without end", 0, SFTPClient::maximumListingRounds},
    };
    // Both cases share one client and its numbers run on from the first to the second. The replies
    // therefore echo the number received and do not assume one.
    auto client = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = client->listDirectory("/d");
        const auto resolve = peer->expect<SFTPMessage::RealPath>();
        peer->send(name(resolve.requestId, {"/d"}));
        const auto opening = peer->expect<SFTPMessage::OpenDir>();
        peer->send(SFTPMessage::Handle{opening.requestId, handleOf("D")});
        // Built once for each case and sent repeatedly. Only the number changes, so 1000 entries
        // need not be put together for every READDIR.
        SFTPMessage::Name reply{0, {}};
        for (std::size_t i = 0; i < c.entriesPerReply; ++i)
            reply.components.emplace_back(std::string("f").append(std::to_string(i)), "-",
                                          SFTPFileAttributes::none);
        std::size_t replies = 0;
        // How many requests will come is what is being measured, so the loop answers until the
        // client sends CLOSE.
        for (;;) {
            auto request = peer->receive();
            ASSERT_TRUE(request);
            if (request->is<SFTPMessage::CloseFile>()) {
                peer->send(status(requestIdOf(*request), SFTPStatusCode::ok));
                break;
            }
            ASSERT_TRUE(request->is<SFTPMessage::ReadDir>()) << request->debugDescription();
            // Keeps a client without a limit from running this loop forever. The check comes
            // before the send, so one reply more than repliesTaken can go out, and a further
            // READDIR after that fails the test.
            ASSERT_LE(replies, c.repliesTaken) << "the client keeps asking";
            reply.requestId = requestIdOf(*request);
            peer->send(reply);
            ++replies;
        }
        // The reply that breaks the limit is counted too: the client has to receive it before it
        // can refuse it, hence the one on top.
        EXPECT_EQ(replies, c.repliesTaken + 1);
        auto error = failureOf<SFTPError>(listing);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), SFTPError::Kind::responseTooLarge);
    }
}

TEST_F(SFTPClientTest, AListingsCheckSeesEachReplyAsItArrivesAndCanEndIt)
{
    // A caller that bounds what it holds refuses the second reply: no READDIR follows it, the handle
    // is closed and the listing fails with the caller's own error.
    struct Enough : std::runtime_error {
        Enough() : std::runtime_error("enough") {}
    };
    auto client = open();
    // The check runs while replies are being handled, apart from the flow of this test body, so
    // both sides take the mutex before touching seen.
    std::mutex mutex;
    std::vector<std::string> seen;
    auto listing = client->listDirectory("/d", [&](const SFTPMessage::Name& reply) {
        // The names are stored before the count is tested. The first reply brings seen to 2, which
        // is not above 2, so the listing goes on; the second brings it to 3 and throws, with "c"
        // already recorded.
        std::lock_guard lock(mutex);
        for (const auto& entry : reply.components)
            seen.push_back(entry.filename);
        if (seen.size() > 2)
            throw Enough();
    });
    // The inner expect runs first and blocks until the request has arrived, so its number is known
    // before the reply is built.
    peer->send(name(peer->expect<SFTPMessage::RealPath>().requestId, {"/d"}));
    peer->send(SFTPMessage::Handle{peer->expect<SFTPMessage::OpenDir>().requestId, handleOf("D")});
    peer->send(name(peer->expect<SFTPMessage::ReadDir>().requestId, {"a", "b"}));
    peer->send(name(peer->expect<SFTPMessage::ReadDir>().requestId, {"c"}));
    const auto close = peer->expect<SFTPMessage::CloseFile>();
    EXPECT_EQ(close.handle, handleOf("D"));
    peer->send(status(close.requestId, SFTPStatusCode::ok));
    // The exception reaches the caller with its own type and is not wrapped in an SFTPError, so
    // callers can tell their own refusal from a server's failure.
    EXPECT_TRUE(failureOf<Enough>(listing));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

// Which reply each single-request operation accepts, and what it makes of every other kind.
TEST_F(SFTPClientTest, EachOperationJudgesItsReplyByKind)
{
    using Start = std::function<runtime::Future<void>(SFTPClient&)>;
    // Mapping the value away gives every operation the same type, Future<void>, so one table can
    // hold them all. Only whether the operation succeeded matters here.
    const Start stat = [](SFTPClient& c) {
        return c.getAttributes("/p").map([](const SFTPFileAttributes&) {});
    };
    const Start realpath = [](SFTPClient& c) { return c.getRealPath("/p").map([](const std::string&) {}); };
    const Start openFile = [](SFTPClient& c) {
        return c.openFile("/p", SFTPOpenFileFlags::read, SFTPFileAttributes::none)
            .map([](const std::shared_ptr<SFTPFile>&) {});
    };
    const Start setstat = [](SFTPClient& c) { return c.setAttributes("/p", SFTPFileAttributes::none); };
    const Start mkdir = [](SFTPClient& c) { return c.createDirectory("/p", SFTPFileAttributes::none); };
    const Start remove = [](SFTPClient& c) { return c.remove("/p"); };
    const Start rmdir = [](SFTPClient& c) { return c.rmdir("/p"); };
    const Start rename = [](SFTPClient& c) { return c.rename("/p", "/q", 0); };

    // The two middle outcomes are kinds of SFTPError, decided by the client. A refused request
    // instead fails with the server's Status itself, so the test has to look for a different
    // exception type.
    enum class Outcome { success, invalidResponse, errorStatus, refused };
    // The replies are functions of the number because it is known only once the client's request
    // has arrived.
    const auto ok = [](std::uint32_t id) -> SFTPMessage { return status(id, SFTPStatusCode::ok); };
    const auto eof = [](std::uint32_t id) -> SFTPMessage { return status(id, SFTPStatusCode::eof); };
    const auto failure = [](std::uint32_t id) -> SFTPMessage { return status(id, SFTPStatusCode::failure); };
    const auto handle = [](std::uint32_t id) -> SFTPMessage {
        return SFTPMessage::Handle{id, handleOf("h")};
    };
    const auto attrs = [](std::uint32_t id) -> SFTPMessage {
        return SFTPMessage::Attributes{id, SFTPFileAttributes::none};
    };
    const auto names = [](std::uint32_t id) -> SFTPMessage { return name(id, {"/p"}); };
    // The warning has its own column because it does not follow from the outcome: a wrong reply to
    // stat is logged as a protocol error, while a handle in answer to setstat gives the same
    // invalidResponse without that line.
    struct Case {
        const char* what;
        Start start;
        std::function<SFTPMessage(std::uint32_t)> reply;
        Outcome outcome;
        bool warns;
    };
    // The same reply can mean different things. End-of-file is an errorStatus for setstat and a
    // success for mkdir, and a handle is an invalidResponse for setstat and again a success for
    // mkdir. A change to one operation's rules should not be carried over to the others unnoticed.
    const std::vector<Case> cases = {
        {"stat/attrs", stat, attrs, Outcome::success, false},
        {"stat/ok", stat, ok, Outcome::invalidResponse, true},
        {"stat/refused", stat, failure, Outcome::refused, false},
        {"realpath/name", realpath, names, Outcome::success, false},
        {"realpath/eof", realpath, eof, Outcome::invalidResponse, true},
        {"open/handle", openFile, handle, Outcome::success, false},
        {"open/attrs", openFile, attrs, Outcome::invalidResponse, true},
        {"setstat/ok", setstat, ok, Outcome::success, false},
        {"setstat/eof", setstat, eof, Outcome::errorStatus, false},
        {"setstat/handle", setstat, handle, Outcome::invalidResponse, false},
        {"mkdir/ok", mkdir, ok, Outcome::success, false},
        {"mkdir/eof", mkdir, eof, Outcome::success, false},
        {"mkdir/handle", mkdir, handle, Outcome::success, false},
        {"mkdir/refused", mkdir, failure, Outcome::refused, false},
        {"remove/ok", remove, ok, Outcome::success, false},
        {"rmdir/refused", rmdir, failure, Outcome::refused, false},
        {"rename/ok", rename, ok, Outcome::success, false},
    };

    auto client = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log collects lines over all the cases, so its present length marks where this case's
        // own lines begin.
        const auto warningsBefore = log.sink->lines().size();
        auto done = c.start(*client);
        // The kind of request differs from case to case, so the message is taken as it comes and
        // its number read with requestIdOf.
        auto request = peer->receive();
        ASSERT_TRUE(request);
        peer->send(c.reply(requestIdOf(*request)));
        auto result = settle(done);
        switch (c.outcome) {
        case Outcome::success:
            EXPECT_TRUE(result.ok());
            break;
        case Outcome::invalidResponse:
        case Outcome::errorStatus: {
            // The future has been settled once already. Asking it again gives the same outcome,
            // here as a typed error.
            auto error = failureOf<SFTPError>(done);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), c.outcome == Outcome::invalidResponse ? SFTPError::Kind::invalidResponse
                                                                           : SFTPError::Kind::errorStatus);
            break;
        }
        case Outcome::refused: {
            auto error = failureOf<Status>(done);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCode, SFTPStatusCode::failure);
            break;
        }
        }
        // Read only after the future has settled, so this relies on the client logging its warning
        // before it delivers the failure.
        const auto lines = log.sink->lines();
        bool warned = false;
        for (auto i = warningsBefore; i < lines.size(); ++i)
            warned = warned || lines[i].find("protocol error") != std::string::npos;
        EXPECT_EQ(warned, c.warns);
    }
}

// Both requests are waiting when the answers arrive in reverse. A client that paired replies with
// requests by order of arrival would hand "/answer-two" to the first caller.
TEST_F(SFTPClientTest, RepliesAreMatchedToTheirRequestsByNumberInAnyOrder)
{
    auto client = open();
    auto first = client->getRealPath("/one");
    auto second = client->getRealPath("/two");
    const auto a = peer->expect<SFTPMessage::RealPath>();
    const auto b = peer->expect<SFTPMessage::RealPath>();
    peer->send(name(b.requestId, {"/answer-two"}));
    peer->send(name(a.requestId, {"/answer-one"}));
    EXPECT_EQ(settle(first).value(), "/answer-one");
    EXPECT_EQ(settle(second).value(), "/answer-two");
}

// This starts the client directly because open() would finish the exchange. The caller sees a
// plain connectionClosed; the version that was refused appears only in the log.
TEST_F(SFTPClientTest, AServerOfAnotherVersionIsRefused)
{
    auto opened = korvane::test::startClient(channel, log.logger);
    peer->expect<SFTPMessage::Initialize>();
    peer->send(SFTPMessage::Version{SFTPProtocolVersion(4), {}});
    auto error = failureOf<SFTPError>(opened);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::connectionClosed);
    EXPECT_TRUE(log.sink->contains("SFTP ERROR: Server version is unrecognized or incompatible: 4"));
    EXPECT_TRUE(peer->waitForEnd());
}

// The INIT is read and left unanswered, so only the time limit given here can end the wait. It is
// short to keep the test quick.
TEST_F(SFTPClientTest, AServerThatNeverSendsItsVersionIsGivenUp)
{
    auto opened = korvane::test::startClient(channel, log.logger, std::chrono::milliseconds(200));
    peer->expect<SFTPMessage::Initialize>();
    auto error = failureOf<SFTPError>(opened);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::missingResponse);
    EXPECT_TRUE(peer->waitForEnd()) << "the channel is closed, not left open";
}

TEST_F(SFTPClientTest, ASubsystemThatEndsBeforeItsVersionFailsTheOpenWithWhatItSaid)
{
    // What an SSH channel delivers when the program behind the subsystem cannot run: its standard
    // error, its exit status, the channel's end. A server that says more than the bound keeps only
    // the end of it.
    auto opened = korvane::test::startClient(channel, log.logger);
    peer->expect<SFTPMessage::Initialize>();
    // The three pieces come to 3001 + 3001 + 21 = 6023 bytes. That total has to be above
    // SFTPStartWatcher::maximumKept, or the size check below would not show that anything was cut.
    const std::string chatter(3000, 'x');
    // The events are fired on the loop, where the pipeline does its work. Settling the submission
    // makes sure the text and the exit status have been delivered before the connection is closed.
    settle(loop.submit([&] {
        for (const std::string& piece :
             {chatter + "\n", chatter + "\n", std::string("sh: 1: /x: not found\n")})
            channel->pipeline().fireChannelRead(rendossh::SSHChannelData{
                rendossh::SSHChannelData::DataType::stdErr, rendossh::ByteBuffer::fromString(piece)});
        channel->pipeline().fireUserInboundEventTriggered(rendossh::SSHChannelRequestEvent::ExitStatus{127});
    }));
    peer->closeConnection();
    auto error = failureOf<SFTPError>(opened);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::subsystemEnded);
    EXPECT_EQ(error->exitStatus(), std::optional<std::uint32_t>(127));
    EXPECT_EQ(error->standardError().size(), SFTPStartWatcher::maximumKept);
    // The line break and the last line survive and the start of the chatter is dropped. What a
    // program says last is usually the reason it stopped.
    EXPECT_TRUE(error->standardError().ends_with("x\nsh: 1: /x: not found\n")) << error->standardError();
}

// The peer neither sends a version nor closes the connection. The failure event alone must fail
// the open, and the client must close the channel itself.
TEST_F(SFTPClientTest, ARefusedSubsystemFailsTheOpenAtOnce)
{
    auto opened = korvane::test::startClient(channel, log.logger);
    peer->expect<SFTPMessage::Initialize>();
    // What an SSH channel delivers when the server answers the subsystem request with failure.
    settle(loop.submit(
        [this] { channel->pipeline().fireUserInboundEventTriggered(rendossh::ChannelFailureEvent{}); }));
    auto error = failureOf<SFTPError>(opened);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::subsystemRefused);
    EXPECT_TRUE(peer->waitForEnd());
}

// Whatever a broken or hostile server sends, the session ends cleanly: every waiting request fails
// with connectionClosed and nothing is allocated by the server's numbers.
TEST_F(SFTPClientTest, AMisbehavingServerEndsTheSessionAndFailsEveryWaitingRequest)
{
    // The text in logged is what tells the cases apart, since the callers see the same
    // connectionClosed in all of them.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* logged;
    };
    // Frames a body as a packet. The length counts the type byte as well, so a body of 4 bytes
    // gets length 5. The integers are written at the width of their type, so the cast is needed: a
    // size_t would put eight bytes where the packet has four.
    const auto packet = [](std::uint8_t type, const std::vector<std::uint8_t>& body) {
        const auto length = static_cast<std::uint32_t>(body.size() + 1);
        ByteBuffer out;
        out.writeInteger(length);
        out.writeInteger(type);
        out.writeBytes(body);
        return out.readableBytesVector();
    };
    // The cases written without the helper have lengths that it cannot produce. The others are
    // framed correctly and fail later, when the body is decoded or the message is matched to a
    // request.
    const std::vector<Case> cases = {
        {"reply to an unknown number", packet(101, {0, 0, 0x30, 0x39, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "SFTP response received for nonexistent request"},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xF0, 101}, "invalidPacketLength"},
        {"zero length", {0, 0, 0, 0}, "invalidPacketLength"},
        {"short status body", packet(101, {0, 0, 0, 1, 0, 0}), "invalidPayload"},
        {"unknown message type", packet(250, {0, 0, 0, 1}), "unknownMessage"},
        {"name with a huge count", packet(104, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), "invalidPayload"},
        {"second version", packet(2, {0, 0, 0, 3}), "SFTP received unrecognized response message"},
        {"request instead of reply", packet(16, {0, 0, 0, 1, 0, 0, 0, 1, '/'}),
         "SFTP received unrecognized response message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case ends its session, so the next needs a new connection. The old channel is
        // closed before the log is replaced, which keeps its closing lines out of the next case.
        TearDown();
        // With a fresh log, a text found by contains() can only come from the present case.
        log = korvane::test::CapturedLogger();
        SetUp();
        auto client = open();
        ASSERT_TRUE(client);
        // Two requests wait, so a client that failed only the one named in the bad message would
        // be caught.
        auto first = client->getAttributes("/a");
        auto second = client->getAttributes("/b");
        // Both requests are taken off the connection first, so both are certainly waiting when the
        // bad bytes arrive.
        peer->expect<SFTPMessage::Stat>();
        peer->expect<SFTPMessage::Stat>();
        peer->sendRaw(c.bytes);
        for (auto* waiting : {&first, &second}) {
            auto error = failureOf<SFTPError>(*waiting);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), SFTPError::Kind::connectionClosed);
        }
        EXPECT_TRUE(log.sink->contains(c.logged));
        EXPECT_TRUE(log.sink->contains("SFTP channel closed"));
        EXPECT_TRUE(peer->waitForEnd());
        EXPECT_FALSE(client->isActive());
    }
}

TEST_F(SFTPClientTest, ClosingFailsTheRequestsStillWaiting)
{
    auto client = open();
    auto first = client->getRealPath("/a");
    auto second = client->getAttributes("/b");
    peer->expect<SFTPMessage::RealPath>();
    peer->expect<SFTPMessage::Stat>();
    // Nobody answers the two requests. Closing must fail them, or their callers would wait
    // forever.
    EXPECT_TRUE(settle(client->close()).ok());
    EXPECT_EQ(failureOf<SFTPError>(first)->kind(), SFTPError::Kind::connectionClosed);
    EXPECT_EQ(failureOf<SFTPError>(second)->kind(), SFTPError::Kind::connectionClosed);
    EXPECT_TRUE(log.sink->contains("SFTP channel closed"));
    // A request after the close fails with the channel's own error and leaves nothing waiting.
    auto late = client->getRealPath("/c");
    EXPECT_FALSE(settle(late).ok());
    // A request that could not be sent must not stay registered, since no reply would ever come to
    // remove it.
    EXPECT_EQ(client->responses()->pendingCount(), 0u);
}

TEST_F(SFTPClientTest, WritesAreSplitIntoPiecesAtTheirOwnOffsets)
{
    auto client = open();
    auto file = openFile(client, "H");
    // 64001 bytes is two full pieces of 32000 and one byte over, so the test covers full pieces as
    // well as a short last one.
    std::vector<std::uint8_t> bytes(64001);
    // Byte i holds i * 7 modulo 256, so neighbouring bytes differ and a lost or shifted byte shows
    // up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    ByteBuffer data{std::span<const std::uint8_t>(bytes)};
    auto written = file->write(data, 1000);
    std::vector<std::uint8_t> received;
    // Each offset is the start of the write plus the bytes already sent: 1000, then 1000 + 32000 =
    // 33000, then 33000 + 32000 = 65000 for the last byte.
    const std::vector<std::pair<std::uint64_t, std::size_t>> pieces = {
        {1000, 32000}, {33000, 32000}, {65000, 1}};
    for (const auto& [offset, length] : pieces) {
        const auto request = peer->expect<SFTPMessage::WriteFile>();
        EXPECT_EQ(request.offset, offset);
        EXPECT_EQ(request.data.readableBytes(), length);
        EXPECT_EQ(request.handle, handleOf("H"));
        const auto piece = request.data.readableBytesVector();
        received.insert(received.end(), piece.begin(), piece.end());
        // Each piece is answered before the next is expected, because a refusal has to be able to
        // stop the pieces after it.
        peer->send(status(request.requestId, SFTPStatusCode::ok));
    }
    EXPECT_TRUE(settle(written).ok());
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(data.readableBytes(), bytes.size()) << "the caller's buffer is not consumed";

    // An empty write succeeds although the peer answers nothing, and it is still logged. The log
    // shows the handle in hexadecimal: "H" is the byte 48.
    EXPECT_TRUE(settle(file->write(ByteBuffer(), 5)).ok());
    EXPECT_TRUE(log.sink->contains("SFTP finished writing 0 bytes @ 5 to file 48"));

    // A refused piece stops the write: later pieces are not sent.
    auto refused = file->write(data, 0);
    const auto request = peer->expect<SFTPMessage::WriteFile>();
    // End-of-file has no special meaning for a write. It counts as a failure of kind errorStatus,
    // unlike in a read.
    peer->send(status(request.requestId, SFTPStatusCode::eof));
    auto error = failureOf<SFTPError>(refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SFTPError::Kind::errorStatus);
    auto closing = file->close();
    // The expected type does the checking: a WRITE for the second piece would arrive before the
    // CLOSE and fail here. The CLOSE is left unanswered, and TearDown ends the session.
    EXPECT_TRUE(peer->expect<SFTPMessage::CloseFile>().requestId > request.requestId) << "no other WRITE";
}

// The server refuses the CLOSE, yet the file counts as closed. The state of a handle after a
// failed CLOSE is unknown, so using it again could reach something else.
TEST_F(SFTPClientTest, AClosedFileRefusesEveryOperationWithoutSending)
{
    auto client = open();
    auto file = openFile(client, "H");
    auto closing = file->close();
    const auto close = peer->expect<SFTPMessage::CloseFile>();
    peer->send(status(close.requestId, SFTPStatusCode::failure));
    EXPECT_EQ(failureOf<Status>(closing)->errorCode, SFTPStatusCode::failure);
    EXPECT_FALSE(file->isActive()) << "a refused CLOSE still gives the handle up";

    // Closing a second time succeeds without a request, so cleanup code may close a file that is
    // already closed.
    EXPECT_TRUE(settle(file->close()).ok());
    // The error pointer is tested before its kind is read, so a call that succeeds or fails with
    // another type gives false and does not crash the test.
    const auto invalid = [](const auto& future) {
        auto error = failureOf<SFTPError>(future);
        return error && error->kind() == SFTPError::Kind::fileHandleInvalid;
    };
    EXPECT_TRUE(invalid(file->read(0, 10)));
    EXPECT_TRUE(invalid(file->readAll()));
    EXPECT_TRUE(invalid(file->write(ByteBuffer::fromString("x"), 0)));
    EXPECT_TRUE(invalid(file->readAttributes()));
    EXPECT_TRUE(invalid(file->setAttributes(SFTPFileAttributes::none)));
    // One silence check after all the calls covers them together: if any of them had sent a
    // request, it would arrive here.
    EXPECT_FALSE(peer->receive(std::chrono::milliseconds(100)));
}

// readAll against the shapes of file a server can present, including ones that change under it.
TEST_F(SFTPClientTest, ReadAllStopsAtTheSizeTheEndOrTheLimit)
{
    struct Case {
        const char* what;
        std::optional<std::uint64_t> size;
        std::vector<std::string> replies; // data per READ; "" answers end-of-file
        std::uint64_t limit;
        std::optional<std::string> expected; // nothing: responseTooLarge
    };
    // Reading stops once the bytes received reach the size: 5 of 5 needs no second READ, and 4
    // bytes against a size of 2 are all kept. A size of 0 needs no READ at all. Without a size,
    // only end-of-file stops it. With a limit of 5, the first 3 bytes fit and the next 3 make 6,
    // which is too large.
    const std::vector<Case> cases = {
        {"empty file", 0, {}, 1000, ""},
        {"size in one read", 5, {"hello"}, 1000, "hello"},
        {"short reads", 6, {"ab", "cd", "ef"}, 1000, "abcdef"},
        {"no size", std::nullopt, {"abc", "de", ""}, 1000, "abcde"},
        {"shrank meanwhile", 10, {"abcd", ""}, 1000, "abcd"},
        {"grew meanwhile", 2, {"abcd"}, 1000, "abcd"},
        {"over the limit", std::nullopt, {"abc", "def"}, 5, std::nullopt},
    };
    auto client = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = openFile(client, "H");
        auto all = file->readAll(c.limit);
        // The size is asked for through the open handle before the first READ. It is only a hint,
        // since the file may change before the data is read.
        const auto fstat = peer->expect<SFTPMessage::FileStat>();
        SFTPFileAttributes attributes;
        attributes.size = c.size;
        peer->send(SFTPMessage::Attributes{fstat.requestId, attributes});
        std::uint64_t offset = 0;
        for (const auto& reply : c.replies) {
            const auto read = peer->expect<SFTPMessage::ReadFile>();
            // The next READ starts after the bytes that really came, not after those asked for.
            // With short reads of two bytes the offsets are 0, 2 and 4.
            EXPECT_EQ(read.offset, offset);
            if (reply.empty())
                peer->send(status(read.requestId, SFTPStatusCode::eof));
            else
                peer->send(SFTPMessage::FileData{read.requestId, ByteBuffer::fromString(reply)});
            offset += reply.size();
        }
        auto result = settle(all);
        if (c.expected) {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.value().readableString(), *c.expected);
        } else {
            EXPECT_EQ(failureOf<SFTPError>(all)->kind(), SFTPError::Kind::responseTooLarge);
        }
        // readAll leaves the file open, even when it gives up at the limit, so closing is up to
        // the caller. Expecting CLOSE next also proves that no further READ was sent.
        auto closing = file->close();
        peer->send(status(peer->expect<SFTPMessage::CloseFile>().requestId, SFTPStatusCode::ok));
        EXPECT_TRUE(settle(closing).ok());
    }
}

TEST_F(SFTPClientTest, ReadRepliesOfTheWrongKindAreProtocolErrors)
{
    auto client = open();
    auto file = openFile(client, "H");
    auto attributes = file->readAttributes();
    // An ok status carries no attributes, so it cannot answer an FSTAT. It is treated as a wrong
    // reply, not as a success.
    peer->send(status(peer->expect<SFTPMessage::FileStat>().requestId, SFTPStatusCode::ok));
    EXPECT_EQ(failureOf<SFTPError>(attributes)->kind(), SFTPError::Kind::invalidResponse);
    EXPECT_TRUE(log.sink->contains("SFTP server returned bad response to read file request"));

    // End-of-file makes a read succeed with an empty buffer, so a caller notices the end by the
    // length and not by an error.
    auto atEnd = file->read(100, 10);
    peer->send(status(peer->expect<SFTPMessage::ReadFile>().requestId, SFTPStatusCode::eof));
    EXPECT_EQ(settle(atEnd).value().readableBytes(), 0u);

    auto wrongKind = file->read(0, 10);
    peer->send(SFTPMessage::Handle{peer->expect<SFTPMessage::ReadFile>().requestId, handleOf("x")});
    EXPECT_EQ(failureOf<SFTPError>(wrongKind)->kind(), SFTPError::Kind::invalidResponse);
    auto closing = file->close();
}

// withFile owns the file for the length of the body: it opens it, runs the body and closes it on
// either outcome before passing the outcome on.
TEST_F(SFTPClientTest, WithFileClosesTheFileWhenItsBodyFails)
{
    auto client = open();
    struct BodyFailed : std::runtime_error {
        BodyFailed() : std::runtime_error("body failed") {}
    };
    auto done = client->withFile("/f", SFTPOpenFileFlags::read, SFTPFileAttributes::none,
                                 [](const std::shared_ptr<SFTPFile>& file) -> runtime::Future<int> {
                                     // The body fails through its future, on the loop of the
                                     // file's own client, and does not throw from the call.
                                     return file->client()->eventLoop().makeFailedFuture<int>(
                                         std::make_exception_ptr(BodyFailed()));
                                 });
    peer->send(SFTPMessage::Handle{peer->expect<SFTPMessage::OpenFile>().requestId, handleOf("H")});
    const auto close = peer->expect<SFTPMessage::CloseFile>();
    EXPECT_EQ(close.handle, handleOf("H"));
    peer->send(status(close.requestId, SFTPStatusCode::ok));
    // The body's error is what the caller gets. The CLOSE that succeeded after it must not turn
    // the result into a success.
    EXPECT_TRUE(failureOf<BodyFailed>(done));

    // On success the same sequence runs, and the value of the body comes through unchanged after
    // the CLOSE has been answered.
    auto value = client->withFile("/f", SFTPOpenFileFlags::read, SFTPFileAttributes::none,
                                  [](const std::shared_ptr<SFTPFile>& file) {
                                      return file->client()->eventLoop().makeSucceededFuture(42);
                                  });
    peer->send(SFTPMessage::Handle{peer->expect<SFTPMessage::OpenFile>().requestId, handleOf("H")});
    peer->send(status(peer->expect<SFTPMessage::CloseFile>().requestId, SFTPStatusCode::ok));
    EXPECT_EQ(settle(value).value(), 42);
}

} // namespace
