#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <openssl/bn.h>

#include <cstdint>
#include <vector>

namespace korvane {

// Appends a non-negative big number as an SSH mpint: its big-endian magnitude, with a zero byte in
// front when the top bit is set, inside an SSH string. Returns 4 plus the length.
std::size_t writeMPBignum(rendossh::ByteBuffer& buffer, const BIGNUM* number);

// The number's unsigned big-endian magnitude (empty for zero).
std::vector<std::uint8_t> bignumBytes(const BIGNUM* number);

} // namespace korvane

namespace korvane {

// The mpint body without its length: the magnitude, with a zero byte in front when its top bit is
// set; nothing for zero. Returns the number of bytes written.
std::size_t writeBignum(rendossh::ByteBuffer& buffer, const BIGNUM* number);

} // namespace korvane
