#pragma once

#include <chrono>

namespace korvane {

// The client's fixed time limits, in one place so tests can shorten them.
struct SSHClientTimeouts {
    // From the handler installation to a successful login. Runs only while the connection waits on
    // the network: it is paused while a host-key question or an authentication prompt waits.
    std::chrono::nanoseconds login = std::chrono::seconds(10);
    // From asking for a new session channel to its confirmation.
    std::chrono::nanoseconds channelCreation = std::chrono::seconds(15);
    // How long closing a channel that carries a connection (a jump) waits for the server's answer
    // before the connection under it is dropped.
    std::chrono::nanoseconds channelClose = std::chrono::seconds(5);
    // TCP connect limit of a reconnection.
    std::chrono::nanoseconds reconnectConnect = std::chrono::seconds(30);
    // Pause before the second attempt of an `always` reconnection, doubled after every failure up
    // to the cap, so a server that stays away is not hammered.
    std::chrono::nanoseconds reconnectBackoffInitial = std::chrono::milliseconds(250);
    std::chrono::nanoseconds reconnectBackoffCap = std::chrono::seconds(30);

    // The pause before attempt number `attempt` (0 = first, which starts at once).
    std::chrono::nanoseconds reconnectDelay(unsigned attempt) const
    {
        if (attempt == 0)
            return std::chrono::nanoseconds(0);
        auto delay = reconnectBackoffInitial;
        for (unsigned i = 1; i < attempt && delay < reconnectBackoffCap; ++i)
            delay *= 2;
        return delay < reconnectBackoffCap ? delay : reconnectBackoffCap;
    }
};

} // namespace korvane
