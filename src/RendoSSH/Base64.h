#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh {

// Standard Base64 (RFC 4648 section 4) with padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: the length must be a multiple of 4, "=" only as final padding, and any character outside
// the alphabet (a line end included) makes the decoding fail.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

} // namespace rendossh
