/*
 * Serves a client's requests to listen on the server's side and to cancel that again.
 * startListening checks the allow lists, binds a listener and stores it in activeServers_ under
 * the asking connection, host text and bound port; stopListening rebuilds that key, removes the
 * entry and closes the listener. Accepted connections go from the listener's initializer to
 * onAccept. The mutex guards only the map, which bind callbacks and cancels both change.
 */
#include "Korvane/RemotePortForward/AsyncRemotePortForwardDelegate.h"
#include "Korvane/ErrorDescription.h"

#include "Korvane/KorvaneError.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/ChannelError.h"

#include <algorithm>
#include <sstream>

namespace korvane {

namespace {

std::string text(const asio::ip::tcp::endpoint& endpoint)
{
    std::ostringstream out;
    out << endpoint;
    return out.str();
}
} // namespace

// The event loop group is kept as a plain pointer, so it must outlive every call to
// startListening.
AsyncRemotePortForwardDelegate::AsyncRemotePortForwardDelegate(
    runtime::EventLoopGroup& eventLoopGroup, std::optional<std::vector<std::string>> allowedHosts,
    std::optional<std::vector<int>> allowedPorts, std::shared_ptr<spdlog::logger> logger, OnAccept onAccept,
    GatewayPorts gatewayPorts)
    : eventLoopGroup_(&eventLoopGroup), allowedHosts_(std::move(allowedHosts)),
      allowedPorts_(std::move(allowedPorts)), logger_(std::move(logger)), onAccept_(std::move(onAccept)),
      gatewayPorts_(gatewayPorts)
{}

AsyncRemotePortForwardDelegate::Key AsyncRemotePortForwardDelegate::key(rendossh::RendoSSHHandler& handler,
                                                                        const std::string& host, int port)
{
    // Host "localhost" with port 8080 gives "localhost:8080". The weak pointer identifies the
    // connection without keeping it alive.
    return Key{std::weak_ptr<const void>(handler.weak_from_this()), host + ":" + std::to_string(port)};
}

// Refusals and bind failures alike arrive as a successful future holding no port, so the caller
// tests the value and not for an error.
runtime::Future<std::optional<int>>
AsyncRemotePortForwardDelegate::startListening(const std::string& host, int port,
                                               rendossh::RendoSSHHandler& handler,
                                               runtime::EventLoop& eventLoop, const SSHContext&)
{
    if (allowedHosts_ &&
        std::find(allowedHosts_->begin(), allowedHosts_->end(), host) == allowedHosts_->end()) {
        if (logger_)
            logger_->warn("Remote port forward request rejected - host not allowed host={} port={}", host,
                          port);
        return eventLoop.makeSucceededFuture<std::optional<int>>(std::nullopt);
    }
    if (allowedPorts_ &&
        std::find(allowedPorts_->begin(), allowedPorts_->end(), port) == allowedPorts_->end()) {
        if (logger_)
            logger_->warn("Remote port forward request rejected - port not allowed host={} port={}", host,
                          port);
        return eventLoop.makeSucceededFuture<std::optional<int>>(std::nullopt);
    }
    if (logger_)
        logger_->debug("Starting remote port forward listener host={} port={}", host, port);
    // Used for binding only. The map key keeps the host as requested, because a cancel names that
    // text and not the bound address.
    const std::string bindAddress = remoteForwardBindAddress(host, gatewayPorts_);
    TCPServerListener::Options options;
    options.reuseAddress = true;
    // The initializer captures copies of these two, not the delegate, so the listener held in
    // activeServers_ does not in turn hold its owner.
    auto logger = logger_;
    auto onAccept = onAccept_;
    auto initializer = [logger, onAccept](std::shared_ptr<runtime::SocketChannel> connection) {
        auto& loop = connection->eventLoop();
        auto peer = connection->remoteAddress();
        if (!peer) {
            if (logger)
                logger->warn("Incoming connection has no remote address");
            // Not handed on: nobody would own it.
            return loop.makeFailedFuture<void>(std::make_exception_ptr(
                runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel)));
        }
        if (logger)
            logger->debug("Accepting forwarded connection remote_address={}", text(*peer));
        // Starts out succeeded, so an empty onAccept simply leaves it so.
        runtime::Future<void> handled = loop.makeSucceededVoidFuture();
        try {
            handled = onAccept ? onAccept(connection, *peer) : handled;
        } catch (...) {
            // An exception thrown by onAccept becomes a failed future and is logged by the same
            // handler as an asynchronous failure.
            handled = loop.makeFailedFuture<void>(std::current_exception());
        }
        handled.whenFailure([logger, peer = *peer](std::exception_ptr error) {
            if (logger)
                logger->error("Error handling forwarded connection error={} remote_address={}",
                              describeError(error), text(peer));
        });
        // Returned without waiting for `handled`, which may last as long as the connection; its
        // failure is logged but does not fail the initializer.
        return loop.makeSucceededVoidFuture();
    };
    runtime::Promise<std::optional<int>> result(eventLoop);
    // Keeps the delegate alive until the bind completes. It requires the delegate to be owned by a
    // shared_ptr; otherwise shared_from_this throws.
    auto self = shared_from_this();
    // Weak, so a pending bind does not prolong the life of a connection that closes meanwhile.
    std::weak_ptr<rendossh::RendoSSHHandler> owner = handler.shared_from_this();
    TCPServerListener::bind(*eventLoopGroup_, bindAddress, port, options, std::move(initializer))
        .whenComplete([self, result, host, port, bindAddress,
                       owner](const runtime::Result<std::shared_ptr<TCPServerListener>>& r) {
            if (!r.ok()) {
                if (self->logger_)
                    self->logger_->error(
                        "Failed to bind remote port forward listener error={} host={} port={}",
                        describeError(r.error()), bindAddress, port);
                result.succeed(std::nullopt);
                return;
            }
            auto listener = r.value();
            auto address = listener->localAddress();
            // Without a real port there is nothing to report to the client or to build a key from,
            // so the listener is closed again.
            if (!address || address->port() == 0) {
                if (self->logger_)
                    self->logger_->error("Server channel has no local address");
                listener->close();
                result.succeed(std::nullopt);
                return;
            }
            // Differs from the requested port when that was 0: if the system picks 49152, the key
            // ends in ":49152" and 49152 is reported.
            const int bound = address->port();
            auto connection = owner.lock();
            if (!connection) {
                // The connection that asked has gone: nobody could cancel this listener.
                listener->close();
                result.succeed(std::nullopt);
                return;
            }
            {
                // Stored before the port is reported, so an immediate cancel finds it.
                std::lock_guard lock(self->mutex_);
                // A new key yields an empty slot. If a listener is still stored under the same
                // key, it is closed before being replaced, since no cancel could find it
                // afterwards.
                auto& slot = self->activeServers_[key(*connection, host, bound)];
                if (slot)
                    slot->close();
                slot = listener;
            }
            if (self->logger_)
                self->logger_->info("Remote port forward listener started host={} bound_port={}", host,
                                    bound);
            result.succeed(bound);
        });
    return result.future();
}

