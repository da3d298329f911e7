// The client's remote port forward through OpenSSH's sshd: a cancelled forward ends its connections
// instead of waiting for their peers (a write held by a peer that never reads included) and fails
// with the cancellation when it was holding, a relay that fails is logged and the forward goes on,
// and a forward that relays many connections keeps nothing of the ones that have ended.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "Korvane/Server/EchoServer.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"
#include "Support/SFTPChannelHarness.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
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

// A TCP target on 127.0.0.1 that serves its n-th connection (from 0) with serve(fd, n), each on a
// thread of its own; the connection is closed after serve returns.
class ScriptedTarget {
public:
    explicit ScriptedTarget(std::function<void(int fd, int n)> serve) : serve_(std::move(serve))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("target");
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (int n = 0;; ++n) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                timeval timeout{30, 0};
                ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                std::lock_guard lock(mutex_);
                workers_.emplace_back([this, c, n] {
                    serve_(c, n);
                    ::close(c);
                });
            }
        });
    }
    ~ScriptedTarget()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        std::lock_guard lock(mutex_);
        for (auto& worker : workers_)
            worker.join();
    }
    int port() const { return port_; }

    // Closes with a reset instead of an orderly end.
    static void reset(int fd)
    {
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Reads until the end of the input, then answers with what it read.
    static void answerAfterTheEnd(int fd)
    {
        std::string question;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            question.append(buffer, std::size_t(n));
        const std::string answer = "answer to " + question;
        (void)!::write(fd, answer.data(), answer.size());
    }

private:
    std::function<void(int, int)> serve_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// True when the connection ends (an orderly end or a reset) before its reads give up; what arrives
// first is read and dropped.
bool readsToTheEnd(int fd)
{
    char buffer[65536];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

} // namespace

// onAccept writes more than a peer that never reads can take in, and waits for a message: the
// cancel ends the wait and the held write (with the cancellation), so onAccept ends, the forward
// with it and the connection is closed (the bound only stops a hang).
TEST(SSHClientRemotePortForwardOpenSSHInterop, ACancelEndsAWriteHeldByAPeerThatNeverReads)
{
    SshdForward t;
    enum class Written { pending, done, cancelled, failed };
    std::atomic<Written> written{Written::pending};
    std::promise<std::shared_ptr<runtime::Channel>> holding;
    // Far beyond what sshd's window, its socket buffers and the peer's small receive buffer hold.
    const std::size_t size = 64u << 20;
    auto forward =
        SSHClientRemotePortForward::withRemotePortForward<rendossh::ByteBuffer, rendossh::ByteBuffer>(
            t.client, "127.0.0.1", 0, addCodec, t.onOpen(),
            [&](std::shared_ptr<Wrapped> wrapped, runtime::Future<void>) {
                auto bulk = rendossh::ByteBuffer::withCapacity(size);
                bulk.writeBytes(std::vector<std::uint8_t>(size, 'w'));
                auto write = wrapped->write(std::move(bulk));
                write.whenComplete([&](const runtime::Result<void>& r) {
                    if (r.ok()) {
                        written = Written::done;
                        return;
                    }
                    try {
                        std::rethrow_exception(r.error());
                    } catch (const runtime::CancellationError&) {
                        written = Written::cancelled;
                    } catch (...) {
                        written = Written::failed;
                    }
                });
                auto next = wrapped->next();
                holding.set_value(wrapped->channel());
                return next.flatMap([write](const std::optional<rendossh::ByteBuffer>&) { return write; });
            },
            t.cancel.future());
    const int bound = await(t.opened.future());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(bound));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto handedOver = holding.get_future();
    ASSERT_EQ(handedOver.wait_for(60s), std::future_status::ready);
    const auto channel = handedOver.get();
    EXPECT_EQ(written.load(), Written::pending);

    t.cancel.succeed();
    const bool ended = eventually([&] { return forward.isDone(); }, 30s);
    EXPECT_TRUE(ended) << "the cancelled forward went on waiting for its held write";
    if (!ended) {
        t.client->close(); // lets the forward end, so that the test can
        try {
            await(forward, 60s);
        } catch (...) {
        }
    }
    // onAccept ended before the cancel request was answered: the forward returns normally.
    EXPECT_NO_THROW(await(forward, 60s));
    EXPECT_EQ(written.load(), Written::cancelled);
    // sshd lets the connection go once the peer has taken what sshd had already accepted; only then
    // does it answer the channel's close.
    EXPECT_TRUE(readsToTheEnd(fd)) << "the peer's connection was closed";
    EXPECT_TRUE(eventually([&] { return channel->closeFuture().isDone(); }, 60s)) << "the SSH channel closed";
    ::close(fd);
    if (ended)
        await(t.client->close());
}

