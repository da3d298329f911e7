#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

// A port the server listens on for us: the address it bound and the port it reported.
struct SSHRemotePortForward {
    std::string host;
    int boundPort = 0;
    friend bool operator==(const SSHRemotePortForward&, const SSHRemotePortForward&) = default;
};

struct SSHRemotePortForwardHash {
    std::size_t operator()(const SSHRemotePortForward& f) const
    {
        return std::hash<std::string>{}(f.host) ^ (std::hash<int>{}(f.boundPort) << 1);
    }
};

} // namespace korvane
