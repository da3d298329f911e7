#pragma once
// The library's ready-made remote port forwarding for a server: checks the requested address and
// port against optional allow lists, opens a TCP listener, remembers it for the cancel request, and
// hands every accepted connection to the owner's onAccept.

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
                                   std::shared_ptr<spdlog::logger> logger, OnAccept onAccept);

    runtime::Future<std::optional<int>> startListening(const std::string& host, int port,
                                                       rendossh::RendoSSHHandler& handler,
                                                       runtime::EventLoop& eventLoop,
                                                       const SSHContext& context) override;
    runtime::Future<void> stopListening(const std::string& host, int port, runtime::EventLoop& eventLoop,
                                        const SSHContext& context) override;

private:
    struct Listening {
        std::shared_ptr<TCPServerListener> listener;
        std::optional<std::string> username;
    };
    static std::string key(const std::string& host, int port) { return host + ":" + std::to_string(port); }

    runtime::EventLoopGroup* eventLoopGroup_;
    std::optional<std::vector<std::string>> allowedHosts_;
    std::optional<std::vector<int>> allowedPorts_;
    std::shared_ptr<spdlog::logger> logger_;
    OnAccept onAccept_;
    std::mutex mutex_;
    std::map<std::string, Listening> activeServers_;
};

} // namespace korvane
