#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/RendoSSHError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh::test {

std::vector<std::uint8_t> fromHex(std::string_view hex);
std::string toHex(std::span<const std::uint8_t> bytes);
ByteBuffer bufferFromHex(std::string_view hex);
ByteBuffer bufferOf(std::initializer_list<std::uint8_t> bytes);
// Runs Debian's python3 (which has python3-cryptography) on a script; fails the test on error.
std::string runPython(const std::string& script);

// Expects fn to throw a RendoSSHError of the given kind carrying exactly these diagnostics.
template <class F> void expectError(F&& fn, RendoSSHError::ErrorType kind, const std::string& diagnostics)
{
    try {
        fn();
        ADD_FAILURE() << "no error; expected " << kind.description() << ": " << diagnostics;
    } catch (const RendoSSHError& e) {
        EXPECT_TRUE(e.type() == kind) << e.description();
        EXPECT_EQ(e.diagnostics().value_or("<none>"), diagnostics);
    }
}

// "type base64" of an OpenSSH public-key line, without its comment.
inline std::string firstTwoSections(const std::string& line)
{
    auto first = line.find(' ');
    auto second = line.find_first_of(" \n", first + 1);
    return line.substr(0, second);
}

} // namespace rendossh::test
