#pragma once

#include "Runtime/ChannelHandler.h"
#include "Runtime/Future.h"

#include <deque>

namespace tavik {

// Matches a session channel's CHANNEL_SUCCESS and CHANNEL_FAILURE replies with the requests that
// asked for one: the server answers them in the order they were sent (RFC 4254 section 5.4).
// Each expected reply is a promise that succeeds with true for success and false for failure;
// promises still open when the channel ends fail with `closed`. The reply events pass on down
// the pipeline. Used on the channel's loop only.
class ChannelRequestReplies final : public runtime::ChannelHandler {
public:
    explicit ChannelRequestReplies(std::exception_ptr closed) : m_closed(std::move(closed)) {}

    // Call before the request is sent.
    void expect(runtime::Promise<bool> reply);

    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;

private:
    std::exception_ptr m_closed;
    std::deque<runtime::Promise<bool>> m_waiting;
    bool m_ended = false;
};

} // namespace tavik
