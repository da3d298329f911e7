#pragma once

#include "Korvane/Server/SSHContext.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <optional>
#include <string>

namespace rendossh {
class RendoSSHHandler;
}

namespace korvane {

// Answers a server's "tcpip-forward" and "cancel-tcpip-forward" requests. Called on the connection's
// loop; must not block. `handler` is the connection that asks: a listener belongs to the connection
// that asked for it, and only that connection's cancel may close it. The server stops every
// listener of a connection when the connection ends.
class RemotePortForwardDelegate {
public:
    virtual ~RemotePortForwardDelegate() = default;
    // The bound port, or none to refuse.
    virtual runtime::Future<std::optional<int>> startListening(const std::string& host, int port,
                                                               rendossh::RendoSSHHandler& handler,
                                                               runtime::EventLoop& eventLoop,
                                                               const SSHContext& context) = 0;
    virtual runtime::Future<void> stopListening(const std::string& host, int port,
                                                rendossh::RendoSSHHandler& handler,
                                                runtime::EventLoop& eventLoop, const SSHContext& context) = 0;
};

} // namespace korvane
