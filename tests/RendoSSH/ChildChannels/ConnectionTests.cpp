// Our client role against our server role over loopback TCP in one process: channels opened,
// confirmed and refused by either side, data both ways beyond the windows, end-of-file with and
// without half-closure, closes from either side, channel requests and their replies, global
// requests, and a tampered packet that must end the whole connection.

#include "Support/ChannelRecorder.h"
#include "Support/ConnectionPair.h"

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/ChannelError.h"

#include <gtest/gtest.h>

#include <future>
#include <random>

using namespace rendossh;
using namespace rendossh::test;
using E = SSHChannelRequestEvent;

namespace {

// The exception pointer must hold an exception, because rethrowing a null one is undefined. A
// RendoSSHError gives back its type.
RendoSSHError::ErrorType errorType(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const RendoSSHError& r) {
        return r.type();
    } catch (...) {
    }
    // Reached when something other than a RendoSSHError was thrown. ADD_FAILURE marks the test
    // failed but does not stop it, so the value returned next exists to satisfy the signature and
    // carries no information.
    ADD_FAILURE() << "not a RendoSSHError: " << describe(e);
    return RendoSSHError::ErrorType::invalidSSHMessage;
}

// Sends a user outbound event down the pipeline from the channel's own event loop, so it can be
// called from the test thread. The closure holds the channel's shared_ptr, which keeps the channel
// alive until the task has run. The future reports what the pipeline did with the event, not
// whether the peer granted the request: a refusal arrives later as an inbound event.
runtime::Future<void> trigger(const std::shared_ptr<runtime::Channel>& channel, std::any event)
{
    auto promise = channel->eventLoop().makePromise<void>();
    channel->eventLoop().execute([channel, event = std::move(event), promise] {
        channel->pipeline().triggerUserOutboundEvent(event, promise);
    });
    return promise.future();
}

// Waits up to 20 seconds for the close future, so a channel that hangs fails its test instead of
// blocking the run. The result is ignored: a close with an error also counts as closed, and
// closeError tells the two apart.
bool closedWithin(const std::shared_ptr<runtime::Channel>& channel)
{
    // Shared with the callback, because the close may come after the wait has timed out and this
    // function has returned. A promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    channel->closeFuture().whenComplete([done](const runtime::Result<void>&) { done->set_value(); });
    return ready.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Returns nullptr for a clean close, otherwise the error the channel closed with. This wait has no
// time limit, so the tests call closedWithin first.
std::exception_ptr closeError(const std::shared_ptr<runtime::Channel>& channel)
{
    try {
        channel->closeFuture().wait();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated. Bytes without a
// pattern make a lost, doubled or swapped piece show up in a plain comparison.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace

// Runs two commands one after the other over a single connection, each on its own channel: one
// writes to standard output and exits with 0, the other writes to standard error and exits with 1.
// The client never closes; the channel ends because the server side closes it.
TEST(Connection, ExecRepliesArriveAsEventsWithDataExitStatusAndServerSideClose)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    struct Case {
        const char* command;
        const char* out;
        const char* err;
        std::uint32_t status;
    };
    for (const Case& c : {Case{"echo hello", "hello\n", "", 0}, Case{"stderr oops", "", "oops", 1}}) {
        SCOPED_TRACE(c.command);
        auto opened = pair.open();
        ASSERT_TRUE(opened.channel) << describe(opened.error);
        EXPECT_EQ(opened.recorder->activeCount(), 1);
        EXPECT_NO_THROW(trigger(opened.channel, E::ExecRequest{c.command, true}).wait());
        ASSERT_TRUE(closedWithin(opened.channel));
        EXPECT_EQ(closeError(opened.channel), nullptr);
        EXPECT_EQ(opened.recorder->stdoutText(), c.out);
        EXPECT_EQ(opened.recorder->stderrText(), c.err);
        auto statuses = opened.recorder->eventsOf<E::ExitStatus>();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].exitStatus, c.status);
        // Taken after the close, so the log is complete. The size check that follows protects
        // log[1] and front() from a short log.
        auto log = opened.recorder->log();
        // The reply comes first, the input side closes after the data, inactivity last and once.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log.front(), "active");
        EXPECT_EQ(log[1], "success");
        EXPECT_EQ(log.back(), "inactive");
        EXPECT_EQ(std::count(log.begin(), log.end(), "inactive"), 1);
        // Picks the entry that this case must produce: "echo hello" has output, so "read" is
        // looked up, while "stderr oops" has an empty out string whose first character is the
        // terminator, so "stderr" is. If the data entry is missing, find yields log.size(), which
        // is not below any position, and the check fails as it should.
        EXPECT_LT(std::find(log.begin(), log.end(), c.out[0] ? "read" : "stderr") - log.begin(),
                  std::find(log.begin(), log.end(), "inputClosed") - log.begin());
        EXPECT_FALSE(opened.channel->isActive());
    }
}

