#pragma once

#include "RendoSSH/ByteBuffer.h"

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

} // namespace rendossh::test
