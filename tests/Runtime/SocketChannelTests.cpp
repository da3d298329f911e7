/*
 * Runs client channels over real loopback TCP connections against a blocking peer that has a
 * thread of its own. The peer waits for an agreed number of bytes, sends them back and shuts down
 * its sending half, which gives the client both data and an end of input to react to. A collector
 * handler in the client's pipeline gathers the results on the event loop, and its promises let the
 * test thread wait for a stage before checking it. Tests must send as many bytes as the peer was
 * told to echo and must see the channel closed before the peer goes out of scope, because its
 * destructor joins the thread.
 */
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace runtime;
using namespace std::chrono_literals;

namespace {

// Collects what the socket delivers; completes promises when expected amounts arrive.
class Collector final : public ChannelHandler {
public:
    explicit Collector(EventLoop& loop) : inputClosed(loop), inactive(loop) {}
    // TCP keeps no message boundaries, so one write may arrive as several reads. The pieces are
    // appended and compared as a whole.
    void channelRead(ChannelHandlerContext&, AnyMessage data) override
    {
        auto b = std::any_cast<Bytes>(data);
        received.insert(received.end(), b.begin(), b.end());
    }
    void channelReadComplete(ChannelHandlerContext&) override { ++readCompletes; }
    void userInboundEventTriggered(ChannelHandlerContext&, AnyMessage e) override
    {
        if (std::any_cast<ChannelEvent>(e) == ChannelEvent::inputClosed())
            inputClosed.succeed();
    }
    void channelInactive(ChannelHandlerContext&) override { inactive.succeed(); }
    void handlerRemoved(ChannelHandlerContext&) override { removed = true; }
    void errorCaught(ChannelHandlerContext&, std::exception_ptr e) override
    {
        // An exception_ptr cannot be inspected directly, so it is rethrown here to get at its
        // text.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    }
    std::vector<std::string> errors;
    Bytes received;
    int readCompletes = 0;
    bool removed = false;
    Promise<void> inputClosed;
    Promise<void> inactive;
};

// A blocking peer on its own thread: accepts one connection, echoes `echo` bytes, then shuts
// down its sending half.
struct Peer {
    asio::io_context io;
    // Port 0 lets the system choose a free port, which port() reads back. The acceptor listens
    // from construction on, so a client may connect before the thread has reached accept.
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    int port() const { return acceptor.local_endpoint().port(); }
    void echoThenShutdown(std::size_t echo)
    {
        thread = std::thread([this, echo] {
            asio::ip::tcp::socket s(io);
            acceptor.accept(s);
            Bytes buf(echo);
            // Blocks until exactly `echo` bytes have arrived, so nothing is sent back before the
            // whole payload is here.
            asio::read(s, asio::buffer(buf));
            asio::write(s, asio::buffer(buf));
            s.shutdown(asio::socket_base::shutdown_send);
            std::error_code ec;
            Bytes rest(16);
            // Holds the socket open after the half closure, so the client sees only the end of
            // input and not a full close. The overload with an error code keeps the client's
            // closing from throwing on this thread.
            s.read_some(asio::buffer(rest), ec); // until our side closes
        });
    }
    // Destroying a std::thread that is still joinable ends the program, hence the join. It returns
    // only after the peer's last read has, which needs the client side to be closed.
    ~Peer()
    {
        if (thread.joinable())
            thread.join();
    }
};

// The option and the collector are set in the initializer and not after the future completes,
// because by then the peer's bytes or its end of input could already be arriving.
Future<std::shared_ptr<Channel>> connectWith(EventLoop& loop, int port, std::shared_ptr<Collector> c,
                                             bool halfClosure)
{
    return ClientBootstrap(loop)
        .connectTimeout(5s)
        .channelInitializer([c, halfClosure](std::shared_ptr<Channel> ch) {
            ch->setOptionSync(ChannelOption::allowRemoteHalfClosure(), halfClosure);
            ch->pipeline().addHandler(c);
            return ch->eventLoop().makeSucceededVoidFuture();
        })
        .connect("127.0.0.1", port);
}

} // namespace

TEST(SocketChannel, EchoesWritesAndReportsTheRemoteHalfClosure)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    Peer peer;
    Bytes payload(100000);
    // The cast keeps the value modulo 256, so i = 37 gives 259 and is stored as 3. The pattern
    // repeats only every 256 bytes, so most lost or swapped pieces would show in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    peer.echoThenShutdown(payload.size());

