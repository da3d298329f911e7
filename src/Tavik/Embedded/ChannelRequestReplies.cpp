/*
 * Keeps the promises in arrival order and settles the front one for each success or failure event,
 * until the channel's end fails the rest and makes later expect() calls fail at once.
 */
#include "Tavik/Embedded/ChannelRequestReplies.h"

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "Runtime/ChannelHandlerContext.h"

namespace tavik {

void ChannelRequestReplies::expect(runtime::Promise<bool> reply)
{
    if (m_ended) {
        reply.fail(m_closed);
        return;
    }
    m_waiting.push_back(std::move(reply));
}

void ChannelRequestReplies::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                      runtime::AnyMessage event)
{
    const bool success = std::any_cast<rendossh::ChannelSuccessEvent>(&event) != nullptr;
    const bool failure = std::any_cast<rendossh::ChannelFailureEvent>(&event) != nullptr;
    // A reply that finds nothing waiting settles no promise and is only passed on.
    if ((success || failure) && !m_waiting.empty()) {
        auto reply = std::move(m_waiting.front());
        m_waiting.pop_front();
        reply.succeed(success);
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void ChannelRequestReplies::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    m_ended = true;
    // Looping over a local deque keeps an expect() made meanwhile from changing it; m_ended is
    // already set.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto& reply : waiting)
        reply.fail(m_closed);
    ctx.fireChannelInactive();
}

} // namespace tavik
