#pragma once
// A handler's place in a pipeline: fire* passes an inbound event to the next handler towards the
// tail; the outbound operations pass to the next handler towards the head. Only on the loop.

#include "Runtime/ChannelHandler.h"

#include <memory>
#include <string>

namespace runtime {

class Channel;
class ChannelPipeline;
class EventLoop;

class ChannelHandlerContext {
public:
    Channel& channel() const;
    ChannelPipeline& pipeline() const { return *pipeline_; }
    EventLoop& eventLoop() const;
    const std::shared_ptr<ChannelHandler>& handler() const { return handler_; }
    const std::string& name() const { return name_; }

    void fireChannelActive();
    void fireChannelInactive();
    void fireChannelRead(AnyMessage data);
    void fireChannelReadComplete();
    void fireChannelWritabilityChanged();
    void fireUserInboundEventTriggered(AnyMessage event);
    void fireErrorCaught(std::exception_ptr error);

    void write(AnyMessage data, OptionalPromise promise = std::nullopt);
    void flush();
    void writeAndFlush(AnyMessage data, OptionalPromise promise = std::nullopt);
    void read();
    void close(CloseMode mode = CloseMode::all, OptionalPromise promise = std::nullopt);
    void triggerUserOutboundEvent(AnyMessage event, OptionalPromise promise = std::nullopt);

    // Convenience: a promise on the channel's loop.
    Promise<void> makePromise() const;

private:
    friend class ChannelPipeline;
    ChannelPipeline* pipeline_ = nullptr;
    std::shared_ptr<ChannelHandler> handler_;
    std::string name_;
    std::shared_ptr<ChannelHandlerContext> next_;
    std::weak_ptr<ChannelHandlerContext> prev_;
    bool removed_ = false;
};

} // namespace runtime
