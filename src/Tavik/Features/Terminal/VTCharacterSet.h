#pragma once

#include <cstdint>

namespace tavik {

// The 94-character sets a program can designate into G0 to G3 (ESC ( ) * + and a final byte).
enum class VTCharacterSet : std::uint8_t {
    ascii,
    decSpecialGraphics, // ESC ( 0: the line-drawing set curses boxes and menus are drawn with
    british,            // ESC ( A: "#" is the pound sign
};

// The set a designation's final byte names; other sets leave the designation unchanged.
inline bool characterSetNamed(std::uint8_t final, VTCharacterSet& set)
{
    switch (final) {
    case 'B':
        set = VTCharacterSet::ascii;
        return true;
    case '0':
        set = VTCharacterSet::decSpecialGraphics;
        return true;
    case 'A':
        set = VTCharacterSet::british;
        return true;
    default:
        return false;
    }
}

// What a printable ASCII byte shows in the set.
inline char32_t translated(VTCharacterSet set, std::uint8_t byte)
{
    // 0x60 to 0x7E of the DEC special graphics set, as xterm draws them.
    static constexpr char32_t graphics[31] = {
        0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
        0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
        0x2534, 0x252C, 0x2502, 0x2A7D, 0x2A7E, 0x03C0, 0x2260, 0x00A3, 0x00B7,
    };
    if (set == VTCharacterSet::decSpecialGraphics && byte >= 0x60 && byte <= 0x7E) {
        return graphics[byte - 0x60];
    }
    if (set == VTCharacterSet::british && byte == '#') {
        return 0x00A3;
    }
    return byte;
}

} // namespace tavik
