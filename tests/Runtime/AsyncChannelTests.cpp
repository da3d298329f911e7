// The typed channel wrapper over a TCP channel to a blocking peer on 127.0.0.1.
#include "Runtime/AsyncChannel.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
    auto wrapped =
        wrapConnection(peer.port(), Wrapped::Configuration{.lowWatermark = 1, .highWatermark = limit});
    // Nobody takes anything: the wrapper fills up to its limit and asks for no more.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (waitingIn(wrapped) < limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(waitingIn(wrapped), limit);
    for (int sample = 0; sample < 50; ++sample)
        EXPECT_EQ(waitingIn(wrapped), limit);
    EXPECT_EQ(drain(*wrapped), sent);
}

// A channel whose peer always has more: each read asked of it delivers the next numbered message
// at once, so what the wrapper holds is exactly what its own reads brought. A quiet one's peer
// sends nothing; a stuck one's takes no writes (they wait until the test lets them out).
class EndlessChannel final : public Channel {
public:
    EndlessChannel(EventLoop& loop, bool quiet, bool stuck = false)
        : Channel(loop), quiet_(quiet), stuck_(stuck)
    {}
    bool isActive() const override { return true; }
    bool isWritable() const override { return true; }
    void setOptionSync(ChannelOption, std::any) override {}
    std::any getOptionSync(ChannelOption) override { return {}; }
    void write0(AnyMessage, OptionalPromise promise) override
    {
        ++written;
        if (stuck_)
            held.push_back(std::move(promise));
        else if (promise)
            promise->succeed();
    }
    void flush0() override {}
    void read0() override
    {
        ++readsAsked;
        if (quiet_)
            return;
        const std::string text = std::to_string(sent++);
        pipeline().fireChannelRead(Bytes(text.begin(), text.end()));
        pipeline().fireChannelReadComplete();
    }
    void close0(CloseMode, OptionalPromise promise) override
    {
        if (promise)
            promise->succeed();
    }
    std::size_t readsAsked = 0;
    std::size_t sent = 0;
    std::size_t written = 0;
    std::vector<OptionalPromise> held;

private:
    bool quiet_;
    bool stuck_;
};

struct EndlessFixture {
    EventLoop& loop = EventLoopGroup::shared().next();
    std::shared_ptr<EndlessChannel> channel;
    std::shared_ptr<Wrapped> wrapped;
    explicit EndlessFixture(Wrapped::Configuration configuration = {}, bool quiet = false, bool stuck = false)
        : channel(std::make_shared<EndlessChannel>(loop, quiet, stuck))
    {
        wrapped =
            loop.submit([this, configuration] { return std::make_shared<Wrapped>(channel, configuration); })
                .wait();
    }
    ~EndlessFixture()
    {
        loop.submit([this] { wrapped.reset(); }).wait();
    }
    // Messages waiting in the wrapper, and reads it has asked of the channel.
    std::pair<std::size_t, std::size_t> state()
    {
        return loop.submit([this] { return std::pair(wrapped->waiting(), channel->readsAsked); }).wait();
    }
    std::string take()
    {
        const auto message = wrapped->next().wait();
        return message ? std::string(message->begin(), message->end()) : "(none)";
    }
};

TEST(AsyncChannel, ReadingStopsAtTheHighWaterMarkAndStartsAgainAtTheLowOne)
{
    struct Case {
        const char* name;
        Wrapped::Configuration configuration;
        std::size_t low;
        std::size_t high;
    };
    const Case cases[] = {
        {"default", {}, 2, 10},
        {"one above the other", {.lowWatermark = 4, .highWatermark = 5}, 4, 5},
        {"read one at a time", {.lowWatermark = 0, .highWatermark = 1}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessFixture f(c.configuration);
        using State = std::pair<std::size_t, std::size_t>;
        EXPECT_EQ(f.state(), State(c.high, c.high)) << "reads ahead up to the high mark, then stops";
        std::size_t taken = 0;
        while (taken < c.high - c.low - 1) {
            EXPECT_EQ(f.take(), std::to_string(taken));
            ++taken;
            EXPECT_EQ(f.state(), State(c.high - taken, c.high)) << "no read above the low mark";
        }
        // Down to the low mark: reading starts again and goes on up to the high mark.
        EXPECT_EQ(f.take(), std::to_string(taken));
        ++taken;
        EXPECT_EQ(f.state(), State(c.high, c.high + taken));
        for (std::size_t next = taken; next < taken + c.high; ++next)
            EXPECT_EQ(f.take(), std::to_string(next)) << "nothing lost, nothing reordered";
    }
}

// A reader that stops (its forward was cancelled) is not left waiting for a peer that sends
// nothing, and what was read ahead is dropped; the channel still takes writes.
TEST(AsyncChannel, AReaderThatStopsGetsTheEndAtOnceAndNothingMoreIsRead)
{
    {
        EndlessFixture quiet({}, true);
        auto waiting = quiet.wrapped->next();
        quiet.wrapped->stopReading();
        EXPECT_FALSE(waiting.wait()) << "the waiting read ends";
        EXPECT_EQ(quiet.take(), "(none)");
    }
    EndlessFixture full;
    using State = std::pair<std::size_t, std::size_t>;
    ASSERT_EQ(full.state(), State(10, 10));
    full.wrapped->stopReading();
    EXPECT_EQ(full.take(), "(none)") << "what was read ahead is not handed out";
    EXPECT_EQ(full.take(), "(none)");
    EXPECT_EQ(full.state(), State(0, 10)) << "dropped, and no read asked for since";
    full.wrapped->write(Bytes{'w'}).wait();
    EXPECT_EQ(full.loop.submit([&full] { return full.channel->written; }).wait(), 1u);
}

// How a write ended, from the test's thread.
std::string outcomeOf(const Future<void>& write)
{
    try {
        write.wait();
        return "written";
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Cancelled, a user waiting for the next message and for a write its peer never takes is let go:
// the read yields none and the held write ends with the cancellation, as does a later write, which
// never reaches the channel. What went out before the cancel stays written.
TEST(AsyncChannel, ACancelEndsTheWaitingReadAndTheHeldWriteAndRefusesLaterWrites)
{
    EndlessFixture stuck({}, true, true);
    auto waiting = stuck.wrapped->next();
    auto held = stuck.wrapped->write(Bytes{'h'});
    auto out = stuck.wrapped->write(Bytes{'o'});
    stuck.loop.submit([&stuck] { stuck.channel->held.back()->succeed(); }).wait();
    ASSERT_EQ(outcomeOf(out), "written");
    EXPECT_FALSE(held.isDone()) << "the peer takes nothing";

    stuck.wrapped->cancel();
    EXPECT_FALSE(waiting.wait()) << "the waiting read ends";
    EXPECT_EQ(outcomeOf(held), "cancelled");
    EXPECT_EQ(outcomeOf(stuck.wrapped->write(Bytes{'l'})), "cancelled");
    EXPECT_EQ(stuck.take(), "(none)");
    EXPECT_EQ(stuck.loop.submit([&stuck] { return stuck.channel->written; }).wait(), 2u)
        << "nothing written after the cancel";
    EXPECT_EQ(outcomeOf(out), "written");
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
