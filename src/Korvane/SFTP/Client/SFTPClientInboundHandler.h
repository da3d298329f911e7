#pragma once

#include "Korvane/SFTP/Client/SFTPResponses.h"
#include "Runtime/ChannelHandler.h"

#include <spdlog/logger.h>

namespace korvane {

// Routes each inbound SFTPMessage: the first VERSION to the session's version promise, every reply
// to the request that carries its number. Protocol errors go down the pipeline, where the
// CloseErrorHandler closes the channel and so fails whatever still waits.
class SFTPClientInboundHandler final : public runtime::ChannelHandler {
public:
    SFTPClientInboundHandler(std::shared_ptr<SFTPResponses> responses, std::shared_ptr<spdlog::logger> logger)
        : responses_(std::move(responses)), logger_(std::move(logger))
    {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

private:
    std::shared_ptr<SFTPResponses> responses_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace korvane
