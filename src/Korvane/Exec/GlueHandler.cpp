/*
 * Forwards reads from one channel as writes on its partner's and uses the partner's writability as
 * back pressure. A read() that arrives while the partner cannot take data is only remembered in
 * pendingRead_; the partner issues it when it is added or becomes writable again.
 */
#include "Korvane/Exec/GlueHandler.h"

#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

std::pair<std::shared_ptr<GlueHandler>, std::shared_ptr<GlueHandler>> GlueHandler::matchedPair()
{
    auto a = std::make_shared<GlueHandler>();
    auto b = std::make_shared<GlueHandler>();
    // The two handlers own each other, a cycle that lasts until handlerRemoved drops partner_.
    a->partner_ = b;
    b->partner_ = a;
    return {a, b};
}

void GlueHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    context_ = ctx.pipeline().context(ctx.handler());
    // The other side may have asked to read before this one had a context, so its held read is
    // released here.
    if (ctx.channel().isWritable())
        releasePartnersRead();
}

void GlueHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    context_.reset();
    partner_.reset();
}

void GlueHandler::channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data)
{
    if (partner_ && partner_->context_)
        partner_->context_->write(std::move(data));
}

void GlueHandler::channelReadComplete(runtime::ChannelHandlerContext&)
{
    if (partner_ && partner_->context_)
        partner_->context_->flush();
}

void GlueHandler::channelWritabilityChanged(runtime::ChannelHandlerContext& ctx)
{
    if (ctx.channel().isWritable())
        releasePartnersRead();
    ctx.fireChannelWritabilityChanged();
}

void GlueHandler::userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage) {}

void GlueHandler::read(runtime::ChannelHandlerContext& ctx)
{
    if (partnerWritable()) {
        ctx.read();
        return;
    }
    pendingRead_ = true;
}

bool GlueHandler::partnerWritable() const
{
    return partner_ && partner_->context_ && partner_->context_->channel().isWritable();
}

void GlueHandler::releasePartnersRead()
{
    if (partner_ && partner_->pendingRead_) {
        // Cleared before the read is issued, so one held request leads to one read.
        partner_->pendingRead_ = false;
        if (partner_->context_)
            partner_->context_->read();
    }
}

} // namespace korvane
