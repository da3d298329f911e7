#pragma once
// A handler in a channel pipeline. Every operation has a pass-through default, so a handler
// overrides only what it handles. Inbound events travel from the channel (head) towards the
// last handler (tail); outbound operations travel from the tail towards the head, where the
// channel performs them.

#include "Runtime/Bytes.h"
#include "Runtime/CloseMode.h"
#include "Runtime/Future.h"

#include <exception>
#include <optional>

namespace runtime {

class ChannelHandlerContext;
using OptionalPromise = std::optional<Promise<void>>;

class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;

    virtual void handlerAdded(ChannelHandlerContext&) {}
    virtual void handlerRemoved(ChannelHandlerContext&) {}

    // Inbound.
    virtual void channelActive(ChannelHandlerContext& ctx);
    virtual void channelInactive(ChannelHandlerContext& ctx);
    virtual void channelRead(ChannelHandlerContext& ctx, AnyMessage data);
    virtual void channelReadComplete(ChannelHandlerContext& ctx);
    virtual void channelWritabilityChanged(ChannelHandlerContext& ctx);
    virtual void userInboundEventTriggered(ChannelHandlerContext& ctx, AnyMessage event);
    virtual void errorCaught(ChannelHandlerContext& ctx, std::exception_ptr error);

    // Outbound.
    virtual void write(ChannelHandlerContext& ctx, AnyMessage data, OptionalPromise promise);
    virtual void flush(ChannelHandlerContext& ctx);
    virtual void read(ChannelHandlerContext& ctx);
    virtual void close(ChannelHandlerContext& ctx, CloseMode mode, OptionalPromise promise);
    virtual void triggerUserOutboundEvent(ChannelHandlerContext& ctx, AnyMessage event,
                                          OptionalPromise promise);
};

} // namespace runtime
