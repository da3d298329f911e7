#include "Support/PythonOracle.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::test {

PythonResult runPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/python3", "-W", "ignore", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = tavik::test::runProcess(argv);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "python3: " << result.err;
    }
    return {result.exitCode, result.out};
}

std::vector<std::string> pythonLines(const std::string& script, const std::vector<std::string>& args)
{
    const auto result = runPython(script, args);
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace korvane::test
