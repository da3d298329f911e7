#pragma once
// Reading a program's signal masks from its /proc/<pid>/status text.

#include <csignal>
#include <string>

namespace korvane::test {

// Whether SIGPIPE's bit is set in a mask field of the text ("SigBlk" blocked, "SigIgn" ignored). A
// missing field counts as set, so that a check that the bit is clear fails.
inline bool pipeSignalBitSet(const std::string& status, const std::string& field)
{
    const auto at = status.find(field + ":");
    if (at == std::string::npos)
        return true;
    const auto mask = std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
    return (mask & (1ull << (SIGPIPE - 1))) != 0;
}

} // namespace korvane::test
