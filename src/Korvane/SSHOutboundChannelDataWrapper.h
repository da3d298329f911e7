#pragma once

#include "Runtime/ChannelHandler.h"

namespace korvane {

// Outbound: written bytes leave as ordinary channel data, with the write's own promise.
class SSHOutboundChannelDataWrapper : public runtime::ChannelHandler {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;
};

} // namespace korvane
