/*
 * Moves SSH strings and mpints between byte vectors and a ByteBuffer; numbers may come with zero
 * padding, since the mpint writer strips it.
 */
#include "Tavik/Embedded/RSAHostKeyBuffer.h"

namespace tavik {

std::optional<std::vector<std::uint8_t>> readSSHStringBytes(rendossh::ByteBuffer& buffer)
{
    auto slice = buffer.readSSHString();
    if (!slice) {
        return std::nullopt;
    }
    return slice->readableBytesVector();
}

std::size_t writeSSHStringBytes(rendossh::ByteBuffer& buffer, std::span<const std::uint8_t> bytes)
{
    return buffer.writeSSHString(bytes);
}

std::vector<std::uint8_t> stripLeadingZeros(std::span<const std::uint8_t> bytes)
{
    std::size_t first = 0;
    // Stops one byte short of the end, so 00 00 gives 00 and empty input skips the loop.
    while (first + 1 < bytes.size() && bytes[first] == 0) {
        ++first;
    }
    return {bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end()};
}

std::size_t writeSSHPositiveMPInt(rendossh::ByteBuffer& buffer, std::span<const std::uint8_t> bytes)
{
    auto value = stripLeadingZeros(bytes);
    // An mpint is signed: 80 alone would read as negative, so it goes out as 00 80.
    if (!value.empty() && (value[0] & 0x80)) {
        value.insert(value.begin(), 0);
    }
    if (value.size() == 1 && value[0] == 0) {
        value.clear();
    }
    return writeSSHStringBytes(buffer, value);
}

} // namespace tavik
