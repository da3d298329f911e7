/*
 * Looks a signal name up in a fixed table and derives the exit code from its number.
 */
#include "Korvane/Exec/Client/SignalExitCode.h"

#include <array>
#include <utility>

namespace korvane {

int exitCodeForSignal(std::string_view signalName)
{
    // The names RFC 4254 section 6.10 lists, with their POSIX numbers on Linux.
    static constexpr std::array<std::pair<std::string_view, int>, 15> signals{{
        {"HUP", 1},
        {"INT", 2},
        {"QUIT", 3},
        {"ILL", 4},
        {"TRAP", 5},
        {"ABRT", 6},
        {"BUS", 7},
        {"FPE", 8},
        {"KILL", 9},
        {"USR1", 10},
        {"SEGV", 11},
        {"USR2", 12},
        {"PIPE", 13},
        {"ALRM", 14},
        {"TERM", 15},
    }};
    // Both spellings are accepted: "SIGTERM" and "TERM" each match 15 and give 143.
    if (signalName.starts_with("SIG"))
        signalName.remove_prefix(3);
    for (const auto& [name, number] : signals)
        if (name == signalName)
            return 128 + number;
    // An empty, lower-case or unlisted name matches nothing and ends here.
    return 255;
}

} // namespace korvane