// A refused request is an answer, not an error: the exec and the terminal request are both turned
// down, and the channel must stay usable until the client closes it.
TEST(Connection, RefusedRequestsKeepTheChannelOpenUntilTheClientClosesIt)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto opened = pair.open();
    ASSERT_TRUE(opened.channel);
    // This wait does not throw although the command is refused, because the future covers the
    // sending. The refusal is seen below as a "failure" entry in the recorder.
    trigger(opened.channel, E::ExecRequest{"fail", true}).wait();
    trigger(opened.channel,
            E::PseudoTerminalRequest{true, "xterm-256color", SSHTerminalModes{}, 80, 24, 0, 0})
        .wait();
    // A window change carries no reply flag, so the client gets two failures for three requests.
    // Its arrival has to be checked on the server's recorder instead.
    trigger(opened.channel, E::WindowChangeRequest{100, 30, 0, 0}).wait();
    ASSERT_TRUE(opened.recorder->waitUntil(
        [](const ChannelRecorder& r) { return std::count(r.order.begin(), r.order.end(), "failure") == 2; }));
    ASSERT_EQ(pair.serverSessions().size(), 1u);
    auto server = pair.serverSessions()[0];
    // Waits for all three requests to be recorded, since the window change may still be on its way
    // when the second failure reaches the client.
    ASSERT_TRUE(server->waitUntil([](const ChannelRecorder& r) { return r.eventList.size() == 3; }));
    auto sizes = server->eventsOf<E::WindowChangeRequest>();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], (E::WindowChangeRequest{100, 30, 0, 0}));
    EXPECT_EQ(server->eventsOf<E::PseudoTerminalRequest>().at(0).term, "xterm-256color");
    EXPECT_TRUE(opened.channel->isActive());

    // An outbound event that is no channel request is refused without touching the channel.
    try {
        trigger(opened.channel, std::string("not a request")).wait();
        ADD_FAILURE() << "a foreign event was accepted";
    } catch (const runtime::ChannelError& e) {
        EXPECT_EQ(e.kind(), runtime::ChannelError::Kind::operationUnsupported);
    }
    // A clean close here also shows that the refused event above left the channel intact.
    EXPECT_NO_THROW(opened.channel->close().wait());
    ASSERT_TRUE(closedWithin(opened.channel));
    EXPECT_TRUE(server->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    // Closing again: already closed.
    try {
        opened.channel->close().wait();
        ADD_FAILURE() << "second close succeeded";
    } catch (const runtime::ChannelError& e) {
        EXPECT_EQ(e.kind(), runtime::ChannelError::Kind::alreadyClosed);
    }
}

