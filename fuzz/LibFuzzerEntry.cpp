// The libFuzzer entry point of one target; CMake names the target's function in TAVIK_FUZZ_FUNCTION.
#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

namespace tavik::fuzz {
void TAVIK_FUZZ_FUNCTION(Input input);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        tavik::fuzz::TAVIK_FUZZ_FUNCTION(tavik::fuzz::Input(data, size));
    } catch (const tavik::fuzz::OracleViolation& violation) {
        // Named before libFuzzer keeps the input.
        std::fprintf(stderr, "violated: %s\n", violation.what);
        std::abort();
    }
    return 0;
}
