/*
 * Holds the two ends of a driver's run: turning the command line into integers and turning an
 * escaped exception into a message and an exit status.
 */
#include "Support/DriverMain.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace peers {

bool readIntegerOptions(int argc, char** argv, std::initializer_list<IntegerOption> options,
                        const char* usage)
{
    // Steps by two, name then value; a pair that passes reaches continue, and whatever else
    // happens falls through to the usage message.
    for (int i = 1; i < argc; i += 2) {
        const IntegerOption* found = nullptr;
        for (const auto& option : options)
            if (std::string(argv[i]) == option.name)
                found = &option;
        std::size_t used = 0;
        // stoi throws invalid_argument or out_of_range, both logic_errors, for text without a
        // number or one too large for int.
        try {
            if (found && i + 1 < argc) {
                const int value = std::stoi(argv[i + 1], &used);
                // For "12x" stoi returns 12 with used = 2, and the character there is 'x', not the
                // end, so the value is refused.
                if (argv[i + 1][used] == '\0') {
                    *found->value = value;
                    continue;
                }
            }
        } catch (const std::logic_error&) {
        }
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        return false;
    }
    return true;
}

int runReportingErrors(const char* driver, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", driver, e.what());
        return 1;
    }
}

} // namespace peers
