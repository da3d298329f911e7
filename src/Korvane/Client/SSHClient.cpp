/*
 * Connects and logs in an SSH client, then keeps it supplied with a live session when a
 * reconnection mode asks for that. The connect overloads build or take settings, obtain a
 * logged-in session and pass it to complete(), which creates the client and hooks the channel's
 * close. That hook leads to onClose(), which runs the callback and may start recreateSession(); a
 * successful reconnection swaps session_ and hooks the new channel, so the cycle can repeat. The
 * mutex guards the session, the close flag, the callback, the mode and the method, and is released
 * before callbacks, connects and closes.
 */
#include "Korvane/Client/SSHClient.h"

#include "Korvane/Client/BoundedClose.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/ClientLogger.h"
#include "Runtime/Scheduled.h"

namespace korvane {

// Public so that make_shared can reach it, but the private Token keeps outsiders from calling it.
// It installs no close hook: weak_from_this() yields nothing until a shared_ptr owns the object,
// so complete() does that afterwards.
SSHClient::SSHClient(Token, std::shared_ptr<SSHClientSession> session,
                     SSHClientSettings::AuthenticationMethodFactory method,
                     SSHHostKeyValidator hostKeyValidator, SSHAlgorithms algorithms,
                     std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions,
                     SSHClientTimeouts timeouts)
    : session_(std::move(session)), authenticationMethod_(std::move(method)),
      hostKeyValidator_(std::move(hostKeyValidator)), algorithms_(std::move(algorithms)),
      protocolOptions_(std::move(protocolOptions)), timeouts_(timeouts), logger_(clientLogger())
{}

SSHClient::~SSHClient() = default;

SSHClient::ClientPointer SSHClient::complete(std::shared_ptr<SSHClientSession> session,
                                             const SSHClientSettings& settings, _SSHReconnectMode reconnect)
{
    // Without reconnection nothing logs in again: the method and its password go now.
    const bool reconnects = !std::holds_alternative<_SSHReconnectMode::Never>(reconnect.mode);
    auto client = std::make_shared<SSHClient>(
        Token{}, session, reconnects ? settings.authenticationMethod : nullptr, settings.hostKeyValidator,
        settings.algorithms, settings.protocolOptions, settings.timeouts);
    // Set before hookClose(), since onClose() reads the mode as soon as the channel closes. No
    // lock is needed yet because nobody else holds the client.
    client->connectionSettings_.reconnect = std::move(reconnect);
    client->hookClose(session);
    return client;
}

runtime::Future<SSHClient::ClientPointer>
SSHClient::connect(std::string host, int port, std::shared_ptr<SSHAuthenticationMethod> authenticationMethod,
                   SSHHostKeyValidator hostKeyValidator, SSHReconnectMode reconnect, SSHAlgorithms algorithms,
                   std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions,
                   runtime::EventLoopGroup& group,
                   std::vector<std::shared_ptr<runtime::ChannelHandler>> channelHandlers,
                   std::chrono::nanoseconds connectTimeout, SSHClientTimeouts timeouts)
{
    // Each attempt gets the method as it was given: a reconnection offers the key or password again
    // instead of finding the queue spent by the first login.
    SSHClientSettings settings(
        host, port, [authenticationMethod] { return authenticationMethod->freshCopy(); },
        std::move(hostKeyValidator));
    settings.algorithms = std::move(algorithms);
    settings.protocolOptions = std::move(protocolOptions);
    // Only the pointer is stored, so the caller's group has to outlive the connection attempt.
    settings.group = &group;
    settings.channelHandlers = std::move(channelHandlers);
    settings.connectTimeout = connectTimeout;
    settings.timeouts = timeouts;
    return SSHClientSession::connect(settings).map(
        [settings, reconnect, host, port](const std::shared_ptr<SSHClientSession>& session) {
            // The mode carries the host and port from here on; onClose() hands them back to
            // recreateSession(), which has no other record of the address.
            return complete(session, settings, _SSHReconnectMode::from(reconnect, host, port));
        });
}

// No reconnection mode is passed on, so the client gets the default-constructed one.
runtime::Future<SSHClient::ClientPointer> SSHClient::connect(SSHClientSettings settings)
{
    return SSHClientSession::connect(settings).map(
        [settings](const std::shared_ptr<SSHClientSession>& session) { return complete(session, settings); });
}

runtime::Future<SSHClient::ClientPointer> SSHClient::connect(std::shared_ptr<runtime::Channel> on,
                                                             SSHClientSettings settings)
{
    auto inbound = std::make_shared<SSHClientInboundChannelHandler>();
    auto& loop = on->eventLoop();
    // The handlers are installed on the channel's own loop, and the login is awaited only once
    // they are in place. The submitted task itself returns a future, so the flatMap after it
    // unwraps the nested result before complete() sees the session.
    return loop
        .submit([on, inbound, settings] {
            return SSHClientSession::addHandlers(on, inbound, settings).flatMap([on, inbound] {
                return SSHClientSession::awaitLogin(on, inbound);
            });
        })
        .flatMap([](const runtime::Future<std::shared_ptr<SSHClientSession>>& f) { return f; })
        .map([settings](const std::shared_ptr<SSHClientSession>& session) {
            return complete(session, settings);
        });
}

runtime::Future<SSHClient::ClientPointer>
SSHClient::connect(std::shared_ptr<runtime::Channel> on,
                   SSHClientSettings::AuthenticationMethodFactory method,
                   SSHHostKeyValidator hostKeyValidator, SSHAlgorithms algorithms,
                   std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions)
{
    // The channel already exists, so this host and port merely satisfy the constructor; complete()
    // does not read them.
    SSHClientSettings settings("127.0.0.1", 22, std::move(method), std::move(hostKeyValidator));
    settings.algorithms = std::move(algorithms);
    settings.protocolOptions = std::move(protocolOptions);
    return connect(std::move(on), std::move(settings));
}

void SSHClient::hookClose(const std::shared_ptr<SSHClientSession>& session)
{
    // Held weakly so that waiting for the close does not keep an abandoned client alive. Once the
    // close fires, the queued task holds it strongly until onClose() returns.
    std::weak_ptr<SSHClient> weak = weak_from_this();
    auto channel = session->channel();
    channel->closeFuture().whenComplete([weak, channel](const runtime::Result<void>&) {
        auto client = weak.lock();
        if (!client)
            return;
        // The closing procedure is a task of its own, after the close has finished.
        channel->eventLoop().execute([client] { client->onClose(); });
    });
}

// Runs on the loop of the channel that closed, after close() as well as after a lost connection.
// The callback comes first, so it can still call close() to prevent the reconnection: both
// reconnect paths check the flag afterwards.
void SSHClient::onClose()
{
    std::function<void()> callback;
    _SSHReconnectMode mode;
    {
        // Copied out because std::mutex is not recursive: a callback that calls close() or
        // onDisconnect() would otherwise deadlock.
        std::lock_guard lock(mutex_);
        callback = onDisconnect_;
        mode = connectionSettings_.reconnect;
    }
    if (callback)
        callback();
    // One immediate try for this loss. A failure is logged and not repeated, while a success hooks
    // the new session, so a later loss gets a try of its own.
    if (auto* once = std::get_if<_SSHReconnectMode::Once>(&mode.mode)) {
        recreateSession(once->host, once->port).whenFailure([logger = logger_](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                logger->info("reconnection failed: {}", error.what());
            }
        });
    } else if (auto* always = std::get_if<_SSHReconnectMode::Always>(&mode.mode)) {
        reconnectAlways(always->host, always->port, 0);
    }
}

