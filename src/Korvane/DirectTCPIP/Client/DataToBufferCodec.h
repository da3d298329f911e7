#pragma once

#include "Korvane/SSHChannelDataUnwrapper.h"

namespace korvane {

// Both directions of a byte relay over a child channel: reads as SSHChannelDataUnwrapper, writes
// as SSHOutboundChannelDataWrapper.
class DataToBufferCodec final : public SSHChannelDataUnwrapper {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;
};

} // namespace korvane
