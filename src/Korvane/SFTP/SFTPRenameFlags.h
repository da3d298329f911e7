#pragma once

#include <cstdint>

namespace korvane {

// The bits of a rename's flags word, as later SFTP versions number them. A server of version 3
// sets `overwrite` only for OpenSSH's posix-rename extension: a plain RENAME must refuse a target
// that exists.
struct SFTPRenameFlags {
    static constexpr std::uint32_t overwrite = 0x1;
    static constexpr std::uint32_t atomic = 0x2;
    static constexpr std::uint32_t native = 0x4;
};

} // namespace korvane