// Echoes about 3 MiB through "cat" and compares the result byte for byte. The transfer can finish
// only if both sides keep reopening their windows while data flows in both directions.
TEST(Connection, DataBeyondTheWindowsCrossesBothWaysWhole)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto opened = pair.open();
    ASSERT_TRUE(opened.channel);
    trigger(opened.channel, E::ExecRequest{"cat", true}).wait();
    // The size is 3145745 bytes. The odd 17 keeps the total from being a multiple of the piece
    // sizes, so the last write is a partial one.
    const std::string payload = randomBytes(3 * 1024 * 1024 + 17, 7);
    // Uneven pieces, some larger than the peer's packet limit, none waiting for the last.
    std::size_t offset = 0;
    // Futures are collected and waited for later, so writes pile up behind the window. Seven
    // rounds of 1, 70000, 200000 and 4096 bytes cover 1918679 bytes in 28 writes; the remaining
    // 1227066 go out as 18 pieces of 65536 and a last one of 47418.
    std::vector<runtime::Future<void>> writes;
    for (std::size_t piece : {1u, 70000u, 200000u, 4096u})
        for (int i = 0; i < 7; ++i, offset += piece)
            writes.push_back(writeText(opened.channel, payload.substr(offset, piece)));
    for (; offset < payload.size(); offset += 65536)
        writes.push_back(writeText(opened.channel, payload.substr(offset, 65536)));
    for (auto& w : writes)
        EXPECT_NO_THROW(w.wait());
    // Closes the output side alone. The end-of-file lets "cat" finish, while the input side stays
    // open for the echo still under way; a full close here could cut that off.
    EXPECT_NO_THROW(opened.channel->close(runtime::CloseMode::output).wait());
    ASSERT_TRUE(closedWithin(opened.channel));
    EXPECT_EQ(closeError(opened.channel), nullptr);
    auto echoed = opened.recorder->stdoutText();
    EXPECT_EQ(echoed.size(), payload.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(echoed == payload);
    auto log = opened.recorder->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "outputClosed"), log.end());
    EXPECT_EQ(opened.recorder->eventsOf<E::ExitStatus>().size(), 1u);
}

// With half-closure turned off, the peer's end-of-file closes the whole channel, but not before
// the data sent ahead of it has been delivered. The exec asks for no reply, so nothing but output,
// status and closing is expected.
TEST(Connection, PeerEndOfFileWithoutHalfClosureClosesTheChannelAfterItsData)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto opened = pair.open(SSHChannelType::session(), /*allowHalfClosure*/ false);
    ASSERT_TRUE(opened.channel);
    trigger(opened.channel, E::ExecRequest{"echo bye", false}).wait();
    ASSERT_TRUE(closedWithin(opened.channel));
    EXPECT_EQ(closeError(opened.channel), nullptr);
    EXPECT_EQ(opened.recorder->stdoutText(), "bye\n");
    auto log = opened.recorder->log();
    // The handler must not be told that the input side closed on its own, because in this mode
    // there is no half-closed state to report.
    EXPECT_EQ(std::find(log.begin(), log.end(), "inputClosed"), log.end());
    EXPECT_EQ(log.back(), "inactive");
}

// Covers both ways to refuse an open: an initializer whose future fails, on the server, and no
// initializer at all, on the client. The creator's promise fails with channelSetupRejected in both
// cases, and the reason number tells them apart: 2 for the failed initializer, 1 for the missing
// one.
TEST(Connection, OpenRefusedByEitherSideFailsTheCreatorsPromise)
{
    ConnectionPairOptions options;
    options.serverInitializer = [](std::shared_ptr<runtime::Channel> channel, SSHChannelType) {
        return channel->eventLoop().makeFailedFuture<void>(std::make_exception_ptr(std::runtime_error("no")));
    };
    ConnectionPair pair(options);
    ASSERT_TRUE(pair.waitUntilActive());
    auto refused = pair.open();
    ASSERT_FALSE(refused.channel);
    EXPECT_EQ(errorType(refused.error), RendoSSHError::ErrorType::channelSetupRejected);
    EXPECT_NE(describe(refused.error).find("Reason: 2"), std::string::npos) << describe(refused.error);

    // The client has no initializer for channels the server opens: it refuses them.
    auto promise = pair.loop().makePromise<std::shared_ptr<runtime::Channel>>();
    // The channel is created on the loop that runs the connection. Capturing by reference works
    // because the wait below keeps this frame alive until the task has run.
    pair.loop().execute([&] { pair.server->createChannel(promise, SSHChannelType::session()); });
    try {
        promise.future().wait();
        ADD_FAILURE() << "the client accepted a channel nothing serves";
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::channelSetupRejected);
        EXPECT_NE(e.description().find("Reason: 1"), std::string::npos) << e.description();
    }
    // The connection carries on.
    EXPECT_EQ(pair.open().channel, nullptr);
    // The open just before is refused again by the same server initializer. That it was answered
    // at all, with the parent channel still active, shows that a refusal costs one channel and not
    // the connection.
    EXPECT_TRUE(pair.clientChannel->isActive());
}

