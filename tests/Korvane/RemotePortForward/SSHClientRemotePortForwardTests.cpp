// The client's remote port forward against a server scripted message by message: a forwarded
// connection whose peer sends at once, before the caller has attached anything to the channel, a
// forward that ends while a connection is still being served, the two roads of a cancel, and the
// typed form's wrapping of each channel before it is confirmed.
#include "Support/SFTPChannelHarness.h"
#include "Support/SSHClientTestSupport.h"
#include "Support/ScriptedSSHServer.h"

#include "Korvane/Client/SSHClient.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

using namespace korvane;
using korvane::test::await;
using korvane::test::ClientLog;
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

// How the server answers one cancel request.
enum class CancelAnswer { grant, refuse, hangUp };

// Grants the forward, then answers the cancel requests in turn with `answers` (the last answer for
// every one beyond them) until the client or the script closes the connection, counting them.
void answerCancelsWith(ScriptedSSHServer::Connection& c, std::vector<CancelAnswer> answers,
                       std::atomic<int>& cancels)
{
    if (!c.acceptLogin() || !c.expect<M::GlobalRequestMessage>())
        return;
    c.send(M(M::RequestSuccessMessage{}));
    while (auto next = receiveSkippingUpkeep(c, {})) {
        const auto* request = next->as<M::GlobalRequestMessage>();
        if (!request || !std::holds_alternative<M::GlobalRequestMessage::CancelTcpipForward>(request->type))
            continue;
        const auto answer = answers[std::min<std::size_t>(std::size_t(cancels++), answers.size() - 1)];
        if (answer == CancelAnswer::hangUp) {
            c.hangUp();
            return;
        }
        if (answer == CancelAnswer::refuse)
            c.send(M(M::RequestFailureMessage{}));
        else
            c.send(M(M::RequestSuccessMessage{}));
    }
}

// What became of the forwarded channels a script opened, in order.
struct Opened {
    std::vector<LateChannel> channels;
    std::promise<void> done;
};

// Grants the forward and opens two channels for it, one after the other, noting whether each was
// refused or confirmed; then answers the cancel request.
void openTwoChannels(ScriptedSSHServer::Connection& c, Opened& opened)
{
    if (!c.acceptLogin() || !c.expect<M::GlobalRequestMessage>())
        return;
    c.send(M(M::RequestSuccessMessage{}));
    std::map<std::uint32_t, std::uint32_t> clientNumbers;
    for (const std::uint32_t number : {7u, 8u}) {
        openForwardedChannel(c, number);
        for (;;) {
            auto next = receiveSkippingUpkeep(c, clientNumbers);
            if (!next)
                return;
            if (next->is<M::ChannelOpenFailureMessage>()) {
                opened.channels.push_back(LateChannel::refused);
                break;
            }
            if (const auto* confirmation = next->as<M::ChannelOpenConfirmationMessage>()) {
                clientNumbers[number] = confirmation->senderChannel;
                opened.channels.push_back(LateChannel::confirmed);
                break;
            }
        }
    }
    opened.done.set_value();
    while (auto next = receiveSkippingUpkeep(c, clientNumbers)) {
        const auto* request = next->as<M::GlobalRequestMessage>();
        if (request && std::holds_alternative<M::GlobalRequestMessage::CancelTcpipForward>(request->type))
            c.send(M(M::RequestSuccessMessage{}));
    }
}

// Refuses the first read asked of the channel, the one a wrapper asks for as it is put on the
// channel: wrapping fails. Later reads pass.
class RefusesTheFirstRead final : public runtime::ChannelHandler {
public:
    void read(runtime::ChannelHandlerContext& ctx) override
    {
        if (!refused_) {
            refused_ = true;
            throw std::runtime_error("no reading here");
        }
        ctx.read();
    }

private:
    bool refused_ = false;
};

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

    // The forward is cancelled while the connection is still served: it ends only after that, with
    // the outcome of the forward's own part, which ended first (cancelled while it held).
    cancel.succeed();
    ASSERT_TRUE(server.waitUntilDone());
    finished.succeed();
    EXPECT_THROW(await(forward), runtime::CancellationError);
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
        // Cancelled before the forward is even asked for, so that it is certainly cancelled before
        // its hold begins.
        if (!t.onOpenFails)
            cancel.succeed();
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

