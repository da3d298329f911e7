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
        [&](std::shared_ptr<runtime::Channel> channel) {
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
