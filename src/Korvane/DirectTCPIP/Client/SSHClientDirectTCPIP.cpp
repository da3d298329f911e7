// SSHClient's direct-tcpip channels and jumps through them.
#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"

#include <stdexcept>

namespace korvane {

runtime::Future<std::shared_ptr<runtime::Channel>>
SSHClient::createDirectTCPIPChannel(rendossh::SSHChannelType::DirectTCPIP using_,
                                    ChannelInitializer initialize)
{
    // Taken once and captured below, so the loop, the engine and the channel all belong to the
    // same session even if the client changes sessions meanwhile.
    auto current = session();
    auto& loop = current->channel()->eventLoop();
    // The engine's handler may be fetched only on the channel's loop, as sshHandler() throws
    // elsewhere, so the whole request is submitted there.
    return loop
        .submit([current, type = std::move(using_), initialize = std::move(initialize)] {
            rendossh::RendoSSHHandler::ChannelPromise promise(current->channel()->eventLoop());
            current->sshHandler()->createChannel(
                promise, rendossh::SSHChannelType::directTCPIP(type),
                [initialize](std::shared_ptr<runtime::Channel> child,
                             rendossh::SSHChannelType channelType) -> runtime::Future<void> {
                    auto& childLoop = child->eventLoop();
                    if (!channelType.asDirectTCPIP())
                        return childLoop.makeFailedFuture<void>(
                            std::make_exception_ptr(SSHClientError::channelCreationFailed()));
                    try {
                        // Added before the caller's initializer runs, so handlers the caller
                        // appends sit behind the codec and work with plain buffers.
                        child->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
                    } catch (...) {
                        return childLoop.makeFailedFuture<void>(std::current_exception());
                    }
                    // An empty initializer is allowed and leaves the channel with the codec alone.
                    return initialize ? initialize(child) : childLoop.makeSucceededVoidFuture();
                });
            // submit wraps this future in another one; the flatMap below removes the extra layer,
            // so the caller waits for the channel and not just for the request.
            return promise.future();
        })
        .flatMap([](const runtime::Future<std::shared_ptr<runtime::Channel>>& f) { return f; });
}

runtime::Future<SSHClient::ClientPointer> SSHClient::jump(SSHClientSettings settings)
{
    auto& loop = eventLoop();
    // Checked before any channel is requested: 0 and 65535 pass, while -1 and 65536 fail the
    // returned future.
    if (settings.port < 0 || settings.port > 65535)
        return loop.makeFailedFuture<ClientPointer>(
            std::make_exception_ptr(std::out_of_range("jump target port outside 0...65535")));
    // A fixed placeholder for the originating end: no local address is disclosed.
    auto originator = rendossh::IPEndpoint::parse("fe80::1", 22);
    auto inbound = std::make_shared<SSHClientInboundChannelHandler>();
    rendossh::SSHChannelType::DirectTCPIP target(settings.host, settings.port, originator);
    // The login limit starts with the handlers, before the jump host has confirmed the channel: a
    // jump host that never answers the open ends the jump when the limit runs out.
    runtime::Promise<ClientPointer> jumped(loop);
    // Two routes lead to jumped: the chain's result at the end, and the login failure hooked up
    // inside the initializer.
    createDirectTCPIPChannel(std::move(target),
                             [inbound, settings, jumped](std::shared_ptr<runtime::Channel> child) {
                                 auto added = SSHClientSession::addHandlers(child, inbound, settings);
                                 // Only failures are forwarded, because a successful login still
                                 // needs awaitLogin and complete to produce the client. Without
                                 // this hook, a login that fails while the channel is still
                                 // unconfirmed would go unreported until the open itself ended.
                                 if (auto handshake = child->pipeline().handler<ClientHandshakeHandler>())
                                     handshake->loginFuture().whenFailure(
                                         [jumped](std::exception_ptr error) { jumped.fail(error); });
                                 return added;
                             })
        .flatMap([inbound](const std::shared_ptr<runtime::Channel>& child) {
            // Runs once the channel is open, after the initializer installed the handshake handler
            // that awaitLogin looks for.
            return SSHClientSession::awaitLogin(child, inbound);
        })
        .map([settings](const std::shared_ptr<SSHClientSession>& session) {
            return complete(session, settings);
        })
        .whenComplete([jumped](const runtime::Result<ClientPointer>& result) { jumped.complete(result); });
    return jumped.future();
}

} // namespace korvane
