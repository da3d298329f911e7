/*
 * Binds the server's listener and builds the pipeline of each connection it accepts. One
 * KorvaneServerDelegate, made from the settings, is shared by the connection initializer, the
 * channel callbacks and the returned SSHServer, so a service enabled later reaches connections
 * that are already open. A connection must first be admitted by the shared counter; then a
 * ServerConnection takes charge of its place, and a ServerAuthenticationGate reports the login to
 * it. Channels opened afterwards read the forced command back from that ServerConnection.
 */
#include "Korvane/Server/SSHServer.h"

#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/Server/ServerAuthenticationGate.h"
#include "Korvane/Server/ServerConnection.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "RendoSSH/SSHServerConfiguration.h"

namespace korvane {

runtime::Future<std::shared_ptr<SSHServer>>
SSHServer::host(const std::string& host, int port, std::vector<rendossh::RendoSSHPrivateKey> hostKeys,
                SSHAlgorithms algorithms,
                std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions,
                std::shared_ptr<spdlog::logger> logger,
                std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> authenticationDelegate,
                runtime::EventLoopGroup& group, SSHServerSettings settings)
{
    auto delegate = std::make_shared<KorvaneServerDelegate>(settings);
    TCPServerListener::Options options;
    options.reuseAddress = true;
    options.noDelay = true;
    options.childReuseAddress = true;
    // Runs for accepted connections after host() has returned, so it captures copies and shared
    // pointers, never references to the parameters.
    auto initializer = [hostKeys, algorithms, protocolOptions, logger, authenticationDelegate,
                        delegate](std::shared_ptr<runtime::SocketChannel> connection) {
        // Past its caps the server takes no more connections: a client that never authenticates
        // holds its place only for the login grace time.
        if (!delegate->connections->admit()) {
            if (logger && logger->should_log(spdlog::level::info))
                logger->info("Too many connections; refusing the one from {}",
                             connection->remoteAddress() ? connection->remoteAddress()->address().to_string()
                                                         : std::string("an unknown address"));
            return connection->eventLoop().makeFailedFuture<void>(
                std::make_exception_ptr(KorvaneError::resourceLimitReached()));
        }
        // admit() has already counted this connection, and from here the guard owes that count
        // back: its destructor releases it even if the guard never joins the pipeline.
        auto guard = std::make_shared<ServerConnection>(delegate->connections,
                                                        delegate->settings.loginGraceTime, logger);
        // Without a known peer the gate gets no address, and it then refuses certificates that
        // carry a source-address list.
        const auto peer = connection->remoteAddress();
        auto gate = std::make_shared<ServerAuthenticationGate>(
            authenticationDelegate, guard, peer ? std::optional(peer->address()) : std::nullopt, logger);
        // The engine is given the gate in place of the owner's delegate, so authentication
        // requests pass the certificate checks first.
        rendossh::SSHServerConfiguration configuration(hostKeys, gate, delegate);
        configuration.maximumAuthenticationAttempts = delegate->settings.maxAuthTries;
        configuration.maximumChannels = delegate->settings.maxChannelsPerConnection;
        algorithms.apply(configuration);
        if (logger && logger->should_log(spdlog::level::debug))
            logger->debug("New session being instantiated over TCP");
        for (const auto& option : protocolOptions)
            configuration.maximumPacketSize =
                std::get<SSHProtocolOption::MaximumPacketSize>(option.value).size;
        // The connection owns its pipeline, which owns the handler and its callback; strong
        // pointers captured there would form a cycle and keep a closed connection alive.
        std::weak_ptr<runtime::Channel> weakConnection = connection;
        std::weak_ptr<ServerConnection> weakGuard = guard;
        auto handler = std::make_shared<rendossh::RendoSSHHandler>(
            rendossh::SSHConnectionRole(std::move(configuration)),
            [delegate, weakConnection, weakGuard](std::shared_ptr<runtime::Channel> child,
                                                  rendossh::SSHChannelType type) {
                auto parent = weakConnection.lock();
                auto sshHandler = parent ? parent->pipeline().handler<rendossh::RendoSSHHandler>() : nullptr;
                auto guard = weakGuard.lock();
                if (!sshHandler || !guard)
                    return child->eventLoop().makeFailedFuture<void>(
                        std::make_exception_ptr(KorvaneError::channelCreationFailed()));
                // Both values are read as the channel opens, because neither is known while this
                // pipeline is being built.
                return delegate->initializeSshChildChannel(child, type, sshHandler->username(),
                                                           guard->forcedCommand());
            });
        connection->pipeline().addHandler(handler);
        // Joining the pipeline calls the guard's handlerAdded(), which starts the login grace
        // timer.
        connection->pipeline().addHandler(guard);
        connection->pipeline().addHandler(std::make_shared<CloseErrorHandler>(logger));
        return connection->eventLoop().makeSucceededVoidFuture();
    };
    return TCPServerListener::bind(group, host, port, options, std::move(initializer))
        .map([delegate, logger](const std::shared_ptr<TCPServerListener>& listener) {
            // The constructor is private, which rules out std::make_shared here.
            return std::shared_ptr<SSHServer>(new SSHServer(listener, delegate, logger));
        });
}

int SSHServer::port() const
{
    auto address = channel_->localAddress();
    // Gives 0 when the channel has no local address.
    return address ? address->port() : 0;
}

} // namespace korvane
