/*
 * Renders a version as text: 3 gives v3, 4 gives unsupported(4).
 */
#include "Korvane/SFTP/SFTPProtocolVersion.h"

namespace korvane {

std::string SFTPProtocolVersion::debugDescription() const
{
    return isV3() ? "v3" : "unsupported(" + std::to_string(number_) + ")";
}

} // namespace korvane
