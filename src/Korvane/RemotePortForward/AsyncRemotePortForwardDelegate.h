#pragma once
// The library's ready-made remote port forwarding for a server: checks the requested address and
// port against optional allow lists (port 0, the server's choice, must be allowed like any other),
// opens a TCP listener on the address `gatewayPorts` gives (loopback unless its owner opts in),
// remembers it under the connection that asked for the cancel request, and hands every accepted
// connection to the owner's onAccept.

#include "Korvane/RemotePortForward/GatewayPorts.h"
#include "Korvane/RemotePortForward/RemotePortForwardDelegate.h"
#include "Korvane/Server/TCPServerListener.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/SocketChannel.h"

#include <spdlog/logger.h>

#include <asio/ip/tcp.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

class AsyncRemotePortForwardDelegate final
    : public RemotePortForwardDelegate,
      public std::enable_shared_from_this<AsyncRemotePortForwardDelegate> {
public:
    // Runs on the accepted connection's loop before the connection reads anything; it owns the
    // connection from then on (turn autoRead off to hold its bytes back until it is ready). A failed
    // future is logged.
    using OnAccept = std::function<runtime::Future<void>(std::shared_ptr<runtime::SocketChannel> connection,
                                                         asio::ip::tcp::endpoint peer)>;

    AsyncRemotePortForwardDelegate(runtime::EventLoopGroup& eventLoopGroup,
                                   std::optional<std::vector<std::string>> allowedHosts,
                                   std::optional<std::vector<int>> allowedPorts,
                                   std::shared_ptr<spdlog::logger> logger, OnAccept onAccept,
                                   GatewayPorts gatewayPorts = GatewayPorts::no);

    runtime::Future<std::optional<int>> startListening(const std::string& host, int port,
                                                       rendossh::RendoSSHHandler& handler,
                                                       runtime::EventLoop& eventLoop,
                                                       const SSHContext& context) override;
    runtime::Future<void> stopListening(const std::string& host, int port, rendossh::RendoSSHHandler& handler,
                                        runtime::EventLoop& eventLoop, const SSHContext& context) override;

private:
    // The owning connection (compared by identity, which stays unique while the key exists) and
    // the requested host text with the bound port.
    struct Key {
        std::weak_ptr<const void> owner;
        std::string address;
        bool operator<(const Key& other) const
        {
            if (owner.owner_before(other.owner))
                return true;
            if (other.owner.owner_before(owner))
                return false;
            return address < other.address;
        }
    };
    static Key key(rendossh::RendoSSHHandler& handler, const std::string& host, int port);

    runtime::EventLoopGroup* eventLoopGroup_;
    std::optional<std::vector<std::string>> allowedHosts_;
    std::optional<std::vector<int>> allowedPorts_;
    std::shared_ptr<spdlog::logger> logger_;
    OnAccept onAccept_;
    GatewayPorts gatewayPorts_;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<TCPServerListener>> activeServers_;
};

} // namespace korvane