// Schedules one try and, if it fails, calls itself with the next attempt number. The first wait is
// reconnectDelay(0); after two failures it is reconnectDelay(2). A later loss starts from 0 again,
// because onClose() passes 0.
void SSHClient::reconnectAlways(std::string host, std::int64_t port, unsigned attempt)
{
    std::shared_ptr<runtime::Channel> oldChannel;
    {
        std::lock_guard lock(mutex_);
        if (userInitiatedClose_)
            return;
        oldChannel = session_->channel();
    }
    // A server that stays away is asked again less and less often, up to the cap.
    std::weak_ptr<SSHClient> weak = weak_from_this();
    // The closed session stays in session_ until a replacement arrives, so its loop still serves
    // as the timer. The weak pointer lets a pending retry lapse when the last owner drops the
    // client.
    oldChannel->eventLoop().scheduleTask(timeouts_.reconnectDelay(attempt), [weak, host, port, attempt] {
        auto client = weak.lock();
        if (!client)
            return;
        client->recreateSession(host, port).whenFailure([weak, host, port, attempt](std::exception_ptr) {
            if (auto c = weak.lock())
                c->reconnectAlways(host, port, attempt + 1);
        });
    });
}

// Makes one connection attempt and installs the result as the current session. The future also
// succeeds when close() has intervened, so success alone does not prove that a new session is in
// place.
runtime::Future<void> SSHClient::recreateSession(const std::string& host, std::int64_t port)
{
    std::shared_ptr<runtime::Channel> oldChannel;
    {
        std::lock_guard lock(mutex_);
        oldChannel = session_->channel();
        if (userInitiatedClose_)
            return oldChannel->eventLoop().makeSucceededVoidFuture();
    }
    SSHClientSettings::AuthenticationMethodFactory method;
    {
        std::lock_guard lock(mutex_);
        method = authenticationMethod_;
    }
    // complete() drops the factory only under the Never mode, which onClose() does not reconnect,
    // so this guards against a call from elsewhere.
    if (!method)
        return oldChannel->eventLoop().makeFailedFuture<void>(
            std::make_exception_ptr(SSHClientError::allAuthenticationOptionsFailed()));
    SSHClientSettings settings(host, static_cast<int>(port), method, hostKeyValidator_);
    settings.algorithms = algorithms_;
    settings.protocolOptions = protocolOptions_;
    // Reuses the old connection's loop, so later closing work stays on the same loop as before.
    settings.eventLoop = &oldChannel->eventLoop();
    settings.connectTimeout = timeouts_.reconnectConnect;
    settings.timeouts = timeouts_;
    std::weak_ptr<SSHClient> weak = weak_from_this();
    return SSHClientSession::connect(settings).map([weak](const std::shared_ptr<SSHClientSession>& session) {
        auto client = weak.lock();
        bool keep = false;
        if (client) {
            // The flag check and the swap share one lock with close(). Either close() came first
            // and the new session is discarded below, or it comes later and finds the new session
            // to close.
            std::lock_guard lock(client->mutex_);
            // close() came while we were connecting: the new connection is not wanted.
            if (!client->userInitiatedClose_) {
                client->session_ = session;
                keep = true;
            }
        }
        // Also reached when the client was destroyed during the connect. Nobody else would close
        // this channel, and a failure to close it has no one to report to.
        if (!keep) {
            session->channel()->close().whenFailure([](std::exception_ptr) {});
            return;
        }
        client->logger_->info("reconnected");
        // The hook on the old channel has already fired; without a new one, the next loss would go
        // unnoticed.
        client->hookClose(session);
    });
}