TEST(Connection, ServerOpenedChannelReachesTheClientsInitializerWithItsType)
{
    auto clientSide = std::make_shared<ChannelRecorder>();
    // Declared before the pair, so it is destroyed after it: the initializer holds a reference to
    // this vector and runs on the loop.
    std::vector<SSHChannelType> types;
    ConnectionPairOptions options;
    options.clientInitializer = [clientSide, &types](std::shared_ptr<runtime::Channel> channel,
                                                     SSHChannelType type) {
        types.push_back(type);
        // The recorder has to be added inside the initializer, before the channel becomes active,
        // or it would miss the activation that the test waits for.
        channel->pipeline().addHandler(clientSide);
        return channel->eventLoop().makeSucceededVoidFuture();
    };
    ConnectionPair pair(options);
    ASSERT_TRUE(pair.waitUntilActive());
    auto forwarded = SSHChannelType::forwardedTCPIP(
        SSHChannelType::ForwardedTCPIP("127.0.0.1", 8022, IPEndpoint::parse("10.1.2.3", 5555)));
    auto promise = pair.loop().makePromise<std::shared_ptr<runtime::Channel>>();
    pair.loop().execute([&] { pair.server->createChannel(promise, forwarded); });
    auto serverChannel = promise.future().wait();
    // Activation follows the initializer, so once it is recorded, types has been filled and can be
    // read from the test thread.
    ASSERT_TRUE(clientSide->waitUntil([](const ChannelRecorder& r) { return r.actives == 1; }));
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], forwarded);
    // Both sides know the same pair of numbers, mirrored.
    auto serverLocal = std::any_cast<std::uint32_t>(
        serverChannel->getOption(SSHChildChannelOptions::Types::LocalChannelIdentifierOption).wait());
    // The peer's number is optional because it is unknown until the open is confirmed. The
    // any_cast must name exactly this type, or it throws.
    auto serverPeer = std::any_cast<std::optional<std::uint32_t>>(
        serverChannel->getOption(SSHChildChannelOptions::Types::RemoteChannelIdentifierOption).wait());
    // Each side numbers its own channels from 0, so the first channel is 0 on both ends.
    EXPECT_EQ(serverLocal, 0u);
    EXPECT_EQ(serverPeer, std::optional<std::uint32_t>(0u));
    auto user = std::any_cast<std::optional<std::string>>(
        serverChannel->getOption(SSHChildChannelOptions::Types::UsernameOption).wait());
    EXPECT_EQ(user, std::optional<std::string>("alice"));
    EXPECT_NO_THROW(writeText(serverChannel, "from the server").wait());
    ASSERT_TRUE(clientSide->waitUntil([](const ChannelRecorder& r) { return r.out == "from the server"; }));
    serverChannel->close().wait();
    EXPECT_TRUE(clientSide->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
}

namespace {
class GrantingDelegate final : public GlobalRequestDelegate {
public:
    void tcpForwardingRequest(const GlobalRequest::TCPForwardingRequest& request, RendoSSHHandler&,
                              runtime::Promise<GlobalRequest::TCPForwardingResponse> promise) override
    {
        // Recorded before the promise is completed, so by the time the client has its answer the
        // entry is in the list.
        seen.push_back(request);
        // A listen is answered with the fixed port 40000 whatever port was asked for, and a cancel
        // with no port, so a test can tell from the answer which request it belongs to.
        if (std::holds_alternative<GlobalRequest::TCPForwardingRequest::Listen>(request.value))
            promise.succeed(GlobalRequest::TCPForwardingResponse{40000});
        else
            promise.succeed(GlobalRequest::TCPForwardingResponse{std::nullopt});
    }
    std::vector<GlobalRequest::TCPForwardingRequest> seen;
};

// Sends a forwarding request from the client and returns the future of its reply. A refusal makes
// the future fail; a request made before login is held until the connection is up.
runtime::Future<std::optional<GlobalRequest::TCPForwardingResponse>>
forward(ConnectionPair& pair, GlobalRequest::TCPForwardingRequest request)
{
    auto promise = pair.loop().makePromise<std::optional<GlobalRequest::TCPForwardingResponse>>();
    pair.client->sendTCPForwardingRequest(std::move(request), promise); // hops to the loop
    return promise.future();
}
} // namespace

