/*
 * Routes a channel opened by the server to the initializer registered under its listening host and
 * port, and answers with a failed future when there is none or the channel is of another type.
 * Registration and lookup share one map under a mutex, since they may come from different threads.
 */
#include "Korvane/Client/SSHClientInboundChannelHandler.h"

#include "Korvane/KorvaneError.h"

namespace korvane {

runtime::Future<void>
SSHClientInboundChannelHandler::handleChannel(std::shared_ptr<runtime::Channel> channel,
                                              const rendossh::SSHChannelType& channelType)
{
    auto& loop = channel->eventLoop();
    if (const auto* forwarded = channelType.asForwardedTCPIP()) {
        ForwardedChannelInitializer initializer;
        {
            std::lock_guard lock(mutex_);
            auto it = forwardedTCPIPHosts_.find(
                SSHRemotePortForward{forwarded->listeningHost, forwarded->listeningPort});
            if (it != forwardedTCPIPHosts_.end())
                initializer = it->second;
        }
        if (!initializer)
            return loop.makeFailedFuture<void>(
                std::make_exception_ptr(KorvaneError::channelCreationFailed()));
        // Called without the lock: the caller's code may register or cancel forwards itself.
        return initializer(std::move(channel), *forwarded);
    }
    return loop.makeFailedFuture<void>(std::make_exception_ptr(KorvaneError::unsupported()));
}

bool SSHClientInboundChannelHandler::registerForward(SSHRemotePortForward forward,
                                                     ForwardedChannelInitializer initializer)
{
    std::lock_guard lock(mutex_);
    // For a duplicate key, emplace leaves the first initializer in place and reports false.
    return forwardedTCPIPHosts_.emplace(std::move(forward), std::move(initializer)).second;
}

void SSHClientInboundChannelHandler::unregisterForward(const SSHRemotePortForward& forward)
{
    std::lock_guard lock(mutex_);
    // Erasing an unknown forward does nothing; channels already handed to an initializer are not
    // touched.
    forwardedTCPIPHosts_.erase(forward);
}

} // namespace korvane
