#pragma once
// The first handler of a session channel, holding the place the channel takes among its
// connection's sessions; the place is free again as soon as the channel has ended, so that a client
// that closes a session and opens the next in one breath is not refused.

#include "Korvane/Server/ServerConnection.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"

#include <memory>

namespace korvane {

class SessionSlot final : public runtime::ChannelHandler {
public:
    // The place was reserved (ServerConnection::reserveSession) before.
    explicit SessionSlot(std::weak_ptr<ServerConnection> connection) : connection_(std::move(connection)) {}
    ~SessionSlot() override { release(); }

    void channelInactive(runtime::ChannelHandlerContext& ctx) override
    {
        release();
        ctx.fireChannelInactive();
    }
    void handlerRemoved(runtime::ChannelHandlerContext&) override { release(); }

private:
    void release()
    {
        if (auto connection = std::exchange(connection_, {}).lock())
            connection->sessionClosed();
    }

    std::weak_ptr<ServerConnection> connection_;
};

} // namespace korvane
