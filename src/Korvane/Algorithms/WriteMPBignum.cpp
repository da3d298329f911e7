/*
 * Turns big numbers into bytes and appends them with or without a length in front; both writers
 * start from bignumBytes.
 */
#include "Korvane/Algorithms/WriteMPBignum.h"

namespace korvane {

std::vector<std::uint8_t> bignumBytes(const BIGNUM* number)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

std::size_t writeMPBignum(rendossh::ByteBuffer& buffer, const BIGNUM* number)
{
    auto bytes = bignumBytes(number);
    // Without the extra zero an mpint reader would see a negative number: 128 becomes 00 80, while
    // 127 stays 7f. Zero has no bytes, hence the test for empty.
    if (!bytes.empty() && (bytes[0] & 0x80)) {
        bytes.insert(bytes.begin(), 0);
    }
    return buffer.writeSSHString(std::span<const std::uint8_t>(bytes));
}

} // namespace korvane

namespace korvane {

std::size_t writeBignum(rendossh::ByteBuffer& buffer, const BIGNUM* number)
{
    auto bytes = bignumBytes(number);
    if (!bytes.empty() && (bytes[0] & 0x80)) {
        bytes.insert(bytes.begin(), 0);
    }
    return buffer.writeBytes(bytes);
}

} // namespace korvane