TEST(Connection, GlobalRequestsAreAnsweredInOrderByTheDelegateOrRefused)
{
    using Req = GlobalRequest::TCPForwardingRequest;
    {
        ConnectionPair pair; // default delegate: refuses
        ASSERT_TRUE(pair.waitUntilActive());
        try {
            forward(pair, Req{Req::Listen{"127.0.0.1", 0}}).wait();
            ADD_FAILURE() << "the default delegate granted a forwarding";
        } catch (const RendoSSHError& e) {
            EXPECT_EQ(e.type(), RendoSSHError::ErrorType::globalRequestRefused);
        }
    }
    auto granting = std::make_shared<GrantingDelegate>();
    ConnectionPairOptions options;
    options.serverGlobalRequestDelegate = granting;
    ConnectionPair pair(options);
    // Sent before login: they wait for the connection and then go out in order.
    auto listen = forward(pair, Req{Req::Listen{"0.0.0.0", 0}});
    // SSH replies to global requests carry no identifier and are matched by order alone. If the
    // two were swapped, listen would come back without a port and cancel with 40000.
    auto cancel = forward(pair, Req{Req::Cancel{"0.0.0.0", 40000}});
    ASSERT_TRUE(pair.waitUntilActive());
    auto bound = listen.wait();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->boundPort, std::optional<std::uint32_t>(40000));
    // There are two levels of optional here: the outer one must be filled, which means a reply
    // arrived, while boundPort inside it stays empty because a cancel binds nothing.
    auto cancelled = cancel.wait();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->boundPort, std::nullopt);
    // A port above 65535 names no port: refused before the delegate hears of it.
    for (auto request : {Req{Req::Listen{"0.0.0.0", 70000}}, Req{Req::Cancel{"0.0.0.0", 65536}}}) {
        // 65536 is the smallest value out of range and 70000 lies well beyond it. That the
        // delegate never saw either is proved below, where its list still holds two entries.
        try {
            forward(pair, request).wait();
            ADD_FAILURE() << "a port above 65535 was taken";
        } catch (const RendoSSHError& e) {
            EXPECT_EQ(e.type(), RendoSSHError::ErrorType::globalRequestRefused);
        }
    }
    // The list is read on the loop, away from any request being handled there. ASSERT_EQ returns
    // from the lambda only, which is enough to guard the indexing after it.
    pair.onLoop([&] {
        ASSERT_EQ(granting->seen.size(), 2u);
        EXPECT_EQ(granting->seen[0], (Req{Req::Listen{"0.0.0.0", 0}}));
        EXPECT_EQ(granting->seen[1], (Req{Req::Cancel{"0.0.0.0", 40000}}));
    });
}

// Queues fifty opens without waiting for login and checks that they keep their order: the channel
// requested as number i must get local number i.
TEST(Connection, ChannelsRequestedBeforeLoginOpenAfterItWithConsecutiveNumbers)
{
    ConnectionPair pair;
    std::vector<std::shared_ptr<ChannelRecorder>> recorders;
    std::vector<runtime::Future<std::shared_ptr<runtime::Channel>>> futures;
    for (int i = 0; i < 50; ++i) {
        recorders.push_back(std::make_shared<ChannelRecorder>());
        // Each channel has its own recorder, so data delivered to the wrong channel would show:
        // channel 7 must read exactly "7\n".
        futures.push_back(pair.openAsync(SSHChannelType::session(), recorders.back(), true));
    }
    std::vector<std::shared_ptr<runtime::Channel>> channels;
    for (auto& f : futures)
        channels.push_back(f.wait());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(
            std::any_cast<std::uint32_t>(
                channels[i]->getOption(SSHChildChannelOptions::Types::LocalChannelIdentifierOption).wait()),
            i);
        // Not waited for, so the commands go out on many channels before the first result is
        // checked and their traffic can interleave.
        trigger(channels[i], E::ExecRequest{"echo " + std::to_string(i), true});
    }
    for (std::size_t i = 0; i < channels.size(); ++i) {
        ASSERT_TRUE(closedWithin(channels[i]));
        EXPECT_EQ(recorders[i]->stdoutText(), std::to_string(i) + "\n");
    }
    // Closed channels leave the multiplexer.
    pair.onLoop([&] { EXPECT_EQ(pair.client->multiplexer()->channelCount(), 0u); });
}

