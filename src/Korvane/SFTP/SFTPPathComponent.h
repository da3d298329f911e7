#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"

#include <string>

namespace korvane {

// One entry of a NAME reply.
struct SFTPPathComponent {
    std::string filename;
    std::string longname;
    SFTPFileAttributes attributes;

    SFTPPathComponent() = default;
    SFTPPathComponent(std::string filename, std::string longname, SFTPFileAttributes attributes)
        : filename(std::move(filename)), longname(std::move(longname)), attributes(std::move(attributes))
    {}

    friend bool operator==(const SFTPPathComponent&, const SFTPPathComponent&) = default;
};

} // namespace korvane
