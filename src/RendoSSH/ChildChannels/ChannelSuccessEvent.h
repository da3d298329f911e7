#pragma once

namespace rendossh {

// The peer's CHANNEL_SUCCESS (inbound user event), or ours to send (outbound user event).
struct ChannelSuccessEvent {
    friend bool operator==(const ChannelSuccessEvent&, const ChannelSuccessEvent&) = default;
};

} // namespace rendossh
