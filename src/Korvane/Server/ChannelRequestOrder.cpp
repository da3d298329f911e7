/*
 * Chains replies through one stored future: a reply waits for the one before it, sends, then
 * completes its own, the new tail.
 */
#include "Korvane/Server/ChannelRequestOrder.h"

#include "Runtime/Channel.h"
#include "Runtime/ChannelPipeline.h"

namespace korvane {

runtime::Future<void> ChannelRequestOrder::previous(runtime::EventLoop& loop) const
{
    if (!last_)
        return loop.makeSucceededVoidFuture();
    runtime::Promise<void> done(loop);
    // A failed answer counts as done too, so it cannot hold up later replies.
    last_->whenComplete([done](const runtime::Result<void>&) { done.succeed(); });
    return done.future();
}

void ChannelRequestOrder::append(runtime::Future<void> answered)
{
    // Only the newest future is kept, so `answered` must not complete before those queued earlier.
    last_ = std::move(answered);
}

void ChannelRequestOrder::reply(const std::shared_ptr<runtime::Channel>& channel, runtime::AnyMessage answer,
                                std::function<void(const runtime::Result<void>&)> then)
{
    auto& loop = channel->eventLoop();
    runtime::Promise<void> answered(loop);
    previous(loop).whenComplete([channel, answer = std::move(answer), then = std::move(then),
                                 answered](const runtime::Result<void>&) {
        runtime::Promise<void> sent(channel->eventLoop());
        channel->pipeline().triggerUserOutboundEvent(answer, sent);
        sent.future().whenComplete([then, answered](const runtime::Result<void>& outcome) {
            if (then)
                then(outcome);
            answered.succeed();
        });
    });
    // Comes after previous() has read the old tail; otherwise the reply would wait for itself.
    append(answered.future());
}

} // namespace korvane
