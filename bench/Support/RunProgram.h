#pragma once

#include <string>
#include <vector>

namespace peers {

// Runs a program found on PATH with its standard output sent to `out` and waits for it; its exit
// status, 127 when it could not be started, 128 when it died of a signal.
int runProgram(const std::vector<std::string>& args, const std::string& out = "/dev/null");

} // namespace peers
