#pragma once

#include <string>
#include <vector>

namespace korvane::test {

// Runs Debian's python3 (which has the python3-bcrypt and python3-cryptography modules) on a script
// with arguments, without a shell. Fails the calling test when python exits non-zero.
struct PythonResult {
    int exitCode = -1;
    std::string out;
};
PythonResult runPython(const std::string& script, const std::vector<std::string>& args = {});

// The script's standard output split into lines.
std::vector<std::string> pythonLines(const std::string& script, const std::vector<std::string>& args = {});

} // namespace korvane::test
