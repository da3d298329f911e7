#pragma once

#include "Runtime/ChannelHandler.h"

#include <spdlog/logger.h>

#include <memory>

namespace korvane {

// Last inbound stage of a channel: any error that reaches it is logged and the channel is closed in
// both directions, so nothing waits on a channel whose stream can no longer be trusted. The end of
// the connection under the channel (a session closed by its user among them) is logged as
// information, not as an error.
class CloseErrorHandler final : public runtime::ChannelHandler {
public:
    explicit CloseErrorHandler(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace korvane
