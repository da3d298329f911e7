#pragma once

#include "Korvane/Server/SSHContext.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "Runtime/Channel.h"
#include "Runtime/Future.h"

#include <memory>

namespace korvane {

// Decides and sets up the direct-tcpip channels a server's clients open. Called on the channel's
// loop, after a byte codec has been appended to it; a failed future refuses the channel.
class DirectTCPIPDelegate {
public:
    virtual ~DirectTCPIPDelegate() = default;
    virtual runtime::Future<void>
    initializeDirectTCPIPChannel(std::shared_ptr<runtime::Channel> channel,
                                 const rendossh::SSHChannelType::DirectTCPIP& request,
                                 const SSHContext& context) = 0;
};

} // namespace korvane
