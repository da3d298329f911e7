#pragma once

#include <string>

namespace korvane {

// Which address a remote forward listens on, as sshd's GatewayPorts decides it. `no` (the default):
// the loopback address, whatever the client asked, so that only the server's own machine reaches the
// forward. `yes`: every address. `clientSpecified`: the address the client named ("" or "*" for
// every address, "localhost" for the loopback one).
enum class GatewayPorts { no, yes, clientSpecified };

// The address to bind for a forward the client asked on `requestedHost`.
inline std::string remoteForwardBindAddress(const std::string& requestedHost, GatewayPorts gatewayPorts)
{
    const bool loopbackV6 = requestedHost == "::1";
    switch (gatewayPorts) {
    case GatewayPorts::no:
        return loopbackV6 ? "::1" : "127.0.0.1";
    case GatewayPorts::yes:
        return "0.0.0.0";
    case GatewayPorts::clientSpecified:
        break;
    }
    if (requestedHost.empty() || requestedHost == "*")
        return "0.0.0.0";
    if (requestedHost == "localhost")
        return "127.0.0.1";
    return requestedHost;
}

} // namespace korvane
