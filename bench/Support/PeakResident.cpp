/*
 * Measures memory through the kernel's figures in /proc/self: the constructor resets the peak and
 * notes a baseline, and the two readers subtract it.
 */
#include "Support/PeakResident.h"

#include "Support/ReadFile.h"

#include <fstream>
#include <sstream>
#include <string>

namespace peers {

namespace {

// "VmRSS" now or "VmHWM", the peak since the last reset, in bytes.
std::size_t residentBytes(const std::string& field)
{
    std::istringstream status(readFile("/proc/self/status"));
    // The lines read like "VmRSS:   2048 kB"; stoull skips the blanks and stops at the unit,
    // giving 2048 * 1024 = 2097152 bytes.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

} // namespace

PeakResident::PeakResident()
{
    // Writing 5 resets VmHWM to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = residentBytes("VmRSS");
}

std::size_t PeakResident::growth() const
{
    const std::size_t peak = residentBytes("VmHWM");
    // The sizes are unsigned, so a plain subtraction below the baseline would wrap.
    return peak > before_ ? peak - before_ : 0;
}

std::size_t PeakResident::kept() const
{
    const std::size_t now = residentBytes("VmRSS");
    return now > before_ ? now - before_ : 0;
}

} // namespace peers
