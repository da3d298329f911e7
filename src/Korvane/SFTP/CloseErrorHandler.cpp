#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/ErrorDescription.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/AuthenticationAttemptsExceeded.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

namespace {

// The connection under the channel went away, closed by its owner or lost, or a client used up its
// sign-in attempts: no fault of the server's, and no error of its to report.
bool noServerFault(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const rendossh::RendoSSHError& failure) {
        return failure.type() == rendossh::RendoSSHError::ErrorType::tcpShutdown;
    } catch (const rendossh::AuthenticationAttemptsExceeded&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

void CloseErrorHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    if (logger_) {
        const auto level = noServerFault(error) ? spdlog::level::info : spdlog::level::err;
        if (logger_->should_log(level))
            logger_->log(level, "SSH Server Error: {}", describeError(error));
    }
    ctx.close(runtime::CloseMode::all);
}

} // namespace korvane
