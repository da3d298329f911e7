#pragma once

#include "RendoSSH/ChildChannels/OutboundFlowController.h"

#include <cstdint>
#include <string>

namespace rendossh {

// A channel's writable flag: its outbound window has room for what waits, and the connection
// itself is writable.
class ChildChannelWritabilityManager {
public:
    enum class WritabilityChange { becameUnwritable, becameWritable, unchanged };

    explicit ChildChannelWritabilityManager(bool parentIsWritable) : parentIsWritable_(parentIsWritable) {}

    WritabilityChange bufferedBytes(std::size_t count);
    // Throws the "channel" protocol violation when the window would pass 4294967295.
    WritabilityChange outboundWindowIncremented(std::uint32_t count);
    WritabilityChange bytesSent(std::size_t count);
    // Written bytes that will never be sent (their writes failed): the window is untouched.
    WritabilityChange bufferedBytesDropped(std::size_t count);
    // The connection's own writability changed.
    WritabilityChange parentWritabilityChanged(bool parentIsWritable);

    bool isWritable() const { return controller_.isWritable() && parentIsWritable_; }
    std::uint32_t freeWindowSpace() const { return controller_.freeWindowSpace; }
    std::size_t bufferedByteCount() const { return controller_.bufferedBytes; }
    const OutboundFlowController& watermarkedController() const { return controller_; }
    bool parentIsWritable() const { return parentIsWritable_; }
    // "ChildChannelWritabilityManager(parentIsWritable: …, watermarkedController: …)"
    std::string description() const;

private:
    static WritabilityChange change(bool before, bool after);
    OutboundFlowController controller_;
    bool parentIsWritable_;
};

} // namespace rendossh
