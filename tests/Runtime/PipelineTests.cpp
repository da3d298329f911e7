/*
 * Exercises the channel pipeline without a socket: a recording channel sits at the outbound end,
 * tagging handlers mark what passes through them, and a sink collects what reaches the inbound
 * end. Each tag is appended to the message as well as logged, so both the final text and the log
 * give the order in which handlers ran. The test bodies run as one task on the event loop while
 * the test thread blocks in wait(), which keeps the locals captured by reference alive until the
 * task is done.
 */
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace runtime;

namespace {

// A channel whose core records what reaches it.
class RecordingChannel final : public Channel {
public:
    explicit RecordingChannel(EventLoop& loop) : Channel(loop) {}
    bool isActive() const override { return true; }
    bool isWritable() const override { return true; }
    void setOptionSync(ChannelOption, std::any) override {}
    std::any getOptionSync(ChannelOption) override { return {}; }
    // The message must hold a std::string, otherwise any_cast throws std::bad_any_cast. The
    // promise succeeds right here, so a write that gets this far is complete before the call
    // returns.
    void write0(AnyMessage data, OptionalPromise promise) override
    {
        log.push_back("core.write:" + std::any_cast<std::string>(data));
        if (promise)
            promise->succeed();
    }
    void flush0() override { log.push_back("core.flush"); }
    void read0() override { log.push_back("core.read"); }
    void close0(CloseMode, OptionalPromise promise) override
    {
        log.push_back("core.close");
        if (promise)
            promise->succeed();
    }
    std::vector<std::string> log;
};

class Tagger final : public ChannelHandler {
public:
    // The log is held by reference, so several handlers append to one list and its order is the
    // order in which they ran. The list must outlive each call into the handler.
    Tagger(std::string tag, std::vector<std::string>& log) : tag_(std::move(tag)), log_(log) {}
    void channelRead(ChannelHandlerContext& ctx, AnyMessage data) override
    {
        log_.push_back(tag_ + ".read");
        ctx.fireChannelRead(std::any_cast<std::string>(data) + tag_);
    }
    void write(ChannelHandlerContext& ctx, AnyMessage data, OptionalPromise promise) override
    {
        log_.push_back(tag_ + ".write");
        ctx.write(std::any_cast<std::string>(data) + tag_, std::move(promise));
    }
    void userInboundEventTriggered(ChannelHandlerContext& ctx, AnyMessage event) override
    {
        log_.push_back(tag_ + ".event");
        ctx.fireUserInboundEventTriggered(std::move(event));
    }
    void handlerRemoved(ChannelHandlerContext&) override { log_.push_back(tag_ + ".removed"); }

private:
    std::string tag_;
    std::vector<std::string>& log_;
};

class Sink final : public ChannelHandler {
public:
    void channelRead(ChannelHandlerContext&, AnyMessage data) override
    {
        reads.push_back(std::any_cast<std::string>(data));
    }
    // The error is stored and not passed on, so its way through the pipeline ends here.
    void errorCaught(ChannelHandlerContext&, std::exception_ptr e) override { errors.push_back(e); }
    std::vector<std::string> reads;
    std::vector<std::exception_ptr> errors;
};

} // namespace

TEST(Pipeline, InboundRunsHeadToTailAndOutboundTailToHead)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    loop.submit([&] {
            auto ch = std::make_shared<RecordingChannel>(loop);
            std::vector<std::string> log;
            auto sink = std::make_shared<Sink>();
            ch->pipeline().addHandler(std::make_shared<Tagger>("A", log));
            ch->pipeline().addHandler(std::make_shared<Tagger>("B", log));
            ch->pipeline().addHandler(sink);

            ch->pipeline().fireChannelRead(std::string("x"));
            EXPECT_EQ(sink->reads, std::vector<std::string>{"xAB"});

            auto p = loop.makePromise<void>();
            ch->pipeline().writeAndFlush(std::string("y"), p);
            EXPECT_TRUE(p.future().isDone());
            // The write starts at the tail: B turns "y" into "yB", then A turns it into "yBA",
            // which is what the core receives. The sink leaves no trace because it does not
            // override write.
            EXPECT_EQ(log, (std::vector<std::string>{"A.read", "B.read", "B.write", "A.write"}));
            EXPECT_EQ(ch->log, (std::vector<std::string>{"core.write:yBA", "core.flush"}));

            // A handler added first sees inbound events first.
            ch->pipeline().addHandlerFirst(std::make_shared<Tagger>("Z", log));
            // Without this the earlier "xAB" would still stand in front of the new read and the
            // comparison would fail.
            sink->reads.clear();
            ch->pipeline().fireChannelRead(std::string(""));
            EXPECT_EQ(sink->reads, std::vector<std::string>{"ZAB"});
            EXPECT_NE(ch->pipeline().handler<Sink>(), nullptr);
        })
        .wait();
}

TEST(Pipeline, RemovedHandlersAreSkippedAndToldSo)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    loop.submit([&] {
            auto ch = std::make_shared<RecordingChannel>(loop);
            std::vector<std::string> log;
            auto a = std::make_shared<Tagger>("A", log);
            auto sink = std::make_shared<Sink>();
            ch->pipeline().addHandler(a);
            ch->pipeline().addHandler(sink);
            EXPECT_TRUE(ch->pipeline().removeHandler(a));
            // The handler is already out of the pipeline, so a second removal answers false, and
            // the log below shows that it was told of its removal just once.
            EXPECT_FALSE(ch->pipeline().removeHandler(a));
            ch->pipeline().fireChannelRead(std::string("x"));
            EXPECT_EQ(sink->reads, std::vector<std::string>{"x"});
            EXPECT_EQ(log, std::vector<std::string>{"A.removed"});
            // Errors and events nobody handles end quietly at the tail.
            ch->pipeline().fireUserInboundEventTriggered(ChannelEvent::inputClosed());
            ch->pipeline().fireErrorCaught(std::make_exception_ptr(ChannelError(ChannelError::Kind::eof)));
            // The sink takes the error, so one is recorded. The input-closed event before it has
            // no override in the sink and adds nothing.
            ASSERT_EQ(sink->errors.size(), 1u);
        })
        .wait();
}
