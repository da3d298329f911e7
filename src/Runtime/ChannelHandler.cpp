/*
 * Passes every event and operation on unchanged, so that a handler that overrides one method stays
 * transparent for the rest. Each default calls the method of the same name on its own context,
 * which goes to the neighbour. Calling the pipeline instead would start again at its end and come
 * back to this handler.
 */
#include "Runtime/ChannelHandler.h"

#include "Runtime/ChannelHandlerContext.h"

namespace runtime {

void ChannelHandler::channelActive(ChannelHandlerContext& ctx)
{
    ctx.fireChannelActive();
}
void ChannelHandler::channelInactive(ChannelHandlerContext& ctx)
{
    ctx.fireChannelInactive();
}
void ChannelHandler::channelRead(ChannelHandlerContext& ctx, AnyMessage data)
{
    ctx.fireChannelRead(std::move(data));
}
void ChannelHandler::channelReadComplete(ChannelHandlerContext& ctx)
{
    ctx.fireChannelReadComplete();
}
void ChannelHandler::channelWritabilityChanged(ChannelHandlerContext& ctx)
{
    ctx.fireChannelWritabilityChanged();
}
void ChannelHandler::userInboundEventTriggered(ChannelHandlerContext& ctx, AnyMessage event)
{
    ctx.fireUserInboundEventTriggered(std::move(event));
}
void ChannelHandler::errorCaught(ChannelHandlerContext& ctx, std::exception_ptr error)
{
    ctx.fireErrorCaught(std::move(error));
}
// The caller's promise travels with the data, so its outcome is decided nearer the head. An
// override that keeps the data takes over the promise as well.
void ChannelHandler::write(ChannelHandlerContext& ctx, AnyMessage data, OptionalPromise promise)
{
    ctx.write(std::move(data), std::move(promise));
}
void ChannelHandler::flush(ChannelHandlerContext& ctx)
{
    ctx.flush();
}
void ChannelHandler::read(ChannelHandlerContext& ctx)
{
    ctx.read();
}
void ChannelHandler::close(ChannelHandlerContext& ctx, CloseMode mode, OptionalPromise promise)
{
    ctx.close(mode, std::move(promise));
}
void ChannelHandler::triggerUserOutboundEvent(ChannelHandlerContext& ctx, AnyMessage event,
                                              OptionalPromise promise)
{
    ctx.triggerUserOutboundEvent(std::move(event), std::move(promise));
}

} // namespace runtime
