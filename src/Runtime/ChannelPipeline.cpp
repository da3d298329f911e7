/*
 * Links a channel's handlers into a chain of contexts between a fixed head and a fixed tail. A
 * context hands each call to its neighbour's handler, along with that neighbour's own context, so
 * the handler decides whether the call goes further. Inbound events start just after the head and
 * are dropped if they reach the tail; outbound operations start just before the tail and end at
 * the head, which calls the channel. Contexts own their successors but only watch their
 * predecessors. No mutex guards the links, so changes and calls must stay on the channel's loop.
 */
#include "Runtime/ChannelPipeline.h"

#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"

#include <cassert>

namespace runtime {

namespace {

// Outbound operations that reach the head are performed by the channel itself.
class HeadHandler final : public ChannelHandler {
public:
    explicit HeadHandler(Channel& c) : channel_(c) {}
    void write(ChannelHandlerContext&, AnyMessage data, OptionalPromise promise) override
    {
        channel_.write0(std::move(data), std::move(promise));
    }
    void flush(ChannelHandlerContext&) override { channel_.flush0(); }
    void read(ChannelHandlerContext&) override { channel_.read0(); }
    void close(ChannelHandlerContext&, CloseMode mode, OptionalPromise promise) override
    {
        channel_.close0(mode, std::move(promise));
    }
    void triggerUserOutboundEvent(ChannelHandlerContext&, AnyMessage event, OptionalPromise promise) override
    {
        channel_.triggerUserOutboundEvent0(std::move(event), std::move(promise));
    }

private:
    Channel& channel_;
};

// Inbound events that no handler consumed end here.
class TailHandler final : public ChannelHandler {
public:
    void channelActive(ChannelHandlerContext&) override {}
    void channelInactive(ChannelHandlerContext&) override {}
    // Data that gets this far is destroyed unread, so a pipeline without a consuming handler loses
    // what the channel delivers.
    void channelRead(ChannelHandlerContext&, AnyMessage) override {}
    void channelReadComplete(ChannelHandlerContext&) override {}
    void channelWritabilityChanged(ChannelHandlerContext&) override {}
    void userInboundEventTriggered(ChannelHandlerContext&, AnyMessage) override {}
    // An error that no handler kept ends here without closing the channel.
    void errorCaught(ChannelHandlerContext&, std::exception_ptr) override {}
};

} // namespace

ChannelPipeline::ChannelPipeline(Channel& channel) : channel_(&channel)
{
    // Runs inside the Channel constructor, before the derived channel exists, so the head may only
    // store the reference and must not call the channel's virtual methods yet.
    head_ = makeContext(std::make_shared<HeadHandler>(channel), "head");
    tail_ = makeContext(std::make_shared<TailHandler>(), "tail");
    head_->next_ = tail_;
    tail_->prev_ = head_;
}

ChannelPipeline::~ChannelPipeline()
{
    // Break the chain so that contexts do not keep each other alive.
    auto c = head_;
    // Moving next_ out before letting go of a context frees the chain link by link instead of
    // through nested destructors. Handlers get no handlerRemoved call on this path.
    while (c) {
        auto n = std::move(c->next_);
        c = n;
    }
}

std::shared_ptr<ChannelHandlerContext> ChannelPipeline::makeContext(std::shared_ptr<ChannelHandler> h,
                                                                    std::string name)
{
    auto ctx = std::make_shared<ChannelHandlerContext>();
    ctx->pipeline_ = this;
    ctx->handler_ = std::move(h);
    ctx->name_ = std::move(name);
    return ctx;
}

void ChannelPipeline::insertAfter(ChannelHandlerContext& prev, std::shared_ptr<ChannelHandlerContext> ctx)
{
    auto next = prev.next_;
    ctx->next_ = next;
    // Must precede the next line: here next->prev_ still names the old neighbour, afterwards it
    // would name ctx itself.
    ctx->prev_ = next->prev_;
    next->prev_ = ctx;
    prev.next_ = ctx;
    // Comes last, when both neighbours are linked, so a handler can already fire events or write
    // from handlerAdded.
    ctx->handler_->handlerAdded(*ctx);
}

void ChannelPipeline::addHandler(std::shared_ptr<ChannelHandler> handler, std::string name)
{
    // With head, A, tail, last is A, so adding B gives head, A, B, tail. In an empty pipeline last
    // is the head.
    auto last = tail_->prev_.lock();
    insertAfter(*last, makeContext(std::move(handler), std::move(name)));
}

void ChannelPipeline::addHandlerFirst(std::shared_ptr<ChannelHandler> handler, std::string name)
{
    insertAfter(*head_, makeContext(std::move(handler), std::move(name)));
}

std::shared_ptr<ChannelHandlerContext>
ChannelPipeline::context(const std::shared_ptr<ChannelHandler>& handler) const
{
    // Compares handler pointers and leaves out both ends, so removeHandler cannot unlink the head
    // or tail. A handler added twice yields the context nearest the head.
    for (auto c = head_->next_; c && c != tail_; c = c->next_)
        if (c->handler_ == handler)
            return c;
    return nullptr;
}

std::vector<std::shared_ptr<ChannelHandler>> ChannelPipeline::handlers() const
{
    std::vector<std::shared_ptr<ChannelHandler>> out;
    for (auto c = head_->next_; c && c != tail_; c = c->next_)
        out.push_back(c->handler_);
    return out;
}

bool ChannelPipeline::removeHandler(const std::shared_ptr<ChannelHandler>& handler)
{
    auto ctx = context(handler);
    if (!ctx)
        return false;
    auto prev = ctx->prev_.lock();
    auto next = ctx->next_;
    prev->next_ = next;
    next->prev_ = prev;
    ctx->removed_ = true; // keeps its links so an event in progress can still travel on
    ctx->handler_->handlerRemoved(*ctx);
    return true;
}

void ChannelPipeline::removeAllHandlers()
{
    // Walks a copy, since each removal changes the chain and handlerRemoved may change it further.
    // A handler already gone by its turn just gives false; one added during the walk stays.
    for (auto& h : handlers())
        removeHandler(h);
}

void ChannelPipeline::fireChannelActive()
{
    // Starts from the head's context, not its handler, so the head's neighbour is the first to see
    // the event.
    head_->fireChannelActive();
}
void ChannelPipeline::fireChannelInactive()
{
    head_->fireChannelInactive();
}
void ChannelPipeline::fireChannelRead(AnyMessage data)
{
    head_->fireChannelRead(std::move(data));
}
void ChannelPipeline::fireChannelReadComplete()
{
    head_->fireChannelReadComplete();
}
void ChannelPipeline::fireChannelWritabilityChanged()
{
    head_->fireChannelWritabilityChanged();
}
void ChannelPipeline::fireUserInboundEventTriggered(AnyMessage event)
{
    head_->fireUserInboundEventTriggered(std::move(event));
}
void ChannelPipeline::fireErrorCaught(std::exception_ptr error)
{
    head_->fireErrorCaught(std::move(error));
}
void ChannelPipeline::write(AnyMessage data, OptionalPromise promise)
{
    tail_->write(std::move(data), std::move(promise));
}
void ChannelPipeline::flush()
{
    tail_->flush();
}
void ChannelPipeline::writeAndFlush(AnyMessage data, OptionalPromise promise)
{
    tail_->writeAndFlush(std::move(data), std::move(promise));
}
void ChannelPipeline::read()
{
    tail_->read();
}
void ChannelPipeline::close(CloseMode mode, OptionalPromise promise)
{
    tail_->close(mode, std::move(promise));
}
void ChannelPipeline::triggerUserOutboundEvent(AnyMessage event, OptionalPromise promise)
{
    tail_->triggerUserOutboundEvent(std::move(event), std::move(promise));
}

// ---- ChannelHandlerContext ----

Channel& ChannelHandlerContext::channel() const
{
    return pipeline_->channel();
}

EventLoop& ChannelHandlerContext::eventLoop() const
{
    return pipeline_->channel().eventLoop();
}

Promise<void> ChannelHandlerContext::makePromise() const
{
    return eventLoop().makePromise<void>();
}

void ChannelHandlerContext::fireChannelActive()
{
    // The local copy keeps the next context, and through it the handler, alive during the call
    // even if the handler removes itself. The other fire methods do the same, as does the locked
    // prev_ in the outbound ones.
    if (auto n = next_)
        n->handler_->channelActive(*n);
}
void ChannelHandlerContext::fireChannelInactive()
{
    if (auto n = next_)
        n->handler_->channelInactive(*n);
}
void ChannelHandlerContext::fireChannelRead(AnyMessage data)
{
    if (auto n = next_)
        n->handler_->channelRead(*n, std::move(data));
}
void ChannelHandlerContext::fireChannelReadComplete()
{
    if (auto n = next_)
        n->handler_->channelReadComplete(*n);
}
void ChannelHandlerContext::fireChannelWritabilityChanged()
{
    if (auto n = next_)
        n->handler_->channelWritabilityChanged(*n);
}
void ChannelHandlerContext::fireUserInboundEventTriggered(AnyMessage event)
{
    if (auto n = next_)
        n->handler_->userInboundEventTriggered(*n, std::move(event));
}
void ChannelHandlerContext::fireErrorCaught(std::exception_ptr error)
{
    if (auto n = next_)
        n->handler_->errorCaught(*n, std::move(error));
}

void ChannelHandlerContext::write(AnyMessage data, OptionalPromise promise)
{
    // The lock fails once the predecessor has been destroyed, which can happen to a removed
    // context that someone still holds. Failing the promise then tells the waiter that the data
    // went nowhere.
    if (auto p = prev_.lock())
        p->handler_->write(*p, std::move(data), std::move(promise));
    else if (promise)
        promise->fail(ChannelError(ChannelError::Kind::ioOnClosedChannel));
}
void ChannelHandlerContext::flush()
{
    if (auto p = prev_.lock())
        p->handler_->flush(*p);
}
void ChannelHandlerContext::writeAndFlush(AnyMessage data, OptionalPromise promise)
{
    write(std::move(data), std::move(promise));
    // Looks up the predecessor afresh, so a handler inserted just before this context during the
    // write is flushed too. The promise belongs to the write alone.
    flush();
}
void ChannelHandlerContext::read()
{
    if (auto p = prev_.lock())
        p->handler_->read(*p);
}
void ChannelHandlerContext::close(CloseMode mode, OptionalPromise promise)
{
    // With no predecessor left, close reports alreadyClosed, where write and user events report
    // ioOnClosedChannel.
    if (auto p = prev_.lock())
        p->handler_->close(*p, mode, std::move(promise));
    else if (promise)
        promise->fail(ChannelError(ChannelError::Kind::alreadyClosed));
}
void ChannelHandlerContext::triggerUserOutboundEvent(AnyMessage event, OptionalPromise promise)
{
    if (auto p = prev_.lock())
        p->handler_->triggerUserOutboundEvent(*p, std::move(event), std::move(promise));
    else if (promise)
        promise->fail(ChannelError(ChannelError::Kind::ioOnClosedChannel));
}

} // namespace runtime
