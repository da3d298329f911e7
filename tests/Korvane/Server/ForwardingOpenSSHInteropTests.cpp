// Forwarding against OpenSSH: its ssh through the server's direct-tcpip channels (-W) and remote
// forwards (-R), and the library's client asking sshd for a remote forward.
#include "EchoServer.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/DirectTCPIP/DirectTCPIPForwardingDelegate.h"
#include "Korvane/DirectTCPIP/ProxyChannelHandler.h"
#include "Korvane/RemotePortForward/AsyncRemotePortForwardDelegate.h"
#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/ChannelOption.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <span>
#include <thread>

using namespace korvane;
using namespace korvane::test;
using tavik::test::ProcessOptions;
using tavik::test::runProcess;

namespace {

// The echo server outlives the loop while each case gets a server and delegate of its own, so a
// list set for one case cannot leak into the next.
TEST(ForwardingOpenSSHInterop, DirectTcpipReachesAllowedTargetsOnly)
{
    EchoServer echo;
    struct Case {
        const char* name;
        // An unset list places no limit, while a list that is set but empty admits nothing: "no
        // lists" must reach the target and "empty port list" must not.
        std::optional<std::vector<std::string>> hosts;
        std::optional<std::vector<int>> ports;
        bool reaches;
    };
    const std::vector<Case> cases{
        {"no lists", std::nullopt, std::nullopt, true},
        {"host and port listed", std::vector<std::string>{"127.0.0.1"}, std::vector<int>{echo.port()}, true},
        {"host listed in another form", std::vector<std::string>{"localhost"}, std::nullopt, false},
        {"empty port list", std::nullopt, std::vector<int>{}, false},
        {"other port listed", std::nullopt, std::vector<int>{echo.port() + 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer t;
        auto delegate = std::make_shared<DirectTCPIPForwardingDelegate>();
        delegate->whitelistedHosts = c.hosts;
        delegate->whitelistedPorts = c.ports;
        t.server->enableDirectTCPIP(delegate);
        // The count runs on across cases: the first two have already connected by the time the
        // refusals are tried, so a refusal is checked against this snapshot and not against zero.
        const int before = echo.accepted.load();
        ProcessOptions options;
        // With -W, ssh joins its own stdin and stdout to the channel, so this text travels to the
        // echo server and has to come back as the whole of r.out.
        options.input = "ping through the tunnel\n";
        const auto r = runProcess(t.ssh({"-W", "127.0.0.1:" + std::to_string(echo.port())}, ""), options);
        if (c.reaches) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "ping through the tunnel\n");
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(echo.accepted.load(), before) << "no connection is attempted";
        }
    }
}

// ssh -L from a Unix socket names no originator address ("" and port 0); the channel is served
// all the same, and the connection with everything on it goes on.
TEST(ForwardingOpenSSHInterop, ALocalForwardFromAUnixSocketKeepsTheConnection)
{
    EchoServer echo;
    TestServer t;
    t.server->enableDirectTCPIP(std::make_shared<DirectTCPIPForwardingDelegate>());
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    tavik::test::TempDir dir;
    const auto socketPath = dir.file("fwd.sock"), stop = dir.file("stop");
    // The remote command reads a line from this FIFO, which keeps the session open until the test
    // writes one. That makes the session a witness: if serving a forwarded channel broke the
    // connection, the command could not end normally.
    ASSERT_EQ(::mkfifo(stop.c_str(), 0600), 0);
    // Held open both ways for the whole test: the command's open never waits for a writer, and
    // what is written stays until it reads it, whichever comes first.
    const int stopFd = ::open(stop.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(stopFd, 0);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    tavik::test::ProcessResult session;
    // The session's command waits for the test to say it is done.
    std::thread ssh([&] {
        session = runProcess(t.ssh({"-o", "ExitOnForwardFailure=yes", "-L",
                                    socketPath + ":127.0.0.1:" + std::to_string(echo.port())},
                                   "read line < " + stop),
                             options);
    });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // The connection through the forward: -1 while nothing listens there (ssh binds, then listens).
    const auto connectToForward = [&] {
        // Every try makes a new socket, because one whose connect failed cannot portably be used
        // again. On success the caller owns the descriptor; on failure it is closed here.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        return -1;
    };
    int first = -1;
    // The attempt that succeeds is kept in first and becomes connection 0 of the loop below, so
    // the probe is itself the first use of the forward. After a timeout first is -1, and the loop
    // reports that too.
    EXPECT_TRUE(eventually([&] { return (first = connectToForward()) >= 0; }, std::chrono::seconds(30)));
    std::vector<std::string> echoed;
    // Two rounds are needed: the first shows that a channel without an originator address is
    // served, the second that the connection still takes another one afterwards.
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? first : connectToForward();
        const std::string text = "ping " + std::to_string(i) + "\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test program.
        if (fd < 0 ||
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "the forward is gone before connection " << i;
            if (fd >= 0)
                ::close(fd);
            // Leaving the loop, not the function, lets the code below still release the remote
            // command and join the thread.
            break;
        }
        // The bound keeps a lost echo from hanging the test: recv then returns -1, the loop ends,
        // and the missing text shows up in the comparison of echoed. Shutting down the sending
        // side next gives the echo server its end of input, so the reply can end as well.
        timeval bound{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::shutdown(fd, SHUT_WR);
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        echoed.push_back(got);
    }
    // This has to come before the join. The line satisfies the command's read, the command exits
    // with 0 and ssh follows; without it the join would last until the process timeout.
    EXPECT_EQ(::write(stopFd, "done\n", 5), 5);
    ssh.join();
    ::close(stopFd);
    EXPECT_EQ(echoed, (std::vector<std::string>{"ping 0\n", "ping 1\n"}));
    // ssh passes on the remote command's exit status, so 0 means the session survived both
    // forwarded connections and ended by itself.
    EXPECT_EQ(session.exitCode, 0) << session.err;
}

TEST(ForwardingOpenSSHInterop, DirectTcpipIsRefusedWithoutADelegate)
{
    EchoServer echo;
    TestServer t;
    ProcessOptions options;
    options.input = "ping\n";
    const auto r = runProcess(t.ssh({"-W", "127.0.0.1:" + std::to_string(echo.port())}, ""), options);
    EXPECT_NE(r.exitCode, 0);
    // This echo server is new to the test, so plain zero will do: the refusal has to come before
    // the target is contacted.
    EXPECT_EQ(echo.accepted.load(), 0);
}

// Hands every connection that the ready-made delegate accepts back to the client that asked, over
// a forwarded-tcpip channel.
class ForwardToClient final : public RemotePortForwardDelegate {
public:
    // The inner delegate does the listening and the port check, and passes what it accepts to
    // relay(). The callback holds a plain this, so the object has to outlive the last connection
    // the inner delegate hands over.
    explicit ForwardToClient(std::optional<std::vector<int>> allowedPorts)
        : inner_(std::make_shared<AsyncRemotePortForwardDelegate>(
              runtime::EventLoopGroup::shared(), std::nullopt, std::move(allowedPorts), TestServer::logger(),
              [this](std::shared_ptr<runtime::SocketChannel> connection, asio::ip::tcp::endpoint peer) {
                  return relay(std::move(connection), peer);
              }))
    {}

    // Handler and host are stored before the inner delegate starts, so that a connection accepted
    // at once finds them. The port has to wait for the result, since the bound port is known only
    // then. There is one set of fields, so a later request replaces what relay() uses.
    runtime::Future<std::optional<int>> startListening(const std::string& host, int port,
                                                       rendossh::RendoSSHHandler& handler,
                                                       runtime::EventLoop& loop,
                                                       const SSHContext& context) override
    {
        {
            std::lock_guard lock(mutex_);
            // A weak reference is kept, so this delegate does not prolong the life of a client's
            // handler after its connection has gone.
            handler_ = handler.shared_from_this();
            host_ = host;
        }
        return inner_->startListening(host, port, handler, loop, context)
            .map([this](const std::optional<int>& p) {
                std::lock_guard lock(mutex_);
                // A result without a port is stored as 0 and passed on unchanged, so the server
                // still sees the refusal.
                port_ = p.value_or(0);
                return p;
            });
    }
    runtime::Future<void> stopListening(const std::string& host, int port, rendossh::RendoSSHHandler& handler,
                                        runtime::EventLoop& loop, const SSHContext& context) override
    {
        ++stops;
        return inner_->stopListening(host, port, handler, loop, context);
    }
    std::atomic<int> stops{0};

private:
    // Joins one accepted TCP connection to a new forwarded-tcpip channel. The socket is paused,
    // the channel is opened with its half of the relay in place, and then the socket gets its own
    // half and starts reading. Both handlers share one ProxyRelay, which passes bytes from one
    // side to the other.
    runtime::Future<void> relay(std::shared_ptr<runtime::SocketChannel> connection,
                                asio::ip::tcp::endpoint peer)
    {
        std::shared_ptr<rendossh::RendoSSHHandler> handler;
        std::string host;
        int port = 0;
        {
            // The fields are copied under the lock and used outside it, so the mutex is not held
            // while the channel is being opened.
            std::lock_guard lock(mutex_);
            handler = handler_.lock();
            host = host_;
            port = port_;
        }
        auto& loop = connection->eventLoop();
        // The client's connection can close while its forward's listener still takes one: its handler
        // then outlives the channel it sat on.
        const auto parent = handler ? handler->parentChannel() : nullptr;
        if (!parent)
            return loop.makeFailedFuture<void>(std::make_exception_ptr(std::runtime_error("no client")));
        // Nothing in the socket's pipeline can take data yet. Reading stays off until the channel
        // is open, or early bytes would arrive before the handler that relays them.
        connection->setOptionSync(runtime::ChannelOption::autoRead(), false);
        // A peer may finish sending and still wait for its reply. With half closure allowed, its
        // end of input does not take down the direction the reply needs.
        connection->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
        auto proxy = std::make_shared<ProxyRelay>();
        proxy->attach(ProxyRelay::Side::tcp, connection);
        rendossh::RendoSSHHandler::ChannelPromise opened(parent->eventLoop());
        // ssh finds the target of its -R option by the listening address and port named here, so
        // they have to be the host as requested and the port really bound. The last argument tells
        // it who connected.
        handler->createChannel(
            opened,
            rendossh::SSHChannelType::forwardedTCPIP(rendossh::SSHChannelType::ForwardedTCPIP(
                host, port, rendossh::IPEndpoint::parse(peer.address().to_string(), peer.port()))),
            [proxy](std::shared_ptr<runtime::Channel> channel, rendossh::SSHChannelType) {
                proxy->attach(ProxyRelay::Side::ssh, channel);
                // The codec goes in first, so incoming channel data is turned into buffers before
                // the relay handler sees it, and the handler's outgoing buffers pass through the
                // codec on their way out.
                channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
                channel->pipeline().addHandler(
                    std::make_shared<ProxyChannelHandler>(proxy, ProxyRelay::Side::ssh));
                return channel->eventLoop().makeSucceededVoidFuture();
            });
        // This runs only if the channel opened; a refusal goes to the caller as the failure of the
        // returned future.
        return opened.future().map([connection, proxy](const std::shared_ptr<runtime::Channel>&) {
            // The channel's promise belongs to the parent connection's loop, while the socket may
            // live on another, so the change to its pipeline is sent to the socket's own loop. The
            // returned future does not wait for that step.
            connection->eventLoop().execute([connection, proxy] {
                connection->pipeline().addHandler(
                    std::make_shared<ProxyChannelHandler>(proxy, ProxyRelay::Side::tcp));
                // Reading is turned on after the handler is in place; the other way round, the
                // first bytes could pass it by.
                connection->setOptionSync(runtime::ChannelOption::autoRead(), true);
            });
        });
    }

    std::shared_ptr<AsyncRemotePortForwardDelegate> inner_;
    // Guards the three fields below, which are written when a forward starts and read when a
    // connection comes in, possibly on different loops.
    std::mutex mutex_;
    std::weak_ptr<rendossh::RendoSSHHandler> handler_;
    std::string host_;
    int port_ = 0;
};

TEST(ForwardingOpenSSHInterop, RemoteForwardCarriesConnectionsBackToTheClient)
{
    EchoServer echo;
    TestServer t;
    t.server->enableRemotePortForward(std::make_shared<ForwardToClient>(std::nullopt));
    const int remotePort = tavik::test::freeTcpPort();
    auto args =
        t.ssh({"-N", "-o", "ExitOnForwardFailure=yes", "-R",
               "127.0.0.1:" + std::to_string(remotePort) + ":127.0.0.1:" + std::to_string(echo.port())},
              "");
    // With -N ssh runs no command and does not end by itself while the forward is up, so it runs
    // in the background and its log serves the failure messages.
    tavik::test::BackgroundProcess ssh(args, t.dir.file("ssh.log"));
    ASSERT_TRUE(tavik::test::waitForTcpPort(remotePort, std::chrono::seconds(10)))
        << tavik::test::readFile(t.dir.file("ssh.log"));
    EXPECT_EQ(roundTrip(remotePort, "first\n"), "first\n") << tavik::test::readFile(t.dir.file("ssh.log"));
    // This is larger than a single SSH data message usually carries, so the relay has to keep many
    // pieces complete and in order.
    const std::string big(100000, 'r');
    const auto back = roundTrip(remotePort, big);
    EXPECT_EQ(back.size(), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 100,000-byte strings.
    EXPECT_TRUE(back == big);
    // The two round trips account for two connections; the check is a lower bound because anything
    // else that touches the remote port is relayed as well.
    EXPECT_GE(echo.accepted.load(), 2);
}

TEST(ForwardingOpenSSHInterop, RemoteForwardOutsideTheAllowedPortsIsRefused)
{
    TestServer t;
    const int remotePort = tavik::test::freeTcpPort();
    // The list holds just the neighbouring port, so the request fails on the port and not because
    // forwarding is off.
    t.server->enableRemotePortForward(std::make_shared<ForwardToClient>(std::vector<int>{remotePort + 1}));
    const auto r = runProcess(t.ssh({"-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                     "127.0.0.1:" + std::to_string(remotePort) + ":127.0.0.1:9"},
                                    ""));
    EXPECT_NE(r.exitCode, 0);
    // A failed login would also give a non-zero exit, so the message has to show that the forward
    // was what failed.
    EXPECT_NE(r.err.find("forwarding"), std::string::npos) << r.err;
}

TEST(ForwardingOpenSSHInterop, RemoteForwardsBelongToTheConnectionThatAskedForThem)
{
    TestServer t;
    t.server->enableRemotePortForward(std::make_shared<ForwardToClient>(std::nullopt));
    // A second connection of the same user cannot cancel the first one's forward; the forward ends
    // with the connection that owns it.
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto r = runProcess({"/usr/bin/python3",
                               TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/forward_owner_client.py",
                               std::to_string(t.server->port()), serverUser, serverPassword},
                              options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Comparing the whole output fixes the order of the steps as well: still listening after the
    // foreign cancel, closed after the owner has left.
    EXPECT_EQ(r.out, "bound\nafter-foreign-cancel listening\nafter-owner-left closed\n") << r.err;
}

TEST(ForwardingOpenSSHInterop, AConnectionHoldsNoMoreRemoteForwardsThanItsCap)
{
    SSHServerSettings settings;
    settings.maxRemoteForwardsPerConnection = 1;
    TestServer t(settings);
    t.server->enableRemotePortForward(std::make_shared<ForwardToClient>(std::nullopt));
    const int first = tavik::test::freeTcpPort();
    const int second = tavik::test::freeTcpPort();
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto r = runProcess(t.ssh({"-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                     "127.0.0.1:" + std::to_string(first) + ":127.0.0.1:9", "-R",
                                     "127.0.0.1:" + std::to_string(second) + ":127.0.0.1:9"},
                                    ""),
                              options);
    // Had both forwards been granted, ssh -N would run until the 30-second bound and be killed,
    // giving 128 + 9 = 137. That is non-zero too, so it has to be ruled out by itself before the
    // next check means anything.
    EXPECT_NE(r.exitCode, 128 + SIGKILL) << "both forwards were granted";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("forwarding failed"), std::string::npos) << r.err;
}

TEST(ForwardingOpenSSHInterop, ClientRemoteForwardThroughSshdRelaysAndCancels)
{
    EchoServer echo;
    tavik::test::SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    runtime::Promise<void> cancel(runtime::EventLoopGroup::shared().next());
    runtime::Promise<int> opened(runtime::EventLoopGroup::shared().next());
    // Port 0 lets sshd pick the port, which the callback passes on through opened. The returned
    // future stays pending while the forward is up and completes after cancel, with connections
    // relayed to the echo server in between.
    auto forward = SSHClientRemotePortForward::runRemotePortForward(
        client, "127.0.0.1", 0, "127.0.0.1", echo.port(),
        [opened](SSHRemotePortForward f) {
            opened.succeed(f.boundPort);
            return runtime::EventLoopGroup::shared().next().makeSucceededVoidFuture();
        },
        cancel.future());
    const int bound = await(opened.future());
    ASSERT_GT(bound, 0);
    EXPECT_EQ(roundTrip(bound, "over sshd\n"), "over sshd\n");

    // The same address again on this client is refused before anything is sent.
    runtime::Promise<void> never(runtime::EventLoopGroup::shared().next());
    try {
        // Port 0 could in principle get a different port each time, yet the repeated request is
        // refused. The promise never is not completed, so a cancel cannot be what ends this call.
        await(SSHClientRemotePortForward::withRemotePortForward(
            client, "127.0.0.1", 0,
            [](SSHRemotePortForward) {
                return runtime::EventLoopGroup::shared().next().makeSucceededVoidFuture();
            },
            [](std::shared_ptr<runtime::Channel> c, const rendossh::SSHChannelType::ForwardedTCPIP&) {
                return c->eventLoop().makeSucceededVoidFuture();
            },
            never.future()));
        ADD_FAILURE() << "a second forward of the same address opened";
    } catch (const SSHClientError& e) {
        EXPECT_EQ(e.kind(), SSHClientError::Kind::channelCreationFailed);
    }

    cancel.succeed();
    // Waiting for the forward to finish comes before the probe below; otherwise the probe could
    // reach a listener that sshd is still taking down.
    await(forward);
    // Cancelled: sshd no longer listens there.
    EXPECT_EQ(roundTrip(bound, "after\n"), "");
    await(client->close());
}

// Connections relayed when the forward is cancelled end with it: the forward completes only once
// each of them is closed, on both sides.
TEST(ForwardingOpenSSHInterop, ACancelledClientRemoteForwardClosesItsRelayedConnections)
{
    EchoServer echo;
    tavik::test::SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    auto& loop = runtime::EventLoopGroup::shared().next();
    runtime::Promise<void> cancel(loop);
    runtime::Promise<int> opened(loop);
    auto forward = SSHClientRemotePortForward::runRemotePortForward(
        client, "127.0.0.1", 0, "127.0.0.1", echo.port(),
        [opened, &loop](SSHRemotePortForward f) {
            opened.succeed(f.boundPort);
            return loop.makeSucceededVoidFuture();
        },
        cancel.future());
    const int bound = await(opened.future());
    ASSERT_GT(bound, 0);

    // Two connections through the forward, each still open after an echo.
    std::vector<int> held;
    for (const char* text : {"one\n", "two\n"}) {
        const int fd = connectToLoopback(bound);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
        // The buffer is zeroed and longer than either four-byte text, so what is read stays
        // terminated and can be compared as a string.
        char back[16] = {};
        ASSERT_EQ(::read(fd, back, sizeof back), ssize_t(std::strlen(text)));
        EXPECT_EQ(std::string(back), text);
        held.push_back(fd);
    }
    // Both connections have to be relayed right through to the target before the cancel, or the
    // test would not cover closing them.
    ASSERT_TRUE(eventually([&] { return echo.accepted.load() == 2; }, std::chrono::seconds(30)));

    // Atomic because the completion callback may run on the loop's thread while the test reads it
    // on its own.
    std::atomic<bool> forwardEnded{false};
    forward.whenComplete([&](const runtime::Result<void>&) { forwardEnded = true; });
    cancel.succeed();
    EXPECT_NO_THROW(await(forward)) << "the forward ends";
    for (const int fd : held) {
        char byte = 0;
        // A read of 0 is an orderly end of stream. A reset would give -1, and a connection left
        // open would block here.
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "the relayed connection was closed (not left open)";
        ::close(fd);
    }
    EXPECT_TRUE(forwardEnded);
    await(client->close());
}

// Sits just before a channel wrapper: counts the messages handed to it and notes every read the
// wrapper asks for while it already holds `limit` of them (nothing is taken while `judging`).
class ReadAheadWatch final : public runtime::ChannelHandler {
public:
    explicit ReadAheadWatch(std::size_t limit) : limit_(limit) {}
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override
    {
        // The count only grows; it is not lowered when the caller takes a message. It therefore
        // equals what the wrapper holds just as long as nothing is taken, which is why judging has
        // to be off before that starts.
        ++handedOn_;
        ctx.fireChannelRead(std::move(data));
    }
    void read(runtime::ChannelHandlerContext& ctx) override
    {
        if (judging && handedOn_ >= limit_)
            ++readsAskedWhenFull;
        // The read is passed on whether or not it was counted, so watching does not change the
        // flow being measured.
        ctx.read();
    }
    std::atomic<bool> judging{true};
    std::atomic<std::size_t> readsAskedWhenFull{0};

private:
    const std::size_t limit_;
    std::size_t handedOn_ = 0; // on the channel's loop
};

// The typed form hands each connection over as an AsyncChannel: what the peer sends (more than the
// channel's window) is read ahead only as far as the wrapper's limit while the caller is busy, then
// taken message by message; the connection closes once the caller's work is done.
TEST(ForwardingOpenSSHInterop, TheTypedForwardReadsAheadOnlySoFarAndClosesWhenDone)
{
    using Wrapped = runtime::AsyncChannel<rendossh::ByteBuffer, rendossh::ByteBuffer>;
    tavik::test::SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    auto& loop = runtime::EventLoopGroup::shared().next();
    runtime::Promise<void> cancel(loop);
    runtime::Promise<int> opened(loop);
    runtime::Promise<void> go(loop);
    // A weak pointer travels to the test, so holding it cannot keep the wrapper alive and hide a
    // connection that fails to close.
    std::promise<std::weak_ptr<Wrapped>> accepted;
    constexpr std::size_t limit = 2;
    // One watch serves the forward, and its count would mix several connections, so the test makes
    // exactly one.
    const auto watch = std::make_shared<ReadAheadWatch>(limit);

    // Counts what arrives until the input ends, then answers with the count.
    struct Counter : std::enable_shared_from_this<Counter> {
        explicit Counter(std::shared_ptr<Wrapped> wrapped)
            : channel(std::move(wrapped)), done(channel->channel()->eventLoop())
        {}
        // Declared before done, whose initializer takes the event loop from it; members are
        // initialized in declaration order.
        std::shared_ptr<Wrapped> channel;
        runtime::Promise<void> done;
        std::size_t bytes = 0;
        // Takes one message, adds its size and calls itself for the next, so a new message is
        // requested only after the last was counted. An error fails done, and an empty optional
        // means the input has ended. The callback holds self, which keeps the counter alive
        // between steps.
        void step()
        {
            channel->next().whenComplete(
                [self = shared_from_this()](const runtime::Result<std::optional<rendossh::ByteBuffer>>& got) {
                    if (!got.ok()) {
                        self->done.fail(got.error());
                        return;
                    }
                    if (!got.value()) {
                        const std::string answer = std::to_string(self->bytes) + "\n";
                        rendossh::ByteBuffer out;
                        out.writeBytes(
                            std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
                        // done completes after the write has finished, whatever its result,
                        // because the connection is closed once done completes and an earlier
                        // close could cut off the answer.
                        self->channel->write(std::move(out))
                            .whenComplete([self](const runtime::Result<void>&) { self->done.succeed(); });
                        return;
                    }
                    self->bytes += got.value()->readableBytes();
                    self->step();
                });
        }
    };
    auto forward =
        SSHClientRemotePortForward::withRemotePortForward<rendossh::ByteBuffer, rendossh::ByteBuffer>(
            client, "127.0.0.1", 0,
            [watch](std::shared_ptr<runtime::Channel> channel) {
                channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
                // Placed after the codec and ahead of the wrapper, the watch counts the same
                // buffers the wrapper gets and sees the wrapper's read requests on their way out.
                channel->pipeline().addHandler(watch);
                return channel->eventLoop().makeSucceededVoidFuture();
            },
            [opened, &loop](SSHRemotePortForward f) {
                opened.succeed(f.boundPort);
                return loop.makeSucceededVoidFuture();
            },
            [&](std::shared_ptr<Wrapped> channel, runtime::Future<void>) {
                accepted.set_value(channel);
                auto counter = std::make_shared<Counter>(channel);
                // Counting starts when the test completes go. The step is sent to the channel's
                // own loop, where the following steps run too, so bytes needs no lock.
                go.future().whenComplete([counter](const runtime::Result<void>&) {
                    counter->channel->channel()->eventLoop().execute([counter] { counter->step(); });
                });
                return counter->done.future();
            },
            cancel.future(), Wrapped::Configuration{.lowWatermark = 1, .highWatermark = limit});
    const int bound = await(opened.future());
    ASSERT_GT(bound, 0);

    // Twice the client's window: the rest waits at sshd until the caller takes messages.
    const std::string sent(4 << 20, 'x');
    std::string answer;
    bool closed = false;
    // The peer needs its own thread: once the windows and socket buffers are full its writes block
    // until the caller takes messages, which the test starts later. The results answer and closed
    // are plain variables, read after join().
    std::thread peer([&] {
        const int fd = connectToLoopback(bound);
        if (fd >= 0) {
            for (std::size_t at = 0; at < sent.size();) {
                const auto n = ::write(fd, sent.data() + at, sent.size() - at);
                if (n <= 0)
                    break;
                at += std::size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            char buffer[64];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, std::size_t(n));
            // Only an orderly end of stream counts as closed; a read error leaves it false.
            closed = n == 0;
            ::close(fd);
        }
    });

    auto acceptedFuture = accepted.get_future();
    ASSERT_EQ(acceptedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Only the caller's own work holds the wrapper.
    const std::weak_ptr<Wrapped> handedOver = acceptedFuture.get();
    // Asks on the channel's loop, where the wrapper's state changes, and holds a strong reference
    // just for the question. A wrapper that is already gone counts as 0.
    const auto waiting = [&] {
        const auto channel = handedOver.lock();
        return channel
                   ? await(channel->channel()->eventLoop().submit([channel] { return channel->waiting(); }))
                   : std::size_t(0);
    };
    // Nobody takes anything yet: the wrapper fills up to its limit and then stops asking. One read
    // hands over all the channel holds, so on a busy machine the last read may pass the limit; what
    // arrives after it waits in the channel, under its window, not in the wrapper.
    std::size_t held = 0;
    EXPECT_TRUE(eventually([&] { return (held = waiting()) >= limit; }, std::chrono::seconds(30)));
    // Fifty equal samples show that the filling has stopped, not merely that the limit was reached
    // once.
    for (int sample = 0; sample < 50; ++sample)
        EXPECT_EQ(waiting(), held);
    // Whatever one read brought, the wrapper asked for none once it held its limit.
    EXPECT_EQ(watch->readsAskedWhenFull.load(), 0u);

    // This has to come before go: taking messages makes the wrapper ask for more, rightly, while
    // the watch's count is still past the limit.
    watch->judging = false;
    go.succeed();
    peer.join();
    // 4 << 20 is 4,194,304, so the expected answer is "4194304" and a newline; a lost or repeated
    // message would change the number.
    EXPECT_EQ(answer, std::to_string(sent.size()) + "\n") << "all of it, taken message by message";
    EXPECT_TRUE(closed) << "the connection closed once the caller was done";

    cancel.succeed();
    EXPECT_NO_THROW(await(forward));
    await(client->close());
}

} // namespace