runtime::Future<void> SSHClient::close()
{
    std::shared_ptr<runtime::Channel> channel;
    {
        std::lock_guard lock(mutex_);
        // Set before the channel is closed, so that onClose() already sees it and starts no
        // reconnection.
        userInitiatedClose_ = true;
        channel = session_->channel();
    }
    // Through a jump host the connection is a channel, which a silent jump host could keep open.
    if (channel->parent())
        return closeWithin(channel, timeouts_.channelClose);
    return channel->close(runtime::CloseMode::all);
}

std::shared_ptr<SSHAuthenticationMethod> SSHClient::authenticationMethod() const
{
    SSHClientSettings::AuthenticationMethodFactory method;
    {
        std::lock_guard lock(mutex_);
        method = authenticationMethod_;
    }
    // The factory is the caller's code, so it runs after the lock is released.
    return method ? method() : nullptr;
}

std::shared_ptr<runtime::Channel> SSHClient::channel() const
{
    std::lock_guard lock(mutex_);
    return session_->channel();
}

// Until recreateSession() swaps the session, this asks the channel that was lost.
bool SSHClient::isConnected() const
{
    return channel()->isActive();
}

runtime::EventLoop& SSHClient::eventLoop() const
{
    return channel()->eventLoop();
}

// Replaces any earlier callback, and an empty function removes it. It stays registered across
// reconnections and runs again at each close.
void SSHClient::onDisconnect(std::function<void()> perform)
{
    std::lock_guard lock(mutex_);
    onDisconnect_ = std::move(perform);
}

// A reconnection installs a different session, so a pointer kept from here may refer to the old
// one.
std::shared_ptr<SSHClientSession> SSHClient::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

SSHConnectionPoolSettings SSHClient::connectionSettings() const
{
    std::lock_guard lock(mutex_);
    return connectionSettings_;
}

} // namespace korvane
