// The client's remote port forward against a server scripted message by message: a forwarded
// connection whose peer sends at once, before the caller has attached anything to the channel, and
// a forward that ends while a connection is still being served.
#include "Support/SSHClientTestSupport.h"
#include "Support/ScriptedSSHServer.h"

#include "Korvane/Client/SSHClient.h"
#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

using namespace korvane;
using korvane::test::await;
using korvane::test::ScriptedSSHServer;
using M = rendossh::SSHMessage;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t forwardedPort = 8022;

// Collects the bytes that reach the end of a forwarded channel's pipeline.
class Collector final : public runtime::ChannelHandler {
public:
    void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
    {
        if (auto* d = std::any_cast<rendossh::SSHChannelData>(&data)) {
            std::lock_guard lock(mutex_);
            text_ += d->data.readableString();
        }
    }
    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Grants the forward, hands one connection over whose peer sends `greeting` as soon as the channel
// is open, then asks a question of its own: its answer shows that the client has taken the
// greeting off the wire. Then the script signals `delivered`, and answers the cancel request.
void serveOneEagerConnection(ScriptedSSHServer::Connection& c, const std::string& greeting,
                             std::promise<void>& delivered)
{
    if (!c.acceptLogin())
        return;
    auto listen = c.expect<M::GlobalRequestMessage>();
    if (!listen)
        return;
    c.send(M(M::RequestSuccessMessage{}));
    c.send(M(M::ChannelOpenMessage{
        M::ChannelOpenMessage::ForwardedTCPIP{"127.0.0.1", forwardedPort,
                                              rendossh::IPEndpoint::parse("127.0.0.1", 40000)},
        7, 1u << 20, 32768}));
    auto confirmation = c.expect<M::ChannelOpenConfirmationMessage>();
    if (!confirmation)
        return;
    c.send(M(M::ChannelDataMessage{confirmation->senderChannel, rendossh::ByteBuffer::fromString(greeting)}));
    c.send(M(M::GlobalRequestMessage{true, M::GlobalRequestMessage::Unknown{"x", {}}}));
    if (!c.expect<M::RequestFailureMessage>())
        return;
    delivered.set_value();
    // The cancel request, once the caller ends the forward (a window adjust may come first).
    for (;;) {
        auto next = c.receive(20s);
        if (!next)
            return;
        if (auto* request = next->as<M::GlobalRequestMessage>()) {
            if (!std::holds_alternative<M::GlobalRequestMessage::CancelTcpipForward>(request->type))
                return;
            c.send(M(M::RequestSuccessMessage{}));
            // Once this is answered, the client has taken the cancel reply too.
            c.send(M(M::GlobalRequestMessage{true, M::GlobalRequestMessage::Unknown{"x", {}}}));
            c.expect<M::RequestFailureMessage>();
            return;
        }
    }
}

void openForwardedChannel(ScriptedSSHServer::Connection& c, std::uint32_t number)
{
    c.send(M(M::ChannelOpenMessage{
        M::ChannelOpenMessage::ForwardedTCPIP{"127.0.0.1", forwardedPort,
                                              rendossh::IPEndpoint::parse("127.0.0.1", 40000 + number)},
        number, 1u << 20, 32768}));
}

// The next message other than the upkeep of channels that are ending (their EOF and CLOSE, the
// latter answered: `clientNumbers` maps our number of a channel to the client's) and window
// adjustments.
std::optional<M> receiveSkippingUpkeep(ScriptedSSHServer::Connection& c,
                                       const std::map<std::uint32_t, std::uint32_t>& clientNumbers)
{
    for (;;) {
        auto next = c.receive();
        if (!next)
            return next;
        if (const auto* close = next->as<M::ChannelCloseMessage>()) {
            if (const auto found = clientNumbers.find(close->recipientChannel); found != clientNumbers.end())
                c.send(M(M::ChannelCloseMessage{found->second}));
            continue;
        }
        if (next->is<M::ChannelEOFMessage>() || next->is<M::ChannelWindowAdjustMessage>())
            continue;
        return next;
    }
}

// What became of a channel the server opened while the client's cancel request waited for its
// reply.
enum class LateChannel { notOpened, refused, confirmed };

// Grants the forward and hands one connection over. Once the client asks to cancel, and before
// answering, opens another channel for the forward and notes what the client made of it; then
// answers the cancel request.
void openAChannelWhileTheCancelIsInFlight(ScriptedSSHServer::Connection& c, std::atomic<LateChannel>& late)
{
    if (!c.acceptLogin() || !c.expect<M::GlobalRequestMessage>())
        return;
    c.send(M(M::RequestSuccessMessage{}));
    std::map<std::uint32_t, std::uint32_t> clientNumbers;
    openForwardedChannel(c, 7);
    const auto first = c.expect<M::ChannelOpenConfirmationMessage>();
    if (!first)
        return;
    clientNumbers[7] = first->senderChannel;
    for (;;) {
        auto next = receiveSkippingUpkeep(c, clientNumbers);
        if (!next)
            return;
        const auto* request = next->as<M::GlobalRequestMessage>();
        if (request && std::holds_alternative<M::GlobalRequestMessage::CancelTcpipForward>(request->type))
            break;
    }
    openForwardedChannel(c, 8);
    for (;;) {
        auto next = receiveSkippingUpkeep(c, clientNumbers);
        if (!next)
            return;
        if (next->is<M::ChannelOpenFailureMessage>()) {
            late = LateChannel::refused;
            break;
        }
        if (const auto* confirmation = next->as<M::ChannelOpenConfirmationMessage>()) {
            clientNumbers[8] = confirmation->senderChannel;
            late = LateChannel::confirmed;
            break;
        }
    }
    c.send(M(M::RequestSuccessMessage{}));
    // Once this is answered, the client has taken the cancel reply too.
    c.send(M(M::GlobalRequestMessage{true, M::GlobalRequestMessage::Unknown{"x", {}}}));
    while (auto next = receiveSkippingUpkeep(c, clientNumbers))
        if (next->is<M::RequestFailureMessage>())
            return;
}

// Grants the forward, optionally hands one connection over, then answers the cancel requests:
// refuses them (the client tries twice) or grants the first. Counts the cancel requests.
void answerCancels(ScriptedSSHServer::Connection& c, bool openChannel, bool refuse, std::atomic<int>& cancels)
{
    if (!c.acceptLogin() || !c.expect<M::GlobalRequestMessage>())
        return;
    c.send(M(M::RequestSuccessMessage{}));
    std::map<std::uint32_t, std::uint32_t> clientNumbers;
    if (openChannel) {
        openForwardedChannel(c, 7);
        const auto confirmation = c.expect<M::ChannelOpenConfirmationMessage>();
        if (!confirmation)
            return;
        clientNumbers[7] = confirmation->senderChannel;
    }
    while (auto next = receiveSkippingUpkeep(c, clientNumbers)) {
        const auto* request = next->as<M::GlobalRequestMessage>();
        if (!request || !std::holds_alternative<M::GlobalRequestMessage::CancelTcpipForward>(request->type))
            continue;
        ++cancels;
        if (!refuse) {
            c.send(M(M::RequestSuccessMessage{}));
            break;
        }
        c.send(M(M::RequestFailureMessage{}));
        if (cancels == 2)
            break;
    }
    c.send(M(M::GlobalRequestMessage{true, M::GlobalRequestMessage::Unknown{"x", {}}}));
    while (auto next = receiveSkippingUpkeep(c, clientNumbers))
        if (next->is<M::RequestFailureMessage>())
            return;
}

SSHClientSettings settingsFor(const ScriptedSSHServer& server)
{
    SSHClientSettings settings(
        "127.0.0.1", server.port(),
        [] { return SSHAuthenticationMethod::passwordBased("alice", "correct horse"); },
        SSHHostKeyValidator::acceptAnything());
    settings.timeouts = korvane::test::patientTimeouts();
    return settings;
}

} // namespace

