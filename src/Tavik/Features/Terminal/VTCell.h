#pragma once

#include <cstdint>

namespace tavik {

// One cell of the terminal grid. Kept to eight bytes: the engine writes one for every character a
// server prints, so a string per cell would cost an allocation per byte of output.
struct VTCell {
    static constexpr std::uint8_t boldFlag = 0x01;
    static constexpr std::uint8_t inverseFlag = 0x02;

    // One Unicode scalar; U+0000 marks the right half of a double-width character.
    char32_t character = U' ';
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    std::uint8_t flags = 0;

    bool bold() const { return (flags & boldFlag) != 0; }
    bool inverse() const { return (flags & inverseFlag) != 0; }
    void setBold(bool on)
    {
        flags = static_cast<std::uint8_t>(on ? (flags | boldFlag) : (flags & ~boldFlag));
    }
    void setInverse(bool on)
    {
        flags = static_cast<std::uint8_t>(on ? (flags | inverseFlag) : (flags & ~inverseFlag));
    }
    bool isPlaceholder() const { return character == U'\0'; }

    static constexpr VTCell blank() { return VTCell{}; }

    friend bool operator==(const VTCell&, const VTCell&) = default;
};

static_assert(sizeof(VTCell) == 8, "VTCell must stay small");

} // namespace tavik
