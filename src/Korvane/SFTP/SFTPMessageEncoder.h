#pragma once

#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Runtime/ChannelHandler.h"

namespace korvane {

// Outbound message-to-byte stage: each written SFTPMessage leaves as one packet in a
// rendossh::ByteBuffer; a WRITE whose data leaves room in front gets its header there, so its
// content is not copied. Anything else passes through unchanged.
class SFTPMessageEncoder final : public runtime::ChannelHandler {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;

private:
    SFTPMessageSerializer serializer_;
};

} // namespace korvane
