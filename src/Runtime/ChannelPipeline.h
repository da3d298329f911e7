#pragma once
// The ordered handlers of one channel. Adding, removing and firing happen on the channel's loop.

#include "Runtime/ChannelHandlerContext.h"

#include <memory>
#include <string>
#include <vector>

namespace runtime {

class Channel;

class ChannelPipeline {
public:
    explicit ChannelPipeline(Channel& channel);
    ~ChannelPipeline();
    ChannelPipeline(const ChannelPipeline&) = delete;
    ChannelPipeline& operator=(const ChannelPipeline&) = delete;

    Channel& channel() const { return *channel_; }

    // Appends at the tail end (the handler that sees inbound events last).
    void addHandler(std::shared_ptr<ChannelHandler> handler, std::string name = {});
    // Inserts right after the head (first to see inbound events).
    void addHandlerFirst(std::shared_ptr<ChannelHandler> handler, std::string name = {});
    // Removes the handler; handlerRemoved runs at once. False when it was not in the pipeline.
    bool removeHandler(const std::shared_ptr<ChannelHandler>& handler);
    void removeAllHandlers();

    // The first handler of type H, or nullptr.
    template <class H> std::shared_ptr<H> handler() const
    {
        for (auto c = head_->next_; c && c != tail_; c = c->next_)
            if (auto h = std::dynamic_pointer_cast<H>(c->handler_))
                return h;
        return nullptr;
    }
    std::shared_ptr<ChannelHandlerContext> context(const std::shared_ptr<ChannelHandler>& handler) const;
    std::vector<std::shared_ptr<ChannelHandler>> handlers() const;

    // Inbound events from the channel, starting at the first handler.
    void fireChannelActive();
    void fireChannelInactive();
    void fireChannelRead(AnyMessage data);
    void fireChannelReadComplete();
    void fireChannelWritabilityChanged();
    void fireUserInboundEventTriggered(AnyMessage event);
    void fireErrorCaught(std::exception_ptr error);

    // Outbound operations, starting at the last handler.
    void write(AnyMessage data, OptionalPromise promise = std::nullopt);
    void flush();
    void writeAndFlush(AnyMessage data, OptionalPromise promise = std::nullopt);
    void read();
    void close(CloseMode mode = CloseMode::all, OptionalPromise promise = std::nullopt);
    void triggerUserOutboundEvent(AnyMessage event, OptionalPromise promise = std::nullopt);

private:
    std::shared_ptr<ChannelHandlerContext> makeContext(std::shared_ptr<ChannelHandler> h, std::string name);
    void insertAfter(ChannelHandlerContext& prev, std::shared_ptr<ChannelHandlerContext> ctx);

    Channel* channel_;
    std::shared_ptr<ChannelHandlerContext> head_;
    std::shared_ptr<ChannelHandlerContext> tail_;
};

} // namespace runtime
