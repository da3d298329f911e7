// The typed channel wrapper over a TCP channel to a blocking peer on 127.0.0.1.
#include "Runtime/AsyncChannel.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace runtime;
using namespace std::chrono_literals;

namespace async_channel_tests {

using Wrapped = AsyncChannel<Bytes, Bytes>;

// Accepts one connection on its own thread and runs `script` on it.
struct ScriptedPeer {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    explicit ScriptedPeer(std::function<void(asio::ip::tcp::socket&)> script)
    {
        thread = std::thread([this, script] {
            asio::ip::tcp::socket s(io);
            acceptor.accept(s);
            script(s);
        });
    }
    ~ScriptedPeer() { thread.join(); }
    int port() const { return acceptor.local_endpoint().port(); }
};

// Wrapped as the channel is set up, before it connects: wrapped afterwards, what its first read
// (auto-read is on until the wrapper turns it off) brought could pass the wrapper by.
std::shared_ptr<Wrapped> wrapConnection(int port, Wrapped::Configuration configuration = {})
{
    auto wrapped = std::make_shared<std::shared_ptr<Wrapped>>();
    ClientBootstrap(EventLoopGroup::shared().next())
        .channelInitializer([wrapped, configuration](std::shared_ptr<Channel> channel) {
            *wrapped = std::make_shared<Wrapped>(channel, configuration);
            return channel->eventLoop().makeSucceededVoidFuture();
        })
        .connectTimeout(30s)
        .connect("127.0.0.1", port)
        .wait();
    return *wrapped;
}

std::size_t waitingIn(const std::shared_ptr<Wrapped>& wrapped)
{
    return wrapped->channel()->eventLoop().submit([wrapped] { return wrapped->waiting(); }).wait();
}

// Takes messages until the input ends.
std::string drain(Wrapped& wrapped)
{
    std::string all;
    while (const auto message = wrapped.next().wait())
        all.append(message->begin(), message->end());
    return all;
}

TEST(AsyncChannel, MessagesArriveInOrderThenTheEndAndWritesGoOut)
{
    std::promise<std::string> heard;
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
        Bytes asked(5);
        asio::read(s, asio::buffer(asked));
        heard.set_value(std::string(asked.begin(), asked.end()));
        asio::write(s, asio::buffer(std::string("first second")));
        s.shutdown(asio::socket_base::shutdown_send);
        std::error_code ec;
        Bytes rest(16);
        s.read_some(asio::buffer(rest), ec); // until the wrapper's side closes
    });
    auto wrapped = wrapConnection(peer.port());
    wrapped->write(Bytes{'h', 'e', 'l', 'l', 'o'}).wait();
    auto heardFuture = heard.get_future();
    ASSERT_EQ(heardFuture.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(heardFuture.get(), "hello");
    EXPECT_EQ(drain(*wrapped), "first second");
    EXPECT_FALSE(wrapped->next().wait()) << "the end stays the end";
}

TEST(AsyncChannel, ReadsAheadOnlyUpToItsLimitAndLosesNothing)
{
    const std::string sent(4 << 20, 'r');
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
        asio::write(s, asio::buffer(sent));
        s.shutdown(asio::socket_base::shutdown_send);
        std::error_code ec;
        Bytes rest(16);
        s.read_some(asio::buffer(rest), ec);
    });
    constexpr std::size_t limit = 3;
    auto wrapped = wrapConnection(peer.port(), Wrapped::Configuration{limit});
    // Nobody takes anything: the wrapper fills up to its limit and asks for no more.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (waitingIn(wrapped) < limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(waitingIn(wrapped), limit);
    for (int sample = 0; sample < 50; ++sample)
        EXPECT_EQ(waitingIn(wrapped), limit);
    EXPECT_EQ(drain(*wrapped), sent);
}

TEST(AsyncChannel, DroppingTheWrapperClosesTheConnection)
{
    std::promise<std::size_t> lastRead;
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
        std::error_code ec;
        Bytes buffer(16);
        lastRead.set_value(s.read_some(asio::buffer(buffer), ec));
    });
    auto wrapped = wrapConnection(peer.port());
    wrapped.reset();
    auto read = lastRead.get_future();
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u) << "the peer sees the end of the connection";
}

} // namespace async_channel_tests
