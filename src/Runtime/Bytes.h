#pragma once
// What a socket channel reads and writes. The SSH engine converts its own buffers at that edge;
// everything between handlers travels as AnyMessage (std::any), so the engine's ByteBuffer,
// channel data records and events pass through pipelines unchanged.

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

namespace runtime {

using Bytes = std::vector<std::uint8_t>;
// Bytes whose writer keeps them for reuse: a socket channel holds the pointer until they are on the
// wire and then lets go, so the writer can fill them again without touching the allocator.
using SharedBytes = std::shared_ptr<const Bytes>;
using AnyMessage = std::any;

} // namespace runtime
