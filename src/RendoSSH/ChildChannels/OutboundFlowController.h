#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rendossh {

// The outbound window of one channel (what the peer still accepts) and the bytes written by the
// channel's user that wait to go out. Writable while fewer bytes wait than the window holds.
struct OutboundFlowController {
    std::uint32_t freeWindowSpace = 0;
    std::size_t bufferedBytes = 0;

    bool isWritable() const { return bufferedBytes < freeWindowSpace; }
    // "OutboundFlowController(freeWindowSpace: n, bufferedBytes: m, isWritable: true|false)"
    std::string description() const;
};

} // namespace rendossh
