#pragma once

#include "Korvane/SFTP/SFTPPathComponent.h"

#include <vector>

namespace korvane {

// A directory listing as the library's server side hands it out.
struct SFTPFileListing {
    std::vector<SFTPPathComponent> path;
};

} // namespace korvane
