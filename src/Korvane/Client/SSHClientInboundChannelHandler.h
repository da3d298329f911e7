#pragma once

#include "Korvane/Client/SSHRemotePortForward.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "Runtime/Channel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvane {

// Decides what becomes of the channels a server opens towards the client: forwarded-tcpip channels
// for a port forwarded on our request go to the initializer registered for it; everything else is
// refused.
class SSHClientInboundChannelHandler {
public:
    using ForwardedChannelInitializer = std::function<runtime::Future<void>(
        std::shared_ptr<runtime::Channel>, const rendossh::SSHChannelType::ForwardedTCPIP&)>;

    runtime::Future<void> handleChannel(std::shared_ptr<runtime::Channel> channel,
                                        const rendossh::SSHChannelType& channelType);

    // For remote port forwarding. False when that host and port already have an initializer.
    bool registerForward(SSHRemotePortForward forward, ForwardedChannelInitializer initializer);
    void unregisterForward(const SSHRemotePortForward& forward);

private:
    std::mutex mutex_;
    std::unordered_map<SSHRemotePortForward, ForwardedChannelInitializer, SSHRemotePortForwardHash>
        forwardedTCPIPHosts_;
};

} // namespace korvane
