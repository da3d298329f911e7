#pragma once
// The library's ready-made direct-tcpip service: connects each channel to its requested target over
// TCP and relays bytes both ways, within optional allow lists of hosts (exact text) and ports.
// Without lists every target is reachable; a server that enables it should set them.

#include "Korvane/DirectTCPIP/DirectTCPIPDelegate.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class DirectTCPIPForwardingDelegate final : public DirectTCPIPDelegate {
public:
    struct Error : std::runtime_error {
        enum class Kind { forbidden };
        Kind kind = Kind::forbidden;
        Error() : std::runtime_error("forbidden") {}
    };

    DirectTCPIPForwardingDelegate() = default;

    std::optional<std::vector<std::string>> whitelistedHosts;
    std::optional<std::vector<int>> whitelistedPorts;

    runtime::Future<void> initializeDirectTCPIPChannel(std::shared_ptr<runtime::Channel> channel,
                                                       const rendossh::SSHChannelType::DirectTCPIP& request,
                                                       const SSHContext& context) override;
};

} // namespace korvane
