/*
 * Tracks waiting bytes, the peer's window and the connection's state, and reports when the
 * combined writable flag flips. Each update compares writability before and after, so the caller
 * hears of transitions only. Bytes are counted in when written and leave either by being sent,
 * which also uses up window, or by being dropped, which does not.
 */
#include "RendoSSH/ChildChannels/ChildChannelWritabilityManager.h"

#include "RendoSSH/RendoSSHError.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace rendossh {

ChildChannelWritabilityManager::WritabilityChange ChildChannelWritabilityManager::change(bool before,
                                                                                         bool after)
{
    if (before == after)
        return WritabilityChange::unchanged;
    return after ? WritabilityChange::becameWritable : WritabilityChange::becameUnwritable;
}

ChildChannelWritabilityManager::WritabilityChange
ChildChannelWritabilityManager::bufferedBytes(std::size_t count)
{
    if (count > std::numeric_limits<std::size_t>::max() - controller_.bufferedBytes)
        throw std::logic_error("buffered byte count overflows");
    bool before = controller_.isWritable();
    controller_.bufferedBytes += count;
    // Only the controller's own flag is compared: while the connection is unwritable the combined
    // flag is already false, so there is no change to report.
    if (before && !controller_.isWritable() && parentIsWritable_)
        return WritabilityChange::becameUnwritable;
    return WritabilityChange::unchanged;
}

ChildChannelWritabilityManager::WritabilityChange
ChildChannelWritabilityManager::outboundWindowIncremented(std::uint32_t count)
{
    // Summed in 64 bits, since a 32-bit sum would wrap and slip past this check.
    if (std::uint64_t{controller_.freeWindowSpace} + count > std::numeric_limits<std::uint32_t>::max())
        throw RendoSSHError::protocolViolation("channel",
                                               "Peer incremented flow control window past UInt32.max");
    bool before = controller_.isWritable();
    controller_.freeWindowSpace += count;
    if (!before && controller_.isWritable() && parentIsWritable_)
        return WritabilityChange::becameWritable;
    return WritabilityChange::unchanged;
}

ChildChannelWritabilityManager::WritabilityChange ChildChannelWritabilityManager::bytesSent(std::size_t count)
{
    // Both limits are checked before either count changes; the second also makes the cast below
    // lossless.
    if (count > controller_.bufferedBytes || count > controller_.freeWindowSpace)
        throw std::logic_error("sent more than was written or the window allows");
    bool before = isWritable();
    // Both counts fall together, so their order holds: 10 waiting against 8, less 8, is 2 against
    // 0, still unwritable.
    controller_.bufferedBytes -= count;
    controller_.freeWindowSpace -= static_cast<std::uint32_t>(count);
    return change(before, isWritable());
}

ChildChannelWritabilityManager::WritabilityChange
ChildChannelWritabilityManager::bufferedBytesDropped(std::size_t count)
{
    bool before = isWritable();
    // Clamped, so dropping more than waits leaves zero instead of wrapping.
    controller_.bufferedBytes -= std::min(count, controller_.bufferedBytes);
    return change(before, isWritable());
}

ChildChannelWritabilityManager::WritabilityChange
ChildChannelWritabilityManager::parentWritabilityChanged(bool parentIsWritable)
{
    bool before = isWritable();
    parentIsWritable_ = parentIsWritable;
    return change(before, isWritable());
}

std::string ChildChannelWritabilityManager::description() const
{
    return std::string("ChildChannelWritabilityManager(parentIsWritable: ") +
           (parentIsWritable_ ? "true" : "false") + ", watermarkedController: " + controller_.description() +
           ")";
}

} // namespace rendossh
