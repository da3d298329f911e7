/*
 * Decides what a client gets when it opens a channel or asks for a remote forward. A direct TCP/IP
 * channel goes to its delegate, a forwarded one is refused, and everything else becomes a session
 * with two request handlers. A listen request reserves a place on the connection, lets the
 * delegate listen, then records the forward or gives the place back; a cancel stops the listener
 * first and drops the record afterwards. Exceptions thrown by a delegate become failed futures, so
 * they refuse a single request.
 */
#include "Korvane/Server/KorvaneServerDelegate.h"

#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/DirectTCPIP/DirectTCPIPDelegate.h"
#include "Korvane/Exec/ExecHandler.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/RemotePortForward/RemotePortForwardDelegate.h"
#include "Korvane/Server/ChannelRequestOrder.h"
#include "Korvane/Server/ServerConnection.h"
#include "Korvane/Server/SessionSlot.h"
#include "Korvane/Server/SubsystemHandler.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/RendoSSHHandler.h"

namespace korvane {

// Inside the initializers `settings` is the parameter, which hides the member; it is copied, not
// moved, so the pool and the counter can still read it.
KorvaneServerDelegate::KorvaneServerDelegate(SSHServerSettings settings)
    : settings(settings),
      pool(std::make_shared<DelegatePool>(settings.delegateThreads, settings.delegateQueueLength)),
      connections(std::make_shared<ServerConnectionCounter>(settings.maxConnections,
                                                            settings.maxUnauthenticatedConnections,
                                                            settings.startLimit, settings.startDropPercent))
{}

runtime::Future<void> KorvaneServerDelegate::initializeSshChildChannel(
    std::shared_ptr<runtime::Channel> channel, const rendossh::SSHChannelType& type,
    std::optional<std::string> username, std::optional<std::string> forcedCommand)
{
    auto& loop = channel->eventLoop();
    try {
        if (const auto* request = type.asDirectTCPIP()) {
            auto delegate = directTCPIP.get();
            if (!delegate)
                return loop.makeFailedFuture<void>(std::make_exception_ptr(KorvaneError::unsupported()));
            // The codec goes in first, so it is in place when the delegate adds its own handlers.
            channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
            return delegate->initializeDirectTCPIPChannel(channel, *request, SSHContext{std::move(username)});
        }
        // The listening side opens channels of this type (RFC 4254 section 7.2), here the server,
        // so a client has no cause to.
        if (type.asForwardedTCPIP())
            return loop.makeFailedFuture<void>(std::make_exception_ptr(KorvaneError::unsupported()));
        // A session holds more than a channel (a command, a shell's thread, an SFTP server): its
        // connection may hold only so many at once.
        auto parent = channel->parent();
        // Without a parent channel or its ServerConnection the session opens uncounted and gets no
        // SessionSlot.
        if (auto connection = parent ? parent->pipeline().handler<ServerConnection>() : nullptr) {
            // Refused as sshd 9.2 refuses a session beyond MaxSessions: SSH_OPEN_CONNECT_FAILED,
            // "open failed".
            if (!connection->reserveSession(settings.maxSessionsPerConnection))
                return loop.makeFailedFuture<void>(
                    std::make_exception_ptr(rendossh::RendoSSHError::channelSetupRejected(2, "open failed")));
            channel->pipeline().addHandler(std::make_shared<SessionSlot>(connection));
        }
        // Both answer requests; the answers keep the order of the requests.
        auto order = std::make_shared<ChannelRequestOrder>();
        // Both handlers get forcedCommand, because the client's later request decides which of
        // them has to act on it.
        auto subsystem = std::make_shared<SubsystemHandler>(sftp.get(), shell.get(), loop, pool, settings,
                                                            forcedCommand, order);
        auto execHandler =
            std::make_shared<ExecHandler>(exec.get(), std::move(username), pool, forcedCommand, order);
        channel->pipeline().addHandler(subsystem);
        channel->pipeline().addHandler(execHandler);
        return loop.makeSucceededVoidFuture();
    } catch (...) {
        return loop.makeFailedFuture<void>(std::current_exception());
    }
}

void KorvaneServerDelegate::tcpForwardingRequest(
    const rendossh::GlobalRequest::TCPForwardingRequest& request, rendossh::RendoSSHHandler& handler,
    runtime::Promise<rendossh::GlobalRequest::TCPForwardingResponse> promise)
{
    using Response = rendossh::GlobalRequest::TCPForwardingResponse;
    auto delegate = remotePortForward.get();
    if (!delegate) {
        promise.fail(KorvaneError::unsupported());
        return;
    }
    auto& loop = promise.future().eventLoop();
    const SSHContext context{handler.username()};
    // Absent only for a handler that no server of this library set up.
    auto parent = handler.parentChannel();
    auto connection = parent ? parent->pipeline().handler<ServerConnection>() : nullptr;
    if (const auto* listen =
            std::get_if<rendossh::GlobalRequest::TCPForwardingRequest::Listen>(&request.value)) {
        // Reserved before listening starts, since the delegate may finish later: with a cap of 1,
        // two requests in progress could otherwise both go ahead.
        if (connection && !connection->reserveForward(settings.maxRemoteForwardsPerConnection)) {
            promise.fail(KorvaneError::resourceLimitReached());
            return;
        }
        // The connection keeps the stop callback below, so a strong pointer there could keep the
        // handler alive; if the handler is gone, stopListening is not called.
        std::weak_ptr<rendossh::RendoSSHHandler> owner = handler.shared_from_this();
        const std::string host = listen->host;
        runtime::Future<std::optional<int>> started =
            loop.makeSucceededFuture<std::optional<int>>(std::nullopt);
        // A delegate that throws refuses its request; it must not take the connection with it.
        try {
            started = delegate->startListening(host, listen->port, handler, loop, context);
        } catch (...) {
            started = loop.makeFailedFuture<std::optional<int>>(std::current_exception());
        }
        // Holding `delegate` itself means the listener is stopped by the delegate that started it,
        // even if the slot is set anew. `loop` is held by reference and must outlive these
        // callbacks.
        started.whenComplete([promise, connection, delegate, owner, host, context,
                              &loop](const runtime::Result<std::optional<int>>& r) {
            // A failure, no port and a negative port all refuse; ok() is tested before the value
            // is read. Unchecked, -1 would reach the client as 4294967295 after the cast below.
            if (!r.ok() || !r.value() || *r.value() < 0) {
                if (connection)
                    connection->forwardRefused();
                if (!r.ok())
                    promise.fail(r.error());
                else
                    promise.fail(KorvaneError::unsupported());
                return;
            }
            const int bound = *r.value();
            // Recorded under the bound port and before the reply: if the client asked for port 0
            // and the delegate bound 40022, a cancel naming 40022 finds the entry.
            if (connection)
                connection->forwardGranted(host, bound, [delegate, owner, host, bound, context, &loop] {
                    if (auto handler = owner.lock())
                        delegate->stopListening(host, bound, *handler, loop, context);
                });
            promise.succeed(Response{static_cast<std::uint32_t>(bound)});
        });
        return;
    }
    const auto& cancel = std::get<rendossh::GlobalRequest::TCPForwardingRequest::Cancel>(request.value);
    runtime::Future<void> stopped = loop.makeSucceededVoidFuture();
    try {
        stopped = delegate->stopListening(cancel.host, cancel.port, handler, loop, context);
    } catch (...) {
        stopped = loop.makeFailedFuture<void>(std::current_exception());
    }
    // Host and port are copied, as `request` is only a reference and the stop may complete after
    // this call returns.
    stopped.whenComplete([promise, connection, host = cancel.host,
                          port = static_cast<int>(cancel.port)](const runtime::Result<void>& r) {
        if (!r.ok()) {
            promise.fail(r.error());
            return;
        }
        // A failed stop has returned above, so its forward stays recorded with the connection.
        if (connection)
            connection->forwardCancelled(host, port);
        promise.succeed(Response{std::nullopt});
    });
}

} // namespace korvane
