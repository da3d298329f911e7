#include "Tavik/Embedded/TemporaryName.h"

#include <climits>

namespace tavik {

std::string temporaryName(const std::string& targetName, const std::string& tail)
{
    const std::string mark = ".tavik-part-";
    const std::size_t room = NAME_MAX - 1 - mark.size() - tail.size();
    std::size_t end = targetName.size();
    if (end > room) {
        end = room;
        while (end > 0 && (static_cast<unsigned char>(targetName[end]) & 0xC0) == 0x80)
            --end;
    }
    return "." + targetName.substr(0, end) + mark + tail;
}

} // namespace tavik
