#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

std::string toHex(const uint8_t* data, size_t size);
inline std::string toHex(const std::vector<uint8_t>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}
// Whitespace between digits is skipped, so vectors can be written in groups.
std::vector<uint8_t> fromHex(std::string_view hex);
std::vector<uint8_t> bytesOf(std::string_view text);

} // namespace korvane::test
