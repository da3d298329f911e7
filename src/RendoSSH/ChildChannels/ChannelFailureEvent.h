#pragma once

namespace rendossh {

// The peer's CHANNEL_FAILURE (inbound user event), or ours to send (outbound user event).
struct ChannelFailureEvent {
    friend bool operator==(const ChannelFailureEvent&, const ChannelFailureEvent&) = default;
};

} // namespace rendossh
