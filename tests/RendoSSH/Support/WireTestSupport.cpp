/*
 * Converts between hex text, byte vectors and buffers, and runs Python scripts whose output tests
 * can compare against.
 */
#include "WireTestSupport.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace rendossh::test {

std::vector<std::uint8_t> fromHex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair, or -1 when none is pending, since 0 is a valid digit.
    // Spaces and newlines may even split a pair: "4 a" gives 0x4a.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n')
            continue;
        else
            throw std::invalid_argument("bad hex");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // For "abc", 0xab is stored and the c is still pending here.
    if (high >= 0)
        throw std::invalid_argument("odd hex");
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

ByteBuffer bufferFromHex(std::string_view hex)
{
    return ByteBuffer(fromHex(hex));
}

ByteBuffer bufferOf(std::initializer_list<std::uint8_t> bytes)
{
    return ByteBuffer(std::vector<std::uint8_t>(bytes));
}

std::string runPython(const std::string& script)
{
    auto result = tavik::test::runProcess({"/usr/bin/python3", "-c", script});
    if (result.exitCode != 0) {
        // ADD_FAILURE marks the test as failed without stopping it, so the caller carries on with
        // an empty string.
        ADD_FAILURE() << "python failed: " << result.err;
        return {};
    }
    return result.out;
}

} // namespace rendossh::test
