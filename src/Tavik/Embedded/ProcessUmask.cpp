#include "Tavik/Embedded/ProcessUmask.h"

#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tavik {

namespace {

// The "Umask:" line of /proc/self/status, in octal.
std::optional<mode_t> umaskFromProcessStatus()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        mode_t mask = 0;
        bool digits = false;
        for (const char c : line.substr(6)) {
            if (c == ' ' || c == '\t')
                continue;
            if (c < '0' || c > '7' || mask > 07777)
                return std::nullopt;
            mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(c - '0'));
            digits = true;
        }
        if (!digits)
            return std::nullopt;
        return static_cast<mode_t>(mask & 0777);
    }
    return std::nullopt;
}

// Set and restored while the program starts, before any thread of ours exists, and only when the
// status file cannot tell.
mode_t umaskWhenTheProcessStarted()
{
    if (const auto mask = umaskFromProcessStatus())
        return *mask;
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

const mode_t processUmaskAtStart = umaskWhenTheProcessStarted();

} // namespace

mode_t ProcessUmask::current()
{
    return umaskFromProcessStatus().value_or(processUmaskAtStart);
}

} // namespace tavik