// The port must be the bound one that startListening reported; a request made with port 0 is not
// stored under 0.
runtime::Future<void> AsyncRemotePortForwardDelegate::stopListening(const std::string& host, int port,
                                                                    rendossh::RendoSSHHandler& handler,
                                                                    runtime::EventLoop& eventLoop,
                                                                    const SSHContext&)
{
    if (logger_)
        logger_->debug("Stopping remote port forward listener host={} port={}", host, port);
    // Taken out of the map under the lock but closed after its release, so close callbacks never
    // run with the mutex held. A second cancel finds nothing.
    std::shared_ptr<TCPServerListener> listener;
    {
        std::lock_guard lock(mutex_);
        // Only the connection that opened a listener finds it.
        auto found = activeServers_.find(key(handler, host, port));
        if (found != activeServers_.end()) {
            listener = found->second;
            activeServers_.erase(found);
        }
    }
    if (!listener) {
        if (logger_)
            logger_->warn("No active listener found to stop host={} port={}", host, port);
        // Cancelling an unknown forward is logged but still succeeds.
        return eventLoop.makeSucceededVoidFuture();
    }
    runtime::Promise<void> stopped(eventLoop);
    auto logger = logger_;
    // The returned future follows the close, including its failure; by then the entry has already
    // left the map. Only the logger is captured, so the delegate need not outlive the close.
    listener->close().whenComplete([stopped, logger, host, port](const runtime::Result<void>& r) {
        if (!r.ok()) {
            stopped.fail(r.error());
            return;
        }
        if (logger)
            logger->info("Remote port forward listener stopped host={} port={}", host, port);
        stopped.succeed();
    });
    return stopped.future();
}

} // namespace korvane
