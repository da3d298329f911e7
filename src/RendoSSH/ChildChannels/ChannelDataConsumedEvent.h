#pragma once

#include <cstddef>

namespace rendossh {

// Outbound user event for a child channel whose inbound window follows consumption
// (SSHChildChannelOptions::Types::WindowFollowsConsumptionOption): byteCount bytes of the data it
// delivered have been used up, so their share of the window may go back to the peer.
struct ChannelDataConsumedEvent {
    std::size_t byteCount = 0;
    friend bool operator==(const ChannelDataConsumedEvent&, const ChannelDataConsumedEvent&) = default;
};

} // namespace rendossh
