/*
 * Chains the initializer and the connect on one loop, each step starting only once the one before
 * has succeeded; a failure in either closes the channel and reaches the caller as the original
 * error.
 */
#include "Runtime/ClientBootstrap.h"

namespace runtime {

Future<std::shared_ptr<Channel>> ClientBootstrap::connect(const std::string& host, int port)
{
    auto channel = SocketChannel::create(*loop_);
    // Copied because the steps may run after this bootstrap has been changed or destroyed.
    auto init = init_;
    auto timeout = timeout_;
    auto initialised = loop_
                           ->submit([channel, init]() -> Future<void> {
                               if (init)
                                   return init(channel);
                               return channel->eventLoop().makeSucceededVoidFuture();
                           })
                           .flatMap([](const Future<void>& f) { return f; });
    return initialised
        .flatMap([channel, host, port, timeout]() { return channel->connect(host, port, timeout); })
        .map([channel]() -> std::shared_ptr<Channel> { return channel; })
        .flatMapError([channel](std::exception_ptr e) {
            channel->close0(CloseMode::all, std::nullopt);
            return channel->eventLoop().makeFailedFuture<std::shared_ptr<Channel>>(e);
        });
}

} // namespace runtime