TEST(SSHClientRemotePortForward, WhatTheFirstPeerSendsWaitsForTheCallersHandlerAndTheForwardWaitsForItsEnd)
{
    // The caller attaches its handler only after work of its own (here: until the test lets it),
    // and the peer's greeting has reached the client long before; it must still be read then.
    const std::string greeting = "hello at once\n";
    std::promise<void> delivered;
    ScriptedSSHServer server(
        [&](ScriptedSSHServer::Connection& c) { serveOneEagerConnection(c, greeting, delivered); });
    auto client = await(SSHClient::connect(settingsFor(server)));
    auto& loop = runtime::EventLoopGroup::shared().next();

    auto collector = std::make_shared<Collector>();
    runtime::Promise<void> attach(loop);   // the caller's own work is done
    runtime::Promise<void> finished(loop); // the caller is done with the connection
    runtime::Promise<void> cancel(loop);
    std::atomic<bool> acceptEnded{false};
    std::atomic<bool> acceptRunningWhenTheForwardEnded{false};
    auto forward = SSHClientRemotePortForward::withRemotePortForward(
        client, "127.0.0.1", forwardedPort, nullptr,
        [&loop](SSHRemotePortForward) { return loop.makeSucceededVoidFuture(); },
        [&](std::shared_ptr<runtime::Channel> channel, runtime::Future<void>) {
            runtime::Promise<void> served(channel->eventLoop());
            attach.future().whenComplete([&, channel, served](const runtime::Result<void>&) {
                channel->eventLoop().execute([&, channel, served] {
                    channel->pipeline().addHandler(collector);
                    channel->setOptionSync(runtime::ChannelOption::autoRead(), true);
                    channel->pipeline().read();
                    finished.future().whenComplete([&, served](const runtime::Result<void>&) {
                        acceptEnded = true;
                        served.succeed();
                    });
                });
            });
            return served.future();
        },
        cancel.future());
    forward.whenComplete(
        [&](const runtime::Result<void>&) { acceptRunningWhenTheForwardEnded = !acceptEnded; });

    ASSERT_EQ(delivered.get_future().wait_for(20s), std::future_status::ready);
    attach.succeed();
    EXPECT_TRUE(korvane::test::eventually([&] { return collector->text() == greeting; }, 10s))
        << "read: \"" << collector->text() << "\"";

    // The forward is cancelled while the connection is still served: it ends only after that.
    cancel.succeed();
    ASSERT_TRUE(server.waitUntilDone());
    finished.succeed();
    await(forward);
    EXPECT_FALSE(acceptRunningWhenTheForwardEnded);
    await(client->close());
}

