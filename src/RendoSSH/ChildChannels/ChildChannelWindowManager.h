#pragma once

#include <cstdint>
#include <optional>

namespace rendossh {

// The inbound window of one channel: what this side grants the peer, widened as received data is
// delivered to the channel's user, never more than once per half target.
class ChildChannelWindowManager {
public:
    struct Increment {
        std::uint32_t rawValue;
        friend bool operator==(const Increment&, const Increment&) = default;
    };

    explicit ChildChannelWindowManager(std::uint32_t targetWindowSize)
        : targetWindowSize_(targetWindowSize), currentWindowSize_(targetWindowSize)
    {}

    // Throws flowControlViolation when the peer sent more than the window allows.
    void acceptInboundBytes(std::size_t count);
    // After delivering count received bytes: the window-adjust to send, if one is due.
    std::optional<Increment> releaseDeliveredBytes(std::size_t count);

    // A new target. Before the window was announced it is the first window too; afterwards the
    // open window follows at the next delivery: a larger target is granted as soon as the open
    // window is at most half of it, a smaller one lets the open window drain down to it.
    void setTargetWindowSize(std::uint32_t target, bool announced);

    std::uint32_t targetWindowSize() const { return targetWindowSize_; }
    std::uint32_t currentWindowSize() const { return currentWindowSize_; }
    std::uint32_t bufferedBytes() const { return bufferedBytes_; }

private:
    std::uint32_t targetWindowSize_;
    std::uint32_t bufferedBytes_ = 0;
    std::uint32_t currentWindowSize_;
};

} // namespace rendossh
