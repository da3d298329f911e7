#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <optional>

namespace korvane {

// What OpenSSH's statvfs@openssh.com extension reports of the file system that holds a path
// (`sftp df`): the fields of statvfs(3), in the extension's order.
struct SFTPFileSystemStatistics {
    // The read-only and no-setuid bits of `flag`.
    static constexpr std::uint64_t readOnly = 0x1;
    static constexpr std::uint64_t noSetUID = 0x2;

    std::uint64_t blockSize = 0;
    std::uint64_t fragmentSize = 0;
    std::uint64_t blocks = 0;
    std::uint64_t freeBlocks = 0;
    std::uint64_t availableBlocks = 0;
    std::uint64_t files = 0;
    std::uint64_t freeFiles = 0;
    std::uint64_t availableFiles = 0;
    std::uint64_t fileSystemID = 0;
    std::uint64_t flag = 0;
    std::uint64_t maximumNameLength = 0;

    // The eleven fields as the extension's reply carries them, each a 64-bit number.
    void write(rendossh::ByteBuffer& out) const;
    static std::optional<SFTPFileSystemStatistics> read(rendossh::ByteBuffer& in);

    friend bool operator==(const SFTPFileSystemStatistics&, const SFTPFileSystemStatistics&) = default;
};

} // namespace korvane
