#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// The SFTP version 3 attribute block: each field optional, absent fields not written.
struct SFTPFileAttributes {
    using Date = std::chrono::system_clock::time_point;

    // The attribute flags; `flags()` computes them from the fields present.
    struct Flags {
        std::uint32_t rawValue = 0;

        static const Flags size;
        static const Flags uidgid;
        static const Flags permissions;
        static const Flags acmodtime;
        static const Flags extended;

        constexpr bool contains(Flags other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr void insert(Flags other) { rawValue |= other.rawValue; }
        friend constexpr Flags operator|(Flags a, Flags b) { return {a.rawValue | b.rawValue}; }
        friend constexpr bool operator==(Flags, Flags) = default;
    };

    struct UserGroupId {
        std::uint32_t userId = 0;
        std::uint32_t groupId = 0;
        friend bool operator==(const UserGroupId&, const UserGroupId&) = default;
    };

    // On the wire whole seconds since 1970-01-01 00:00:00 UTC.
    struct AccessModificationTime {
        Date accessTime;
        Date modificationTime;
        friend bool operator==(const AccessModificationTime&, const AccessModificationTime&) = default;
    };

    struct ExtendedMetadata {
        std::string key;
        std::string value;
        friend bool operator==(const ExtendedMetadata&, const ExtendedMetadata&) = default;
    };

    std::optional<std::uint64_t> size;
    std::optional<UserGroupId> uidgid;
    std::optional<std::uint32_t> permissions;
    std::optional<AccessModificationTime> accessModificationTime;
    // Vendor pairs in wire order.
    std::vector<ExtendedMetadata> extendedData;

    SFTPFileAttributes() = default;
    SFTPFileAttributes(std::optional<std::uint64_t> size, std::optional<AccessModificationTime> times)
        : size(size), accessModificationTime(times)
    {}

    // Extended pairs of one attribute block are refused once they would take more than this here: a
    // pair of a few bytes on the wire is a record of dozens in memory. Servers send none or a few.
    static constexpr std::size_t maximumExtendedBytes = std::size_t(1) << 20;

    // No field present and no extended pair; `all` is the same set.
    static const SFTPFileAttributes none;
    static const SFTPFileAttributes all;

    Flags flags() const;
    std::vector<std::pair<std::string, std::string>> extended() const;
    void setExtended(const std::vector<std::pair<std::string, std::string>>& pairs);

    // "{perm: ..., size: ..., uidgid: ...}"; times and extended pairs are not shown.
    std::string debugDescription() const;

    friend bool operator==(const SFTPFileAttributes&, const SFTPFileAttributes&) = default;
    std::size_t hashValue() const;
};

inline constexpr SFTPFileAttributes::Flags SFTPFileAttributes::Flags::size{0x1};
inline constexpr SFTPFileAttributes::Flags SFTPFileAttributes::Flags::uidgid{0x2};
inline constexpr SFTPFileAttributes::Flags SFTPFileAttributes::Flags::permissions{0x4};
inline constexpr SFTPFileAttributes::Flags SFTPFileAttributes::Flags::acmodtime{0x8};
inline constexpr SFTPFileAttributes::Flags SFTPFileAttributes::Flags::extended{0x80000000};

// Whole seconds since the epoch as a u32, truncated toward zero. Dates before the epoch are written
// as 0 and dates past 2106-02-07 06:28:15 UTC as 0xFFFFFFFF, the nearest values the field holds.
void writeSFTPDate(rendossh::ByteBuffer& buffer, SFTPFileAttributes::Date date);
void writeSFTPFileAttributes(rendossh::ByteBuffer& buffer, const SFTPFileAttributes& attributes);
// Nothing when the flags or an announced field is cut short, or when the extended pairs pass
// maximumExtendedBytes; fields read whole before that stay consumed.
std::optional<SFTPFileAttributes> readSFTPFileAttributes(rendossh::ByteBuffer& buffer);

} // namespace korvane
