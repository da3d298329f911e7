#include "Korvane/SFTP/CloseErrorHandler.h"

#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

namespace {

std::string printed(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

void CloseErrorHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    if (logger_ && logger_->should_log(spdlog::level::err))
        logger_->error("SSH Server Error: {}", printed(error));
    ctx.close(runtime::CloseMode::all);
}

} // namespace korvane
