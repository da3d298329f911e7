#pragma once

#include <cstdint>
#include <string>

namespace rendossh {

// The two numbers of one channel: ours and the peer's.
struct SSHChannelIdentifier {
    std::uint32_t localChannelID = 0;
    std::uint32_t peerChannelID = 0;
    // "SSHChannelIdentifier(local: n, peer: m)"
    std::string description() const
    {
        return "SSHChannelIdentifier(local: " + std::to_string(localChannelID) +
               ", peer: " + std::to_string(peerChannelID) + ")";
    }
    friend bool operator==(const SSHChannelIdentifier&, const SSHChannelIdentifier&) = default;
};

} // namespace rendossh