// Damages one packet from the client and follows the consequences: the server gives up the
// connection, the client goes down after it, and the open child channel closes with an error on
// its way out.
TEST(Connection, ATamperedPacketEndsTheConnectionOnBothSidesAndEveryChannel)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto opened = pair.open();
    ASSERT_TRUE(opened.channel);
    trigger(opened.channel, E::ExecRequest{"hold", true}).wait();
    ASSERT_EQ(pair.serverSessions().size(), 1u);
    auto serverSide = pair.serverSessions()[0];

    // Armed after the exec has been sent, so that request gets through intact and the session is
    // running when the damage is done. The future of the write that follows is dropped, since its
    // outcome is not what is tested.
    pair.clientTamperer->armed = true;
    writeText(opened.channel, "this packet fails its tag");

    // The server refuses the packet, says why and closes; our client follows.
    ASSERT_TRUE(pair.serverEvents->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    EXPECT_EQ(pair.serverEvents->errors().size(), 1u);
    ASSERT_TRUE(pair.clientEvents->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    ASSERT_TRUE(closedWithin(opened.channel));
    // The child channel must not look cleanly closed. It reports tcpShutdown, which tells its user
    // that the connection was lost rather than that the command ended.
    EXPECT_EQ(errorType(closeError(opened.channel)), RendoSSHError::ErrorType::tcpShutdown);
    EXPECT_FALSE(opened.channel->isActive());
    EXPECT_TRUE(serverSide->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    pair.onLoop([&] {
        // The two states show the direction: the server found the damage and sent the disconnect
        // message, and the client received it.
        EXPECT_EQ(pair.server->stateMachine().state(), SSHConnectionStateMachine::State::sentDisconnect);
        EXPECT_EQ(pair.client->stateMachine().state(), SSHConnectionStateMachine::State::receivedDisconnect);
    });
    // Nothing more can be asked of the dead connection.
    auto late = pair.open();
    EXPECT_FALSE(late.channel);
    EXPECT_TRUE(late.error);
    // Any exception will do here. What matters is that the request fails instead of waiting
    // forever for a reply.
    try {
        forward(pair, GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{"", 1}})
            .wait();
        ADD_FAILURE() << "a global request on a dead connection succeeded";
    } catch (...) {
    }
}

namespace {
// Keeps every forwarding request unanswered.
class SilentDelegate final : public GlobalRequestDelegate {
public:
    void tcpForwardingRequest(const GlobalRequest::TCPForwardingRequest&, RendoSSHHandler&,
                              runtime::Promise<GlobalRequest::TCPForwardingResponse> promise) override
    {
        // Keeping the promise leaves the request open on the server, so no reply goes back to the
        // client.
        held.push_back(promise);
        // Signals on the first request only, because setting a std::promise a second time throws.
        if (held.size() == 1)
            asked.set_value();
    }
    std::vector<runtime::Promise<GlobalRequest::TCPForwardingResponse>> held;
    std::promise<void> asked;
};

// Waits for the outcome and turns it into text, so a test can compare it in one line: "ok", the
// description of a ChannelError's kind, or the description of whatever else was thrown.
std::string outcomeOf(const runtime::Future<std::optional<GlobalRequest::TCPForwardingResponse>>& f)
{
    try {
        f.wait();
        return "ok";
    } catch (const runtime::ChannelError& e) {
        return runtime::ChannelError::describe(e.kind());
    } catch (...) {
        return describe(std::current_exception());
    }
}
} // namespace

// Removes the client handler from its pipeline at three points of a request's life: a request
// already sent, a channel open made right after the removal, and a request made later. Each must
// fail promptly rather than stay pending.
TEST(Connection, AHandlerThatLeavesItsPipelineFailsEverythingThatWaits)
{
    auto silent = std::make_shared<SilentDelegate>();
    ConnectionPairOptions options;
    options.serverGlobalRequestDelegate = silent;
    ConnectionPair pair(options);
    ASSERT_TRUE(pair.waitUntilActive());
    // A written request whose reply never comes.
    auto awaited = forward(
        pair, GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{"", 1}});
    // Makes sure the request has reached the server, so what fails below is one that was written
    // and awaits its reply, not one still queued in the client.
    ASSERT_EQ(silent->asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto recorder = std::make_shared<ChannelRecorder>();
    // A placeholder from a promise that nobody completes, there so the lambda has something to
    // assign to. It must be replaced before the wait below.
    runtime::Future<std::shared_ptr<runtime::Channel>> creation =
        pair.loop().makePromise<std::shared_ptr<runtime::Channel>>().future();
    // Removal and open share one loop task, so no other task can run between them and the open
    // meets a handler that has only just left.
    pair.onLoop([&] {
        pair.clientChannel->pipeline().removeHandler(pair.client);
        creation = pair.openAsync(SSHChannelType::session(), recorder, true);
    });
    EXPECT_EQ(outcomeOf(awaited), "end of file");
    try {
        creation.wait();
        ADD_FAILURE() << "a channel opened on a removed handler";
    } catch (const runtime::ChannelError& e) {
        EXPECT_EQ(e.kind(), runtime::ChannelError::Kind::eof);
    }
    auto later = forward(
        pair, GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{"", 2}});
    // A request made after the removal is turned away with a different error than those it caught:
    // they end with end of file, this one with I/O on a closed channel.
    EXPECT_EQ(outcomeOf(later), "I/O on closed channel");
}

