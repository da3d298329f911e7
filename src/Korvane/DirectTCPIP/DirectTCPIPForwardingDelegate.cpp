/*
 * Admits a direct-tcpip request only if it passes both optional allow lists, then dials the target
 * and joins the two channels through one shared ProxyRelay. The TCP side gets its handler while
 * its channel is being set up, the SSH side only after the connection has succeeded. A refusal or
 * a failed connect comes back as a failed future.
 */
#include "Korvane/DirectTCPIP/DirectTCPIPForwardingDelegate.h"

#include "Korvane/ChannelBytes.h"
#include "Korvane/DirectTCPIP/ProxyChannelHandler.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/ClientBootstrap.h"

#include <algorithm>

namespace korvane {

runtime::Future<void> DirectTCPIPForwardingDelegate::initializeDirectTCPIPChannel(
    std::shared_ptr<runtime::Channel> channel, const rendossh::SSHChannelType::DirectTCPIP& request,
    const SSHContext&)
{
    auto& loop = channel->eventLoop();
    // An unset list admits every host, while a list that is set but empty refuses every host.
    if (whitelistedHosts && std::find(whitelistedHosts->begin(), whitelistedHosts->end(),
                                      request.targetHost) == whitelistedHosts->end())
        return loop.makeFailedFuture<void>(std::make_exception_ptr(Error()));
    if (whitelistedPorts && std::find(whitelistedPorts->begin(), whitelistedPorts->end(),
                                      static_cast<int>(request.targetPort)) == whitelistedPorts->end())
        return loop.makeFailedFuture<void>(std::make_exception_ptr(Error()));

    auto relay = std::make_shared<ProxyRelay>();
    relay->attach(ProxyRelay::Side::ssh, channel);
    runtime::ClientBootstrap bootstrap(loop);
    // Attaching before the handler is added means the relay already knows the TCP channel when its
    // first bytes are read.
    bootstrap.channelInitializer([relay](std::shared_ptr<runtime::Channel> tcp) {
        relay->attach(ProxyRelay::Side::tcp, tcp);
        tcp->pipeline().addHandler(std::make_shared<ProxyChannelHandler>(relay, ProxyRelay::Side::tcp));
        // The target's end of output must not stop what still goes to it.
        tcp->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
        return tcp->eventLoop().makeSucceededVoidFuture();
    });
    // The relay holds the SSH channel only weakly, so the captured pointer keeps it alive while
    // connecting. The returned future succeeds once the SSH handler is in place.
    return bootstrap.connect(request.targetHost, request.targetPort)
        .map([channel, relay](const std::shared_ptr<runtime::Channel>&) {
            channel->pipeline().addHandler(
                std::make_shared<ProxyChannelHandler>(relay, ProxyRelay::Side::ssh));
        });
}

} // namespace korvane