// Once the caller has cancelled, no new channel reaches onAccept, even one that comes while the
// cancel request is still unanswered (the server may still open them then); the connection that
// was being served is told and ends with the forward.
TEST(SSHClientRemotePortForward, AChannelOpenedWhileTheCancelIsInFlightNeverReachesOnAccept)
{
    std::atomic<LateChannel> late{LateChannel::notOpened};
    ScriptedSSHServer server(
        [&](ScriptedSSHServer::Connection& c) { openAChannelWhileTheCancelIsInFlight(c, late); });
    auto client = await(SSHClient::connect(settingsFor(server)));
    auto& loop = runtime::EventLoopGroup::shared().next();
    runtime::Promise<void> cancel(loop);
    std::atomic<int> accepted{0};
    std::promise<void> firstAccepted;
    auto forward = SSHClientRemotePortForward::withRemotePortForward(
        client, "127.0.0.1", forwardedPort, nullptr,
        [&loop](SSHRemotePortForward) { return loop.makeSucceededVoidFuture(); },
        [&](std::shared_ptr<runtime::Channel>, runtime::Future<void> stop) {
            if (++accepted == 1)
                firstAccepted.set_value();
            // Served until the forward says stop.
            return stop;
        },
        cancel.future());
    ASSERT_EQ(firstAccepted.get_future().wait_for(60s), std::future_status::ready);

    cancel.succeed();
    ASSERT_TRUE(server.waitUntilDone(60s));
    EXPECT_NO_THROW(await(forward, 60s));
    EXPECT_EQ(late.load(), LateChannel::refused);
    EXPECT_EQ(accepted.load(), 1);
    await(client->close());
}

// The forward and its handlers end on their own; whichever ends first decides the outcome, given
// once both have ended. A forward that ends stops its handlers as a cancelling caller does.
TEST(SSHClientRemotePortForward, TheFirstOfTheForwardAndItsHandlersToEndDecidesTheOutcome)
{
    struct Case {
        const char* name;
        bool onOpenFails;
        bool refuseCancels;
        const char* failure; // none: the form returns normally
        int cancels;
    };
    const Case cases[] = {
        // Cancelled with no connection, the handlers are done at once; the forward still sends
        // its two cancel requests before the form returns.
        {"the handlers, after a cancel the server refused", false, true, nullptr, 2},
        // The handler serves until told: the forward ends first, with onOpen's failure.
        {"the forward, when onOpen fails", true, false, "onOpen gave up", 1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::atomic<int> cancels{0};
        ScriptedSSHServer server([&](ScriptedSSHServer::Connection& c) {
            answerCancels(c, t.onOpenFails, t.refuseCancels, cancels);
        });
        auto client = await(SSHClient::connect(settingsFor(server)));
        auto& loop = runtime::EventLoopGroup::shared().next();
        runtime::Promise<void> cancel(loop);
        runtime::Promise<void> accepted(loop);
        std::atomic<bool> handlerEnded{false};
        auto forward = SSHClientRemotePortForward::withRemotePortForward(
            client, "127.0.0.1", forwardedPort, nullptr,
            [&](SSHRemotePortForward) {
                if (!t.onOpenFails)
                    return loop.makeSucceededVoidFuture();
                // Fails once a connection is being served.
                return accepted.future().flatMap([&loop] {
                    return loop.makeFailedFuture<void>(
                        std::make_exception_ptr(std::runtime_error("onOpen gave up")));
                });
            },
            [&](std::shared_ptr<runtime::Channel>, runtime::Future<void> stop) {
                accepted.succeed();
                return stop.map([&] { handlerEnded = true; });
            },
            cancel.future());
        if (!t.onOpenFails)
            cancel.succeed();
        try {
            await(forward, 60s);
            EXPECT_EQ(t.failure, nullptr) << "returned normally";
        } catch (const std::exception& e) {
            EXPECT_NE(t.failure, nullptr) << e.what();
            if (t.failure) {
                EXPECT_STREQ(e.what(), t.failure);
            }
        }
        EXPECT_EQ(cancels.load(), t.cancels) << "the cancel requests were answered before the form ended";
        EXPECT_EQ(handlerEnded.load(), t.onOpenFails) << "the running handler was told to stop";
        ASSERT_TRUE(server.waitUntilDone(60s));
        await(client->close());
    }
}
