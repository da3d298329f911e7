#pragma once
// What a socket channel reads and writes. The SSH engine converts its own buffers at that edge;
// everything between handlers travels as AnyMessage (std::any), so the engine's ByteBuffer,
// channel data records and events pass through pipelines unchanged.

#include <any>
#include <cstdint>
#include <vector>

namespace runtime {

using Bytes = std::vector<std::uint8_t>;
using AnyMessage = std::any;

} // namespace runtime
