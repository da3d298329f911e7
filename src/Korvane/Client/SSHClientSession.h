#pragma once

#include "Korvane/Client/SSHClientInboundChannelHandler.h"
#include "Korvane/Client/SSHClientSettings.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/Channel.h"

#include <memory>

namespace korvane {

// One connected, authenticated SSH connection: its channel (TCP, or a jump host's direct-tcpip
// channel), the engine's handler on it, and the handler for server-opened channels.
class SSHClientSession {
public:
    // Answers a connection may owe its server before the server must read some of them.
    static constexpr std::size_t maximumUnsentBytes = 1u << 20;

    // Opens the TCP connection, installs the handlers (the login timer starts before the TCP
    // connect), and completes once the server accepted the user, or with the first failure.
    static runtime::Future<std::shared_ptr<SSHClientSession>> connect(SSHClientSettings settings);

    // On the channel's loop: appends the engine's handler (configured from the settings) and the
    // handshake handler with its login timer.
    static runtime::Future<void>
    addHandlers(const std::shared_ptr<runtime::Channel>& channel,
                std::shared_ptr<SSHClientInboundChannelHandler> inboundChannelHandler,
                const SSHClientSettings& settings);

    // On the channel's loop, after addHandlers: the session once the login succeeded.
    static runtime::Future<std::shared_ptr<SSHClientSession>>
    awaitLogin(std::shared_ptr<runtime::Channel> channel,
               std::shared_ptr<SSHClientInboundChannelHandler> inboundChannelHandler);

    // On the channel's loop.
    SSHClientSession(std::shared_ptr<runtime::Channel> channel,
                     std::shared_ptr<SSHClientInboundChannelHandler> inboundChannelHandler,
                     std::shared_ptr<rendossh::RendoSSHHandler> sshHandler);

    const std::shared_ptr<runtime::Channel>& channel() const { return channel_; }
    const std::shared_ptr<SSHClientInboundChannelHandler>& inboundChannelHandler() const
    {
        return inboundChannelHandler_;
    }
    // Only on the channel's loop; anywhere else is a programming error (std::logic_error).
    const std::shared_ptr<rendossh::RendoSSHHandler>& sshHandler() const;

private:
    std::shared_ptr<runtime::Channel> channel_;
    std::shared_ptr<SSHClientInboundChannelHandler> inboundChannelHandler_;
    std::shared_ptr<rendossh::RendoSSHHandler> sshHandler_;
};

} // namespace korvane
