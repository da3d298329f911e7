#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace korvane {

// The version of INIT and VERSION: 3, or any other number as an unsupported version.
class SFTPProtocolVersion {
public:
    static const SFTPProtocolVersion v3;

    constexpr explicit SFTPProtocolVersion(std::uint32_t number) : number_(number) {}

    constexpr std::uint32_t rawValue() const { return number_; }
    constexpr bool isV3() const { return number_ == 3; }
    // "v3", or "unsupported(n)".
    std::string debugDescription() const;

    friend constexpr bool operator==(SFTPProtocolVersion a, SFTPProtocolVersion b)
    {
        return a.number_ == b.number_;
    }
    // v3 comes before every unsupported version; unsupported versions go by number.
    friend constexpr std::strong_ordering operator<=>(SFTPProtocolVersion a, SFTPProtocolVersion b)
    {
        if (a.isV3() || b.isV3()) {
            return b.isV3() <=> a.isV3();
        }
        return a.number_ <=> b.number_;
    }
    std::size_t hashValue() const { return number_; }

private:
    std::uint32_t number_;
};

inline constexpr SFTPProtocolVersion SFTPProtocolVersion::v3{3};

} // namespace korvane