    auto collector = std::make_shared<Collector>(loop);
    auto channel = connectWith(loop, peer.port(), collector, true).wait();
    EXPECT_TRUE(channel->isActive());
    channel->writeAndFlush(payload).wait();
    collector->inputClosed.future().wait();
    // The collector is filled on the loop, so it is read there too, after the promise has told
    // that the input ended.
    loop.submit([&] {
            EXPECT_EQ(collector->received, payload);
            EXPECT_GE(collector->readCompletes, 1);
            EXPECT_TRUE(channel->isActive()); // half-closed, still open for writing
            EXPECT_EQ(collector->errors, std::vector<std::string>{});
        })
        .wait();
    channel->close().wait();
    channel->closeFuture().wait();
    collector->inactive.future().wait();
    EXPECT_TRUE(collector->removed);
    // The channel is already closed, so a second close fails its future instead of succeeding
    // again, and so does a later write.
    EXPECT_THROW(channel->close().wait(), ChannelError);
    EXPECT_THROW(channel->writeAndFlush(Bytes{1}).wait(), ChannelError);
}

TEST(SocketChannel, RemoteEndOfFileClosesTheChannelByDefault)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    Peer peer;
    peer.echoThenShutdown(3);
    auto collector = std::make_shared<Collector>(loop);
    auto channel = connectWith(loop, peer.port(), collector, false).wait();
    channel->writeAndFlush(Bytes{1, 2, 3}).wait();
    // No close() is called here: with half closure switched off, the peer's shutdown alone must
    // complete this future. It would wait forever if the channel stayed open.
    channel->closeFuture().wait();
    EXPECT_FALSE(channel->isActive());
    loop.submit([&] { EXPECT_EQ(collector->received, (Bytes{1, 2, 3})); }).wait();
}

TEST(SocketChannel, WritesOfOtherTypesAreRefused)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    Peer peer;
    peer.echoThenShutdown(1);
    auto collector = std::make_shared<Collector>(loop);
    auto channel = connectWith(loop, peer.port(), collector, true).wait();
    try {
        channel->writeAndFlush(std::string("text")).wait();
        FAIL() << "a string write must be refused";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.kind(), ChannelError::Kind::unsupportedMessage);
    }
    // The refusal leaves the channel usable. This is the single byte the peer waits for, and
    // without it the peer would never shut down its half.
    channel->writeAndFlush(Bytes{9}).wait();
    collector->inputClosed.future().wait();
    channel->close().wait();
}

TEST(SocketChannel, ConnectFailuresReachTheFuture)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    // Refused: a port that was just free.
    int port;
    {
        // The acceptor takes a free port and gives it up at the end of the block, so nobody is
        // listening there when the connection is tried.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = a.local_endpoint().port();
    }
    auto collector = std::make_shared<Collector>(loop);
    EXPECT_THROW(connectWith(loop, port, collector, false).wait(), std::system_error);

    // Time-out: a listener whose accept queue is full never completes the handshake.
    asio::io_context io;
    asio::ip::tcp::acceptor full(io);
    // Opened, bound and set to listen in separate steps so that the queue length can be given; the
    // constructor that takes an endpoint would listen with its default length.
    full.open(asio::ip::tcp::v4());
    full.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    full.listen(0);
    // Plain non-blocking sockets: their handshakes fill the queue without waiting here.
    std::vector<int> fillers;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(full.local_endpoint().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
        // On a non-blocking socket connect returns at once with the handshake still under way, so
        // its result is not looked at. The descriptors are kept open to hold their places in the
        // queue and are closed at the end.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // Gives the handshakes time to fill the queue before the connection under test is started.
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    try {
        ClientBootstrap(loop).connectTimeout(150ms).connect("127.0.0.1", full.local_endpoint().port()).wait();
        FAIL() << "the connection must time out";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.kind(), ChannelError::Kind::connectTimeout);
        EXPECT_EQ(e.timeout(), 150ms);
    }
    // A wide limit for slow machines that still proves the attempt gave up by itself soon after
    // its 150 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (int fd : fillers)
        ::close(fd);
}

TEST(SocketChannel, SharedBuffersGoOutInOrderAndAreReleasedOnceWritten)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    Peer peer;
    peer.echoThenShutdown(7);
    auto collector = std::make_shared<Collector>(loop);
    auto channel = connectWith(loop, peer.port(), collector, true).wait();

    auto reused = std::make_shared<Bytes>(Bytes{1, 2, 3});
    // The three writes are issued without waiting in between, so they may be queued together.
    // Their sizes, 3 + 1 + 3, make up the 7 bytes the peer echoes.
    auto first = channel->writeAndFlush(SharedBytes(reused));
    auto second = channel->writeAndFlush(Bytes{4});
    auto third = channel->writeAndFlush(SharedBytes(std::make_shared<Bytes>(Bytes{5, 6, 7})));
    first.wait();
    second.wait();
    third.wait();
    // Written: only the writer holds the buffer, so it may fill it again.
    loop.submit([&] { EXPECT_EQ(reused.use_count(), 1); }).wait();
    // A default-constructed SharedBytes is refused through the future, and the check of the
    // received bytes below shows that it added nothing to the stream.
    EXPECT_THROW(channel->writeAndFlush(SharedBytes()).wait(), ChannelError);

    collector->inputClosed.future().wait();
    loop.submit([&] { EXPECT_EQ(collector->received, (Bytes{1, 2, 3, 4, 5, 6, 7})); }).wait();
    channel->close().wait();
}