// Connections through one relaying forward, one after the other: a target that resets is logged
// once as the failed connection and the peer's connection is closed; a peer that ends its output
// still gets the answer the target sends only then; the forward goes on throughout.
TEST(SSHClientRemotePortForwardOpenSSHInterop, ARelayThatFailsIsLoggedOnceAndTheForwardGoesOn)
{
    ClientLog log;
    ScriptedTarget target([](int fd, int n) {
        if (n == 0)
            ScriptedTarget::reset(fd);
        else
            ScriptedTarget::answerAfterTheEnd(fd);
    });
    SshdForward t;
    auto relays = std::make_shared<AcceptHandlers>();
    auto forward = SSHClientRemotePortForward::runRemotePortForward(
        t.client, "127.0.0.1", 0, "127.0.0.1", target.port(), t.onOpen(), t.cancel.future(), relays);
    const int bound = await(t.opened.future());
    const std::string failed = "Error in remote port forwarded connection";

    const int fd = connectToLoopback(bound);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(readsToTheEnd(fd)) << "the peer's connection was closed";
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return !log.linesWith(failed).empty(); }, 30s)) << "the failure was logged";

    EXPECT_EQ(roundTrip(bound, "the question\n"), "answer to the question\n");
    ASSERT_TRUE(eventually([&] { return relays->running() == 0; }, 60s));
    const auto errors = log.linesWith(failed);
    ASSERT_EQ(errors.size(), 1u) << "logged once";
    EXPECT_NE(errors[0].find("error=Connection reset by peer"), std::string::npos) << errors[0];

    t.cancel.succeed();
    EXPECT_NO_THROW(await(forward, 60s));
    await(t.client->close());
}

// The basic form, cancelled while it holds the forward open: one cancel request goes out (sshd
// listens there no more) and the forward fails with the cancellation.
TEST(SSHClientRemotePortForwardOpenSSHInterop, ACancelWhileTheForwardIsHeldFailsWithTheCancellation)
{
    SshdForward t;
    auto forward = SSHClientRemotePortForward::withRemotePortForward(
        t.client, "127.0.0.1", 0, t.onOpen(),
        [](std::shared_ptr<runtime::Channel> channel, const rendossh::SSHChannelType::ForwardedTCPIP&) {
            return channel->eventLoop().makeSucceededVoidFuture();
        },
        t.cancel.future());
    const int bound = await(t.opened.future());
    // The hold has begun once the forward waits for the cancellation.
    ASSERT_TRUE(eventually([&] { return t.cancel.future().waitingContinuations() == 1; }, 60s));
    t.cancel.succeed();
    EXPECT_THROW(await(forward, 60s), runtime::CancellationError);
    EXPECT_EQ(roundTrip(bound, "after\n"), "") << "sshd listens there no more";
    await(t.client->close());
}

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
            [&](std::shared_ptr<Wrapped> wrapped, runtime::Future<void>) {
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

// onAccept waits on a connection of its own to a target that never answers, not on the wrapper:
// the forward's stop reaches it, so it closes that connection and ends with the cancel (the bound
// only stops a hang).
TEST(SSHClientRemotePortForwardOpenSSHInterop, ACancelReachesATypedOnAcceptThatWaitsOnSomethingElse)
{
    std::promise<void> released;
    ScriptedTarget target([quiet = released.get_future().share()](int, int) { quiet.wait(); });
    // The target lets its connections go at the end, whatever became of the test.
    struct Release {
        std::promise<void>& released;
        bool done = false;
        void operator()()
        {
            if (!std::exchange(done, true))
                released.set_value();
        }
        ~Release() { (*this)(); }
    } release{released};
    SshdForward t;
    std::promise<std::shared_ptr<runtime::Channel>> waiting;
    auto forward =
        SSHClientRemotePortForward::withRemotePortForward<rendossh::ByteBuffer, rendossh::ByteBuffer>(
            t.client, "127.0.0.1", 0, addCodec, t.onOpen(),
            [&](std::shared_ptr<Wrapped> wrapped, runtime::Future<void> stop) {
                return runtime::ClientBootstrap(wrapped->channel()->eventLoop())
                    .connectTimeout(30s)
                    .connect("127.0.0.1", target.port())
                    .flatMap([&, stop](const std::shared_ptr<runtime::Channel>& own) {
                        stop.whenComplete([own](const runtime::Result<void>&) { own->close(); });
                        waiting.set_value(own);
                        return own->closeFuture();
                    });
            },
            t.cancel.future());
    const int bound = await(t.opened.future());
    const int fd = connectToLoopback(bound);
    ASSERT_GE(fd, 0);
    auto handedOver = waiting.get_future();
    ASSERT_EQ(handedOver.wait_for(60s), std::future_status::ready);
    const auto own = handedOver.get();

    t.cancel.succeed();
    const bool ended = eventually([&] { return forward.isDone(); }, 30s);
    EXPECT_TRUE(ended) << "the cancelled forward went on waiting for its handler's own connection";
    release(); // lets the forward end, so that the test can
    // Whichever part of the forward ended first decides: the handler, or the forward itself.
    try {
        await(forward, 60s);
    } catch (const runtime::CancellationError&) {
    }
    EXPECT_TRUE(own->closeFuture().isDone()) << "the handler closed its own connection";
    EXPECT_TRUE(readsToTheEnd(fd)) << "the peer's connection was closed";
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
