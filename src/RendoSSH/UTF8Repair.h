#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rendossh {

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with U+FFFD, so that text
// from the wire never makes a read fail.
std::string repairedUTF8(std::span<const std::uint8_t> bytes);

} // namespace rendossh
