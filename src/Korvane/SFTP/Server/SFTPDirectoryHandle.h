#pragma once

#include "Korvane/SFTP/SFTPFileListing.h"
#include "Korvane/Server/SSHContext.h"

#include <vector>

namespace korvane {

// An opened directory: its whole listing, taken once; each batch answers one READDIR.
class SFTPDirectoryHandle {
public:
    virtual ~SFTPDirectoryHandle() = default;
    virtual std::vector<SFTPFileListing> listing(const SSHContext& context) = 0;
};

} // namespace korvane
