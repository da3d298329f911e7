#pragma once
// A fuzz target is an ordinary function over one input. libFuzzer reaches it through a one-line
// entry point (LibFuzzerEntry.cpp, one executable per target); the corpus replay tests call the same
// function on every committed input, so a finding once added to a corpus stays fixed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace tavik::fuzz {

using Input = std::span<const std::uint8_t>;
using Target = void (*)(Input);

inline std::string_view asText(Input input)
{
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Runs `step`, accepting the listed exception types: the errors a parser documents for bad input.
// Anything else (a logic error, an allocation failure, a type nobody expects) escapes, and libFuzzer
// reports it as a finding.
template <class F> void tolerate(F&& step)
{
    std::forward<F>(step)();
}

template <class Expected, class... More, class F> void tolerate(F&& step)
{
    try {
        tolerate<More...>(std::forward<F>(step));
    } catch (const Expected&) {
    }
}

// A property that must hold for every input did not. Deliberately not a std::exception, so that no
// tolerate<> list swallows it: libFuzzer sees it escape and keeps the input, and the replay test
// reports it with the file's name.
struct OracleViolation {
    const char* what;
};

inline void require(bool holds, const char* what)
{
    if (!holds)
        throw OracleViolation{what};
}

} // namespace tavik::fuzz
