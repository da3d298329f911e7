/*
 * Counts the inbound window down as bytes arrive and back up as they are delivered. Accepted bytes
 * move from the window to the buffer, so the sum of the two stays the same until delivery shrinks
 * it. That sum decides when the peer is granted more.
 */
#include "RendoSSH/ChildChannels/ChildChannelWindowManager.h"

#include "RendoSSH/RendoSSHError.h"

#include <limits>
#include <stdexcept>

namespace rendossh {

void ChildChannelWindowManager::acceptInboundBytes(std::size_t count)
{
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (count > currentWindowSize_ || std::size_t{bufferedBytes_} + count > max)
        throw RendoSSHError::flowControlViolation(
            currentWindowSize_, static_cast<std::uint32_t>(std::min<std::size_t>(count, max)));
    currentWindowSize_ -= static_cast<std::uint32_t>(count);
    bufferedBytes_ += static_cast<std::uint32_t>(count);
}

std::optional<ChildChannelWindowManager::Increment>
ChildChannelWindowManager::releaseDeliveredBytes(std::size_t count)
{
    if (count > bufferedBytes_)
        throw std::logic_error("delivered more bytes than were received");
    bufferedBytes_ -= static_cast<std::uint32_t>(count);
    std::uint64_t total = std::uint64_t{bufferedBytes_} + currentWindowSize_;
    if (total > targetWindowSize_ / 2)
        return std::nullopt;
    // With a target of 100, taking in and delivering 40 leaves 60, above 50, so nothing is due; 20
    // more leave 40 and grant 60.
    auto increment = static_cast<std::uint32_t>(targetWindowSize_ - total);
    currentWindowSize_ += increment;
    return Increment{increment};
}

void ChildChannelWindowManager::setTargetWindowSize(std::uint32_t target, bool announced)
{
    targetWindowSize_ = target;
    if (!announced)
        currentWindowSize_ = target;
}

} // namespace rendossh