// Since replies are matched by order, a reply without an outstanding request cannot be assigned to
// anything. The client must treat it as an error and end the connection, child channels included.
TEST(Connection, AReplyNobodyAskedForIsAProtocolViolationThatEndsTheConnection)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto opened = pair.open();
    ASSERT_TRUE(opened.channel);
    pair.onLoop([&] {
        // Writes a bare success message straight through the server's handler, as no regular call
        // would send one unasked. The flush after it pushes the message out.
        pair.server->writeFromChildChannel(SSHMessage(SSHMessage::RequestSuccessMessage{ByteBuffer()}),
                                           std::nullopt);
        pair.server->flushFromChildChannel();
    });
    ASSERT_TRUE(pair.clientEvents->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    auto errors = pair.clientEvents->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorType(errors[0]), RendoSSHError::ErrorType::unexpectedGlobalRequestResponse);
    ASSERT_TRUE(closedWithin(opened.channel));
    // The server heard why before the connection went down.
    ASSERT_TRUE(pair.serverEvents->waitUntil([](const ChannelRecorder& r) { return r.inactives == 1; }));
    // The mirror of the tampered packet: here the client finds the violation, so the server is the
    // side that received the disconnect.
    pair.onLoop([&] {
        EXPECT_EQ(pair.server->stateMachine().state(), SSHConnectionStateMachine::State::receivedDisconnect);
    });
}

// Sends the request the other way, directly on the server's handler because forward() goes through
// the client. Port 2222 is in range, so it is the default delegate that refuses and not the port
// check.
TEST(Connection, ForwardingRequestsFromTheServerMeetTheClientsDefaultRefusal)
{
    ConnectionPair pair;
    ASSERT_TRUE(pair.waitUntilActive());
    auto promise = pair.loop().makePromise<std::optional<GlobalRequest::TCPForwardingResponse>>();
    pair.server->sendTCPForwardingRequest(
        GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{"127.0.0.1", 2222}},
        promise);
    try {
        promise.future().wait();
        ADD_FAILURE() << "the client granted a forwarding it cannot serve";
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::globalRequestRefused);
    }
    // A refused global request must leave the connection up.
    EXPECT_TRUE(pair.clientChannel->isActive());
}
