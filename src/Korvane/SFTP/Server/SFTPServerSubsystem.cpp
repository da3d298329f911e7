/*
 * Builds the handler chain of one SFTP channel. Incoming channel data is unwrapped and decoded
 * before it reaches the request handler, and replies go back through the encoder and then the
 * wrapper, so the order of the additions matters.
 */
#include "Korvane/SFTP/Server/SFTPServerSubsystem.h"

#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/SFTP/SFTPMessageDecoder.h"
#include "Korvane/SFTP/SFTPMessageEncoder.h"
#include "Korvane/SFTP/Server/SFTPServerInboundHandler.h"
#include "Korvane/SSHChannelDataUnwrapper.h"
#include "Korvane/SSHOutboundChannelDataWrapper.h"

namespace korvane {

runtime::Future<void> SFTPServerSubsystem::setupChannelHandlers(std::shared_ptr<runtime::Channel> channel,
                                                                std::shared_ptr<SFTPDelegate> sftp,
                                                                std::shared_ptr<spdlog::logger> logger,
                                                                std::optional<std::string> username,
                                                                std::shared_ptr<DelegatePool> pool,
                                                                const SSHServerSettings& settings)
{
    // Fetched before the try because the catch needs it too. The request handler keeps it as a
    // plain pointer, so the loop must outlive that handler.
    auto& loop = channel->eventLoop();
    try {
        auto& pipeline = channel->pipeline();
        pipeline.addHandler(std::make_shared<SSHChannelDataUnwrapper>());
        pipeline.addHandler(std::make_shared<SSHOutboundChannelDataWrapper>());
        pipeline.addHandler(std::make_shared<SFTPMessageDecoder>());
        pipeline.addHandler(std::make_shared<SFTPMessageEncoder>());
        // The logger is copied, not moved, since the last handler takes it as well; the delegate,
        // username and pool are finished with here.
        pipeline.addHandler(std::make_shared<SFTPServerInboundHandler>(
            logger, std::move(sftp), loop, std::move(username), std::move(pool), settings));
        pipeline.addHandler(std::make_shared<CloseErrorHandler>(logger));
    } catch (...) {
        // A throw while a handler is made or added reaches the caller as a failed future, not as
        // an exception.
        return loop.makeFailedFuture<void>(std::current_exception());
    }
    return loop.makeSucceededVoidFuture();
}

} // namespace korvane
