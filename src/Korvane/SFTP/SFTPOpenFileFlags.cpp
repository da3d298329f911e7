/*
 * Formats a flag word as fixed-width hex, so 0x09 prints as 0x00000009.
 */
#include "Korvane/SFTP/SFTPOpenFileFlags.h"

#include <cstdio>

namespace korvane {

std::string SFTPOpenFileFlags::debugDescription() const
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", rawValue);
    return text;
}

} // namespace korvane
