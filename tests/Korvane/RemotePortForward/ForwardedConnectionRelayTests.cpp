// The relay between a forwarded channel and its TCP target, over two channels the test plays the
// peers of: what passes each way, how each end is passed on, and what ends the relay.
#include "Korvane/RemotePortForward/ForwardedConnectionRelay.h"
#include "RendoSSH/ByteBuffer.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// A channel whose peer is the test: it hands messages, an end of input or an error to the pipeline,
// or closes the channel; the channel notes what is written to it and how it is closed.
class PlayedChannel final : public runtime::Channel {
public:
    PlayedChannel(runtime::EventLoop& loop, std::string name,
                  std::shared_ptr<std::vector<std::string>> events)
        : Channel(loop), name_(std::move(name)), events_(std::move(events))
    {}
    bool isActive() const override { return active_; }
    bool isWritable() const override { return true; }
    void setOptionSync(runtime::ChannelOption, std::any) override {}
    std::any getOptionSync(runtime::ChannelOption) override { return false; }
    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override
    {
        std::string text;
        if (const auto* buffer = std::any_cast<rendossh::ByteBuffer>(&data))
            text = buffer->readableString();
        else if (const auto* bytes = std::any_cast<runtime::Bytes>(&data))
            text = std::string(bytes->begin(), bytes->end());
        events_->push_back(name_ + " got " +
                           (text.size() > 64 ? std::to_string(text.size()) + " bytes" : text));
        if (!promise)
            return;
        if (failWrites)
            promise->fail(failWrites);
        else if (holdWrites)
            held_.push_back(*promise);
        else
            promise->succeed();
    }
    void flush0() override {}
    void read0() override {}
    void close0(runtime::CloseMode mode, runtime::OptionalPromise promise) override
    {
        if (mode == runtime::CloseMode::output) {
            events_->push_back(name_ + " output closed");
        } else if (active_) {
            events_->push_back(name_ + " closed");
            shut();
        }
        if (promise)
            promise->succeed();
    }

    // What the peer does; on the loop.
    void send(runtime::AnyMessage message)
    {
        pipeline().fireChannelRead(std::move(message));
        pipeline().fireChannelReadComplete();
    }
    void endInput() { pipeline().fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed()); }
    void fail(std::exception_ptr error) { pipeline().fireErrorCaught(std::move(error)); }
    // Lets the held writes out.
    void release()
    {
        holdWrites = false;
        for (auto& written : std::exchange(held_, {}))
            written.succeed();
    }
    void closeFromPeer()
    {
        events_->push_back(name_ + " closed by its peer");
        shut();
    }

    std::exception_ptr failWrites;
    bool holdWrites = false;

private:
    void shut()
    {
        active_ = false;
        pipeline().fireChannelInactive();
        closePromise_.succeed();
    }

    std::string name_;
    std::shared_ptr<std::vector<std::string>> events_;
    bool active_ = true;
    std::vector<runtime::Promise<void>> held_;
};

rendossh::ByteBuffer buffer(const std::string& text)
{
    return rendossh::ByteBuffer::fromString(text);
}

runtime::Bytes bytes(const std::string& text)
{
    return runtime::Bytes(text.begin(), text.end());
}

// A relay between a played forwarded channel ("ssh") and a played TCP connection ("tcp").
struct Relay {
    runtime::EventLoop& loop = runtime::EventLoopGroup::shared().next();
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PlayedChannel> ssh = std::make_shared<PlayedChannel>(loop, "ssh", events);
    std::shared_ptr<PlayedChannel> tcp = std::make_shared<PlayedChannel>(loop, "tcp", events);
    runtime::Promise<void> stop{loop};
    runtime::Future<void> ended = start();

