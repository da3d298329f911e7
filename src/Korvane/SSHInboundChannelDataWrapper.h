#pragma once

#include "Runtime/ChannelHandler.h"

namespace korvane {

// Inbound: plain bytes become ordinary channel data.
class SSHInboundChannelDataWrapper : public runtime::ChannelHandler {
public:
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
};

} // namespace korvane
