#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/ErrorDescription.h"

#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void CloseErrorHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    if (logger_ && logger_->should_log(spdlog::level::err))
        logger_->error("SSH Server Error: {}", describeError(error));
    ctx.close(runtime::CloseMode::all);
}

} // namespace korvane
