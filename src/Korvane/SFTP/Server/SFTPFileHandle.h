#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPStatusCode.h"

#include <cstdint>
#include <vector>

namespace korvane {

// An open file of an SFTP server's file system. Each operation runs on a thread of its own and may
// block and throw; reads, writes and closes of one channel never overlap.
class SFTPFileHandle {
public:
    virtual ~SFTPFileHandle() = default;
    // Empty means end of file.
    virtual std::vector<std::uint8_t> readFile(std::uint64_t offset, std::uint32_t length) = 0;
    virtual SFTPStatusCode writeFile(std::vector<std::uint8_t> data, std::uint64_t offset) = 0;
    virtual SFTPStatusCode closeFile() = 0;
    virtual SFTPFileAttributes fileStat() = 0;
    virtual void fileSetStat(SFTPFileAttributes attributes) = 0;
};

} // namespace korvane
