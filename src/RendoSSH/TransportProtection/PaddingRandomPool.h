#pragma once
// Random bytes for packet padding, drawn from the system's secure random source a kilobyte at a
// time: one draw per packet costs about as much as sealing a few kilobytes. Padding is only ever
// sent encrypted; the pool belongs to one scheme instance's outbound half.

#include "RendoSSH/ByteBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace rendossh {

class PaddingRandomPool {
public:
    // Appends `count` random bytes at the writer index.
    void writePadding(ByteBuffer& destination, std::size_t count);

private:
    std::array<std::uint8_t, 1024> bytes_{};
    std::size_t used_ = bytes_.size();
};

} // namespace rendossh
