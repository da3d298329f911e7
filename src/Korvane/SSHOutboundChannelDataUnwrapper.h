#pragma once

#include "Runtime/ChannelHandler.h"

namespace korvane {

// Outbound: channel data of either stream leaves as its plain bytes.
class SSHOutboundChannelDataUnwrapper : public runtime::ChannelHandler {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;
};

} // namespace korvane
