#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "Runtime/ChannelHandler.h"

#include <cstddef>

namespace korvane {

// Collects one exec channel's output for SSHClient::executeCommand and completes `done` once:
//  - standard output beyond maxResponseSize: KorvaneError::commandOutputTooLarge, at once, and the
//    channel is closed;
//  - a non-zero exit status: SSHClient::CommandFailed with it, at once;
//  - an exit signal: SSHClient::CommandFailed with 128 + the signal's number (255 if unknown), at once;
//  - the server refusing the exec request: KorvaneError::channelFailure, at once;
//  - the channel's end: the output, or TTYSTDError with what was written to standard error.
// Standard error is kept up to maxResponseSize bytes as well; the rest is dropped, so a command
// that floods it cannot exhaust memory.
class TTYHandler final : public runtime::ChannelHandler {
public:
    TTYHandler(std::size_t maxResponseSize, runtime::Promise<rendossh::ByteBuffer> done);

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;

private:
    std::size_t maxResponseSize_;
    bool isIgnoringInput_ = false;
    rendossh::ByteBuffer response_;
    runtime::Promise<rendossh::ByteBuffer> done_;
    rendossh::ByteBuffer errorBuffer_;
};

} // namespace korvane
