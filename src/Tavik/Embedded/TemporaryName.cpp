#include "Tavik/Embedded/TemporaryName.h"

#include <climits>

namespace tavik {

std::string temporaryName(const std::string& targetName, const std::string& tail)
{
    const std::string mark = ".tavik-part-";
    // The dot, the mark and the tail come first; what is left, if anything, holds the target's name.
    const std::size_t fixed = 1 + mark.size() + tail.size();
    const std::size_t room = fixed < NAME_MAX ? NAME_MAX - fixed : 0;
    std::size_t end = targetName.size();
    if (end > room) {
        end = room;
        while (end > 0 && (static_cast<unsigned char>(targetName[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string name(1, '.');
    name.append(targetName, 0, end).append(mark).append(tail);
    return name;
}

} // namespace tavik
