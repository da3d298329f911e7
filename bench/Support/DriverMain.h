#pragma once

#include <functional>
#include <initializer_list>

namespace peers {

// An integer a driver reads from "--name value" on its command line.
struct IntegerOption {
    const char* name;
    int* value;
};

// Reads "--name value" pairs into the options named. False, after printing "usage: PROGRAM USAGE",
// when an argument is not one of them, has no value or its value is not a whole number.
bool readIntegerOptions(int argc, char** argv, std::initializer_list<IntegerOption> options,
                        const char* usage);

// Runs a driver's body; an error that stops it is told on standard error under the driver's name
// and ends the run with status 1.
int runReportingErrors(const char* driver, const std::function<int()>& body);

} // namespace peers
