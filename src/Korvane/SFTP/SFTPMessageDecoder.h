#pragma once

#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Runtime/ChannelHandler.h"

namespace korvane {

// Inbound byte-to-message stage: gathers the bytes of the SFTP stream (runtime::Bytes or
// rendossh::ByteBuffer) and passes on one SFTPMessage per whole packet. A packet that cannot be
// decoded raises the parser's error down the pipeline and stops decoding for good: once one packet
// is wrong, nothing after it can be framed with any confidence.
class SFTPMessageDecoder final : public runtime::ChannelHandler {
public:
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;

private:
    void append(const runtime::AnyMessage& data);
    void decodeAvailable(runtime::ChannelHandlerContext& ctx);

    SFTPMessageParser parser_;
    rendossh::ByteBuffer cumulation_;
    bool failed_ = false;
};

} // namespace korvane
