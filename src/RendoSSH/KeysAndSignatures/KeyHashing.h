#pragma once
// Hash values of keys, signatures and certificates: equal values hash alike.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace rendossh {

inline std::size_t combineHash(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

inline std::size_t hashBytes(std::span<const std::uint8_t> bytes)
{
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace rendossh
