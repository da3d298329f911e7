#include "RendoSSH/UTF8Repair.h"

namespace rendossh {

std::string repairedUTF8(std::span<const std::uint8_t> bytes)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Well-formed sequences per Unicode table 3-7: the lead byte fixes the length and the
        // allowed range of the second byte; later bytes are 80..BF.
        std::size_t length = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b == 0xE0) {
            length = 3, lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            length = 3;
        } else if (b == 0xED) {
            length = 3, hi = 0x9F;
        } else if (b == 0xF0) {
            length = 4, lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            length = 4;
        } else if (b == 0xF4) {
            length = 4, hi = 0x8F;
        }
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        // Take the longest valid prefix; an incomplete one is replaced as a whole.
        std::size_t j = 1;
        while (j < length && i + j < n) {
            const std::uint8_t c = bytes[i + j];
            const std::uint8_t l = (j == 1) ? lo : 0x80;
            const std::uint8_t h = (j == 1) ? hi : 0xBF;
            if (c < l || c > h)
                break;
            ++j;
        }
        if (j == length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out.append(replacement);
        }
        i += j;
    }
    return out;
}

} // namespace rendossh
