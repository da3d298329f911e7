/*
 * Takes a client connection to a logged-in SSH session, either from host and port or on a channel
 * that is already open. addHandlers turns the settings into an engine configuration and appends
 * the engine and then the handshake handler to the pipeline. The handshake handler's login future
 * decides when, and whether, the session object is built. connect covers both steps over TCP,
 * while awaitLogin is the second step alone. Later steps find the handlers by type in the
 * pipeline, so addHandlers has to come first.
 */
#include "Korvane/Client/SSHClientSession.h"

#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/UserWaitPausingDelegates.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ClientBootstrap.h"

#include <stdexcept>

namespace korvane {

namespace {

bool isConnectTimeout(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so it is ruled out before the try block.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const runtime::ChannelError& e) {
        return e.kind() == runtime::ChannelError::Kind::connectTimeout;
    } catch (...) {
        return false;
    }
}

} // namespace

SSHClientSession::SSHClientSession(std::shared_ptr<runtime::Channel> channel,
                                   std::shared_ptr<SSHClientInboundChannelHandler> inboundChannelHandler,
                                   std::shared_ptr<rendossh::RendoSSHHandler> sshHandler)
    : channel_(std::move(channel)), inboundChannelHandler_(std::move(inboundChannelHandler)),
      sshHandler_(std::move(sshHandler))
{}

const std::shared_ptr<rendossh::RendoSSHHandler>& SSHClientSession::sshHandler() const
{
    // Fails at the call itself, before a reference to the handler reaches code on another thread.
    if (!channel_->eventLoop().inEventLoop())
        throw std::logic_error("SSHClientSession: engine handler used off its event loop");
    return sshHandler_;
}

runtime::Future<void> SSHClientSession::addHandlers(const std::shared_ptr<runtime::Channel>& channel,
                                                    std::shared_ptr<SSHClientInboundChannelHandler> inbound,
                                                    const SSHClientSettings& settings)
{
    auto& loop = channel->eventLoop();
    // Whatever throws in here, such as the caller's method factory, comes back as a failed future,
    // so callers have a single failure path.
    try {
        // Made before the configuration because both pausing delegates below need its login timer;
        // it joins the pipeline only after the engine.
        auto handshake = std::make_shared<ClientHandshakeHandler>(loop, settings.timeouts.login,
                                                                  settings.timeouts.channelClose);
        auto method = settings.authenticationMethod();
        // Questions to the user stop the login clock (see LoginTimer).
        rendossh::SSHClientConfiguration configuration(
            std::make_shared<UserAuthPausingDelegate>(std::move(method), handshake->loginTimer()),
            std::make_shared<HostKeyPausingDelegate>(
                std::make_shared<SSHHostKeyValidator>(settings.hostKeyValidator), handshake->loginTimer()));
        settings.algorithms.apply(configuration);
        configuration.preferredHostKeyTypes = settings.preferredHostKeyTypes;
        // An empty option set leaves the configuration's own packet size in place.
        for (const auto& option : settings.protocolOptions)
            configuration.maximumPacketSize =
                std::get<SSHProtocolOption::MaximumPacketSize>(option.value).size;
        // The callback holds its own reference to inbound, so the handler for server-opened
        // channels lives at least as long as the callback.
        auto ssh = std::make_shared<rendossh::RendoSSHHandler>(
            rendossh::SSHConnectionRole(std::move(configuration)),
            [inbound](std::shared_ptr<runtime::Channel> child, rendossh::SSHChannelType type) {
                return inbound->handleChannel(std::move(child), type);
            });
        channel->pipeline().addHandler(ssh);
        channel->pipeline().addHandler(handshake);
        // A server that sends requests but never reads our answers must not make them pile up
        // here: past the bound we stop reading it until it has taken them. A TCP connection and
        // a jump host's channel both know the option.
        channel->setOptionSync(runtime::ChannelOption::maximumUnsentBytes(), maximumUnsentBytes);
        return loop.makeSucceededVoidFuture();
    } catch (...) {
        return loop.makeFailedFuture<void>(std::current_exception());
    }
}

