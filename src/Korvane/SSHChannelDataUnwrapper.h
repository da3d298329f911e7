#pragma once

#include "Runtime/ChannelHandler.h"

namespace korvane {

// Inbound: ordinary channel data becomes plain bytes (a ByteBuffer); standard-error data is dropped
// (a handler before this one may read it). Keeps the channel open for writing after the peer's
// end-of-file.
class SSHChannelDataUnwrapper : public runtime::ChannelHandler {
public:
    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
};

} // namespace korvane
