// Replays every committed fuzz input through its target, so that an input that once found a fault
// keeps showing whether the fault is back. Runs in every unit-test pass, sanitizers included.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavik::fuzz::Target;

struct Case {
    const char* name;
    Target target;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

#define TAVIK_FUZZ_CASE(name) Case{#name, &tavik::fuzz::name},
const Case cases[] = {TAVIK_LIBRARY_FUZZ_TARGETS(TAVIK_FUZZ_CASE)
                          TAVIK_APPLICATION_FUZZ_TARGETS(TAVIK_FUZZ_CASE)};
#undef TAVIK_FUZZ_CASE

const fs::path corpusRoot = fs::path(TAVIK_FIXTURES_DIR) / "fuzz";

std::vector<std::uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public ::testing::TestWithParam<Case> {};

TEST_P(CorpusReplay, EveryInputRunsCleanly)
{
    const fs::path folder = corpusRoot / GetParam().name;
    ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    // An empty corpus would pass without running the target once.
    ASSERT_FALSE(inputs.empty()) << folder << " holds no inputs";
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        const auto bytes = readFile(path);
        try {
            GetParam().target(bytes);
        } catch (const tavik::fuzz::OracleViolation& violation) {
            ADD_FAILURE() << path.filename() << ": " << violation.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << path.filename() << ": escaped " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A corpus folder whose target was renamed or dropped would silently stop being replayed.
TEST(CorpusFolders, EachBelongsToATarget)
{
    std::set<std::string> names;
    for (const auto& c : cases)
        names.insert(c.name);
    ASSERT_TRUE(fs::is_directory(corpusRoot));
    for (const auto& entry : fs::directory_iterator(corpusRoot)) {
        if (entry.is_directory()) {
            EXPECT_TRUE(names.count(entry.path().filename().string()) == 1)
                << entry.path().filename() << " has no fuzz target";
        }
    }
}

} // namespace
