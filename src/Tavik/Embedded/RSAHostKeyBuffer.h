#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik {

// The SSH encodings the "ssh-rsa" host-key types read and write.

// One string's bytes, or nothing (and nothing consumed) when fewer than 4 bytes or fewer bytes than
// the length are left.
std::optional<std::vector<std::uint8_t>> readSSHStringBytes(rendossh::ByteBuffer& buffer);
std::size_t writeSSHStringBytes(rendossh::ByteBuffer& buffer, std::span<const std::uint8_t> bytes);
// Leading zero bytes removed, the last byte always kept.
std::vector<std::uint8_t> stripLeadingZeros(std::span<const std::uint8_t> bytes);
// A non-negative big-endian number as an mpint: stripped, a zero byte in front when the top bit is
// set, and zero as the empty string.
std::size_t writeSSHPositiveMPInt(rendossh::ByteBuffer& buffer, std::span<const std::uint8_t> bytes);

} // namespace tavik