    runtime::Future<void> start()
    {
        return loop
            .submit([this] {
                return ForwardedConnectionRelay::relay(
                    std::make_shared<ForwardedConnectionRelay::Forwarded>(ssh),
                    std::make_shared<ForwardedConnectionRelay::Connection>(tcp), stop.future());
            })
            .wait();
    }
    // Runs the step on the loop, then lets the relay take what it brought (each wrapper hands a
    // message over in a turn of its own).
    void play(const std::function<void()>& step)
    {
        loop.submit(step).wait();
        for (int turn = 0; turn < 8; ++turn)
            loop.submit([] {}).wait();
    }
    std::vector<std::string> seen()
    {
        return loop.submit([this] { return *events; }).wait();
    }
    // "running", "returned", or the failure's text.
    std::string outcome() const
    {
        if (!ended.isDone())
            return "running";
        try {
            ended.wait();
            return "returned";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

using Events = std::vector<std::string>;

} // namespace

TEST(ForwardedConnectionRelay, CarriesBothWaysAndEndsAsItsSidesDo)
{
    const auto reset =
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_reset)));
    const std::string resetText = std::system_error(std::make_error_code(std::errc::connection_reset)).what();
    struct Case {
        const char* name;
        std::function<void(Relay&)> play;
        std::string outcome;
        Events events;
    };
    const Case cases[] = {
        {"each end is passed on and the answer still gets through",
         [](Relay& r) {
             r.play([&] { r.ssh->send(buffer("question")); });
             r.play([&] { r.ssh->endInput(); });
             ASSERT_EQ(r.outcome(), "running") << "the answer is still owed";
             r.play([&] { r.tcp->send(bytes("answer")); });
             r.play([&] { r.tcp->endInput(); });
         },
         "returned",
         {"tcp got question", "tcp output closed", "ssh got answer", "ssh output closed", "tcp closed",
          "ssh closed"}},
        {"the target resets",
         [&](Relay& r) {
             r.play([&] { r.ssh->send(buffer("question")); });
             r.play([&] { r.tcp->fail(reset); });
         },
         resetText,
         {"tcp got question", "tcp closed", "ssh closed"}},
        {"the forwarded channel's read fails",
         [](Relay& r) {
             r.play([&] { r.ssh->fail(std::make_exception_ptr(std::runtime_error("unexpected data"))); });
         },
         "unexpected data",
         {"tcp closed", "ssh closed"}},
        {"a write to the target fails",
         [&](Relay& r) {
             r.play([&] { r.tcp->failWrites = reset; });
             r.play([&] { r.ssh->send(buffer("question")); });
         },
         resetText,
         {"tcp got question", "tcp closed", "ssh closed"}},
        {"a write to the open forwarded channel fails",
         [](Relay& r) {
             r.play(
                 [&] { r.ssh->failWrites = std::make_exception_ptr(std::runtime_error("window refused")); });
             r.play([&] { r.tcp->send(bytes("answer")); });
         },
         "window refused",
         {"ssh got answer", "tcp closed", "ssh closed"}},
        // What came before the close still reaches the target, however slowly; what the target
        // sends after it goes nowhere and fails nothing.
        {"the forwarded channel closes",
         [](Relay& r) {
             r.play([&] {
                 r.tcp->holdWrites = true;
                 r.ssh->send(buffer("last words"));
                 r.ssh->closeFromPeer();
                 r.tcp->send(bytes("too late"));
             });
             ASSERT_EQ(r.outcome(), "running") << "the last words are still on their way";
             r.play([&] { r.tcp->release(); });
         },
         "returned",
         {"tcp got last words", "ssh closed by its peer", "tcp closed"}},
        // Each message read is written at once, but no more is read while 256 KiB wait to go out.
        {"a slow target holds the forwarded side back",
         [](Relay& r) {
             r.play([&] {
                 r.tcp->holdWrites = true;
                 for (int i = 0; i < 5; ++i)
                     r.ssh->send(buffer(std::string(100 * 1024, 'b')));
             });
             ASSERT_EQ(r.seen(), Events(3, "tcp got 102400 bytes")) << "read until 300 KiB wait";
             r.play([&] { r.tcp->release(); });
             r.play([&] { r.stop.succeed(); });
         },
         "returned",
         {"tcp got 102400 bytes", "tcp got 102400 bytes", "tcp got 102400 bytes", "tcp got 102400 bytes",
          "tcp got 102400 bytes", "tcp closed", "ssh closed"}},
        {"the forward stops while a write is held",
         [](Relay& r) {
             r.play([&] { r.tcp->holdWrites = true; });
             r.play([&] { r.ssh->send(buffer("question")); });
             r.play([&] { r.stop.succeed(); });
         },
         "returned",
         {"tcp got question", "tcp closed", "ssh closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay r;
        c.play(r);
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_EQ(r.seen(), c.events);
        r.play([&] { r.stop.succeed(); });
    }
}
