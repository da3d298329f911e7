#pragma once

#include "Korvane/SFTP/SFTPFileListing.h"
#include "Korvane/Server/SSHContext.h"

#include <optional>

namespace korvane {

// An opened directory, read a batch at a time: each batch answers one READDIR, so what a session
// holds for an open directory is one batch, never its whole listing, and the first reply waits
// only for the first batch. Called by one task at a time.
class SFTPDirectoryHandle {
public:
    virtual ~SFTPDirectoryHandle() = default;
    // The next entries, in order; none once every entry has been given.
    virtual std::optional<SFTPFileListing> nextBatch(const SSHContext& context) = 0;
};

} // namespace korvane
