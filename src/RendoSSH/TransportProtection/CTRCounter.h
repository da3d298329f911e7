#pragma once
// The AES-CTR counter block of one direction, a 128-bit big-endian number.

#include <array>
#include <cstdint>

namespace rendossh {

struct CTRCounter {
    std::array<std::uint8_t, 16> bytes{};

    // counter = (counter + n) mod 2^128
    void advance(std::uint64_t byBlocks)
    {
        std::uint64_t carry = byBlocks;
        for (int i = 15; i >= 0 && carry != 0; --i) {
            std::uint64_t sum = bytes[i] + (carry & 0xff);
            bytes[i] = static_cast<std::uint8_t>(sum);
            carry = (carry >> 8) + (sum >> 8);
        }
    }
    bool operator==(const CTRCounter&) const = default;
};

} // namespace rendossh
