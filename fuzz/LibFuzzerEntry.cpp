// The libFuzzer entry point of one target; CMake names the target's function in TAVIK_FUZZ_FUNCTION.
#include "FuzzTarget.h"

namespace tavik::fuzz {
void TAVIK_FUZZ_FUNCTION(Input input);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavik::fuzz::TAVIK_FUZZ_FUNCTION(tavik::fuzz::Input(data, size));
    return 0;
}