// Cancelled once the forward holds (after onOpen has returned), the forward sends one cancel request
// and fails with the cancellation, or with the cancel request's failure. Cancelled before that, it
// tries the cancel request twice and returns normally once one is granted; else it fails with the
// first failure, or with the second's when that one fails too (a refusal and a lost connection tell
// the two apart).
TEST(SSHClientRemotePortForward, ACancelDuringTheHoldFailsWithTheCancellationAndOneBeforeItReturns)
{
    enum class When { beforeTheHold, duringTheHold };
    enum class Outcome { returned, cancelled, refused, connectionLost };
    using A = CancelAnswer;
    struct Case {
        const char* name;
        When when;
        std::vector<CancelAnswer> answers;
        int cancels;
        Outcome outcome;
    };
    const Case cases[] = {
        {"before the hold, granted", When::beforeTheHold, {A::grant}, 1, Outcome::returned},
        {"before the hold, refused twice", When::beforeTheHold, {A::refuse}, 2, Outcome::refused},
        {"before the hold, refused, then granted",
         When::beforeTheHold,
         {A::refuse, A::grant},
         2,
         Outcome::refused},
        {"before the hold, refused, then the connection lost",
         When::beforeTheHold,
         {A::refuse, A::hangUp},
         2,
         Outcome::connectionLost},
        {"during the hold, granted", When::duringTheHold, {A::grant}, 1, Outcome::cancelled},
        {"during the hold, refused", When::duringTheHold, {A::refuse}, 1, Outcome::refused},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::atomic<int> cancels{0};
        ScriptedSSHServer server(
            [&](ScriptedSSHServer::Connection& c) { answerCancelsWith(c, t.answers, cancels); });
        auto client = await(SSHClient::connect(settingsFor(server)));
        auto& loop = runtime::EventLoopGroup::shared().next();
        runtime::Promise<void> cancel(loop);
        std::promise<void> opened;
        auto forward = SSHClientRemotePortForward::withRemotePortForward(
            client, "127.0.0.1", forwardedPort,
            [&](SSHRemotePortForward) {
                // Cancelled while onOpen still runs: the hold has not begun.
                if (t.when == When::beforeTheHold)
                    cancel.succeed();
                opened.set_value();
                return loop.makeSucceededVoidFuture();
            },
            [](std::shared_ptr<runtime::Channel> channel, const rendossh::SSHChannelType::ForwardedTCPIP&) {
                return channel->eventLoop().makeSucceededVoidFuture();
            },
            cancel.future());
        ASSERT_EQ(opened.get_future().wait_for(60s), std::future_status::ready);
        if (t.when == When::duringTheHold) {
            // The hold has begun once the forward waits for the cancellation.
            ASSERT_TRUE(
                korvane::test::eventually([&] { return cancel.future().waitingContinuations() == 1; }, 60s));
            cancel.succeed();
        }
        Outcome outcome = Outcome::returned;
        try {
            await(forward, 60s);
        } catch (const runtime::CancellationError&) {
            outcome = Outcome::cancelled;
        } catch (const rendossh::RendoSSHError& e) {
            using Type = rendossh::RendoSSHError::ErrorType;
            EXPECT_TRUE(e.type() == Type::globalRequestRefused || e.type() == Type::tcpShutdown) << e.what();
            outcome = e.type() == Type::globalRequestRefused ? Outcome::refused : Outcome::connectionLost;
        }
        EXPECT_EQ(outcome, t.outcome);
        EXPECT_EQ(cancels.load(), t.cancels);
        try {
            await(client->close());
        } catch (...) {
        }
        ASSERT_TRUE(server.waitUntilDone(60s));
    }
}

// The typed form says that it sets up over the channel wrapper, and wraps each channel before the
// channel is confirmed: one it cannot wrap is refused, never handed to onAccept and not logged as a
// failed connection; the forward and its other channels go on.
TEST(SSHClientRemotePortForward, TheTypedFormRefusesAChannelItCannotWrap)
{
    using Wrapped = runtime::AsyncChannel<rendossh::ByteBuffer, rendossh::ByteBuffer>;
    ClientLog log;
    Opened opened;
    ScriptedSSHServer server([&](ScriptedSSHServer::Connection& c) { openTwoChannels(c, opened); });
    auto client = await(SSHClient::connect(settingsFor(server)));
    auto& loop = runtime::EventLoopGroup::shared().next();
    runtime::Promise<void> cancel(loop);
    std::atomic<int> configured{0};
    std::atomic<int> accepted{0};
    auto forward =
        SSHClientRemotePortForward::withRemotePortForward<rendossh::ByteBuffer, rendossh::ByteBuffer>(
            client, "127.0.0.1", forwardedPort,
            [&](std::shared_ptr<runtime::Channel> channel) {
                channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
                if (configured++ == 0)
                    channel->pipeline().addHandler(std::make_shared<RefusesTheFirstRead>());
                return channel->eventLoop().makeSucceededVoidFuture();
            },
            [&loop](SSHRemotePortForward) { return loop.makeSucceededVoidFuture(); },
            [&](std::shared_ptr<Wrapped> wrapped, runtime::Future<void>) {
                ++accepted;
                // Served until the forward stops.
                return wrapped->next().map([](const std::optional<rendossh::ByteBuffer>&) {});
            },
            cancel.future());
    ASSERT_EQ(opened.done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(opened.channels, (std::vector{LateChannel::refused, LateChannel::confirmed}));

    cancel.succeed();
    EXPECT_NO_THROW(await(forward, 60s));
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(log.linesWith("Error in remote port forwarded connection"), std::vector<std::string>{});
    const auto setUp = log.linesWith("over the asynchronous channel wrapper");
    ASSERT_EQ(setUp.size(), 1u) << "the set-up message, once";
    EXPECT_NE(setUp[0].find("host=127.0.0.1 port=" + std::to_string(forwardedPort)), std::string::npos)
        << setUp[0];
    await(client->close());
    ASSERT_TRUE(server.waitUntilDone(60s));
}
