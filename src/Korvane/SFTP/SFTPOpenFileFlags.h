/*
 * Holds the flag word of an open request as a plain set of bits: the constants name single bits,
 * and the operators combine, intersect and clear them without checking. Bits with no name here are
 * kept in rawValue and count in comparisons.
 */
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// The pflags of an SFTP open request.
struct SFTPOpenFileFlags {
    std::uint32_t rawValue = 0;

    static const SFTPOpenFileFlags read;
    static const SFTPOpenFileFlags write;
    static const SFTPOpenFileFlags append;
    static const SFTPOpenFileFlags create;
    static const SFTPOpenFileFlags truncate;
    // Fail when the file exists (the draft's exclusive flag).
    static const SFTPOpenFileFlags forceCreate;

    // True when all bits of other are set: 0x09 contains 0x08, but 0x01 does not contain 0x03. An
    // empty other is contained in every value.
    constexpr bool contains(SFTPOpenFileFlags other) const
    {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(SFTPOpenFileFlags other) { rawValue |= other.rawValue; }
    constexpr void remove(SFTPOpenFileFlags other) { rawValue &= ~other.rawValue; }
    friend constexpr SFTPOpenFileFlags operator|(SFTPOpenFileFlags a, SFTPOpenFileFlags b)
    {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr SFTPOpenFileFlags operator&(SFTPOpenFileFlags a, SFTPOpenFileFlags b)
    {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr bool operator==(SFTPOpenFileFlags, SFTPOpenFileFlags) = default;

    // The raw value as "0x%08x".
    std::string debugDescription() const;
};

// Defined after the struct, because a constexpr object of it needs the complete type.
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::read{0x01};
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::write{0x02};
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::append{0x04};
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::create{0x08};
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::truncate{0x10};
inline constexpr SFTPOpenFileFlags SFTPOpenFileFlags::forceCreate{0x20};

} // namespace korvane
