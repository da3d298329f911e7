// The client's remote port forward through OpenSSH's sshd: a cancelled forward ends its connections
// instead of waiting for their peers, and a forward that relays many connections keeps nothing of
// the ones that have ended.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "Korvane/Server/EchoServer.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/EventLoopGroup.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

using Wrapped = runtime::AsyncChannel<rendossh::ByteBuffer, rendossh::ByteBuffer>;

runtime::Future<void> addCodec(std::shared_ptr<runtime::Channel> channel)
{
    channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
    return channel->eventLoop().makeSucceededVoidFuture();
}

// A client logged in to a fresh sshd, and a forward's two ends that the test holds: the caller's
// cancellation and the port sshd reports.
struct SshdForward {
    tavik::test::SshdServer sshd{quietSessions()};
    std::shared_ptr<SSHClient> client = await(SSHClient::connect(sshdSettings(sshd)));
    runtime::EventLoop& loop = runtime::EventLoopGroup::shared().next();
    runtime::Promise<void> cancel{loop};
    runtime::Promise<int> opened{loop};

    SSHClientRemotePortForward::OnOpen onOpen()
    {
        return [opened = opened, &loop = loop](SSHRemotePortForward forward) {
            opened.succeed(forward.boundPort);
            return loop.makeSucceededVoidFuture();
        };
    }
};

} // namespace

// The caller's onAccept waits for a message that never comes: cancelling the forward ends that
// wait, and the forward ends with the connection closed on both sides (the bound only stops a hang).
TEST(SSHClientRemotePortForwardOpenSSHInterop, ACancelledTypedForwardEndsTheReadsOfAQuietConnection)
{
    SshdForward t;
    enum class Outcome { pending, message, end, error };
    std::atomic<Outcome> outcome{Outcome::pending};
    std::promise<std::shared_ptr<runtime::Channel>> waiting;
    auto forward =
        SSHClientRemotePortForward::withRemotePortForward<rendossh::ByteBuffer, rendossh::ByteBuffer>(
            t.client, "127.0.0.1", 0, addCodec, t.onOpen(),
            [&](std::shared_ptr<Wrapped> wrapped) {
                auto next = wrapped->next();
                waiting.set_value(wrapped->channel());
                return next.map([&](const std::optional<rendossh::ByteBuffer>& message) {
                    outcome = message ? Outcome::message : Outcome::end;
                });
            },
            t.cancel.future());
    const int bound = await(t.opened.future());
    const int fd = connectToLoopback(bound);
    ASSERT_GE(fd, 0);
    auto handedOver = waiting.get_future();
    ASSERT_EQ(handedOver.wait_for(60s), std::future_status::ready);
    const auto channel = handedOver.get();

    t.cancel.succeed();
    const bool ended = eventually([&] { return forward.isDone(); }, 60s);
    EXPECT_TRUE(ended) << "the cancelled forward went on waiting for its quiet connection";
    if (!ended)
        ::shutdown(fd, SHUT_WR); // lets the forward end, so that the test can
    EXPECT_NO_THROW(await(forward, 60s));
    EXPECT_EQ(outcome.load(), Outcome::end) << "the wait on next() ended with the input";
    EXPECT_TRUE(eventually([&] { return channel->closeFuture().isDone(); }, 60s)) << "the SSH channel closed";
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "the peer's connection was closed";
    ::close(fd);
    await(t.client->close());
}

// Every relay that has ended leaves nothing behind: the forward keeps no relay that has ended, and
// the caller's cancellation holds only what the forward itself needs, however many connections went
// through (several at a time, as a busy forward sees them).
TEST(SSHClientRemotePortForwardOpenSSHInterop, AThousandShortConnectionsLeaveNoStateBehind)
{
    EchoServer echo;
    SshdForward t;
    auto relays = std::make_shared<AcceptHandlers>();
    auto forward = SSHClientRemotePortForward::runRemotePortForward(
        t.client, "127.0.0.1", 0, "127.0.0.1", echo.port(), t.onOpen(), t.cancel.future(), relays);
    const int bound = await(t.opened.future());
    ASSERT_EQ(roundTrip(bound, "first\n"), "first\n");
    const auto held = t.cancel.future().waitingContinuations();

    constexpr int peers = 8;
    constexpr int connectionsEach = 125;
    std::atomic<int> echoed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < peers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < connectionsEach; ++i) {
                const std::string text = std::to_string(p) + ":" + std::to_string(i) + "\n";
                if (roundTrip(bound, text) == text)
                    ++echoed;
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(echoed.load(), peers * connectionsEach);
    EXPECT_TRUE(eventually([&] { return relays->running() == 0; }, 60s))
        << relays->running() << " relays of ended connections are still kept";
    EXPECT_EQ(t.cancel.future().waitingContinuations(), held);

    t.cancel.succeed();
    EXPECT_NO_THROW(await(forward, 60s));
    await(t.client->close());
}
