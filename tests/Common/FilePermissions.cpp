#include "FilePermissions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <linux/capability.h>
#include <sstream>

namespace tavik::test {

bool passesOverFilePermissions()
{
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("CapEff:"))
            continue;
        const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long overrides = (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_DAC_READ_SEARCH);
        return (effective & overrides) != 0;
    }
    return false;
}

bool filePermissionsBindHere()
{
    if (!passesOverFilePermissions())
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Taken out of the bounding set, the two rights are gone from everything the run starts too.
    const ProcessResult run =
        runProcess({"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                    std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name});
    EXPECT_EQ(run.exitCode, 0) << "run where file permissions bind:\n" << run.out << run.err;
    // A filter that matched nothing would pass without having run anything.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    return false;
}

} // namespace tavik::test
