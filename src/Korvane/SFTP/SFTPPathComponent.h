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

    // The bytes of its names and extended pairs, without the records that hold them.
    std::size_t textBytes() const
    {
        std::size_t bytes = filename.size() + longname.size();
        for (const auto& pair : attributes.extendedData)
            bytes += pair.key.size() + pair.value.size();
        return bytes;
    }

    friend bool operator==(const SFTPPathComponent&, const SFTPPathComponent&) = default;
};

} // namespace korvane