namespace {

// Looks the engine up again instead of carrying it along. If it is no longer in the pipeline, the
// caller gets ioOnClosedChannel rather than a session with a null handler.
runtime::Future<std::shared_ptr<SSHClientSession>>
sessionAfterLogin(const std::shared_ptr<runtime::Channel>& channel,
                  const std::shared_ptr<SSHClientInboundChannelHandler>& inbound)
{
    auto& loop = channel->eventLoop();
    auto ssh = channel->pipeline().handler<rendossh::RendoSSHHandler>();
    if (!ssh)
        return loop.makeFailedFuture<std::shared_ptr<SSHClientSession>>(
            std::make_exception_ptr(runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel)));
    return loop.makeSucceededFuture(std::make_shared<SSHClientSession>(channel, inbound, ssh));
}

} // namespace

runtime::Future<std::shared_ptr<SSHClientSession>>
SSHClientSession::awaitLogin(std::shared_ptr<runtime::Channel> channel,
                             std::shared_ptr<SSHClientInboundChannelHandler> inbound)
{
    auto& loop = channel->eventLoop();
    auto handshake = channel->pipeline().handler<ClientHandshakeHandler>();
    if (!handshake)
        return loop.makeFailedFuture<std::shared_ptr<SSHClientSession>>(
            std::make_exception_ptr(runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel)));
    // The engine is looked up only after the login succeeded; a failed login skips that step and
    // passes its error through.
    return handshake->loginFuture().flatMap(
        [channel, inbound]() { return sessionAfterLogin(channel, inbound); });
}

runtime::Future<std::shared_ptr<SSHClientSession>> SSHClientSession::connect(SSHClientSettings settings)
{
    auto& loop = settings.chooseEventLoop();
    auto inbound = std::make_shared<SSHClientInboundChannelHandler>();
    // The login's own outcome, kept so a connect that the login timer cut short reports the timer.
    auto login = std::make_shared<std::optional<runtime::Future<void>>>();
    auto bootstrap =
        runtime::ClientBootstrap(loop)
            .channelInitializer([inbound, settings, login](std::shared_ptr<runtime::Channel> channel) {
                // If this fails before the handshake handler is added, the lookup below finds
                // nothing and login stays empty, a case the error path checks for.
                auto added = addHandlers(channel, inbound, settings);
                if (auto handshake = channel->pipeline().handler<ClientHandshakeHandler>())
                    *login = handshake->loginFuture();
                return added;
            })
            .connectTimeout(settings.connectTimeout);
    return bootstrap.connect(settings.host, settings.port)
        .flatMapError([login, &loop](std::exception_ptr error) {
            runtime::Promise<std::shared_ptr<runtime::Channel>> failed(loop);
            // An empty login means the handlers never got in, and an unfinished one means the
            // connect failed on its own. Both report the connect's error. The empty check must
            // come first, since the second test dereferences the optional.
            if (!*login || !(*login)->isDone()) {
                failed.fail(error);
                return failed.future();
            }
            // The login has ended: when its timer cut the connect short, that is what is reported.
            (*login)->whenComplete([failed, error](const runtime::Result<void>& r) {
                // With the default limits, 10 s for the login and 30 s for the TCP connect, an
                // address that never answers runs into the login timer first. The login's
                // connectTimeout error then replaces the connect error that followed from it; any
                // other login outcome leaves the connect error in place.
                failed.fail(isConnectTimeout(r.error()) ? r.error() : error);
            });
            return failed.future();
        })
        .flatMap([inbound, login](const std::shared_ptr<runtime::Channel>& channel) {
            // Dereferenced without a check: a successful addHandlers put the handshake handler in
            // the pipeline, so the initializer has stored its future by now.
            return (*login)->flatMap([channel, inbound]() { return sessionAfterLogin(channel, inbound); });
        });
}

} // namespace korvane
