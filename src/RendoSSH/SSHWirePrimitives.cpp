// The SSH data types of RFC 4251 section 5 as operations on ByteBuffer.
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/UTF8Repair.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace rendossh {

std::size_t ByteBuffer::writeSSHBoolean(bool value)
{
    return writeInteger<std::uint8_t>(value ? 1 : 0);
}

// Peeks at the length and takes the slice before moving the reader, so a string that has not fully
// arrived gives nothing and can be read again later from the same place.
std::optional<ByteBuffer> ByteBuffer::readSSHString()
{
    auto length = getInteger<std::uint32_t>(reader_);
    if (!length)
        return std::nullopt;
    auto slice = getSlice(reader_ + 4, *length);
    if (!slice)
        return std::nullopt;
    // The cast widens the sum: in 32 bits, 4 + 4294967295 would wrap to 3.
    reader_ += 4 + static_cast<std::size_t>(*length);
    return slice;
}

// Invalid UTF-8 is repaired, so the text may differ from the bytes received; binary data should go
// through readSSHString().
std::optional<std::string> ByteBuffer::readSSHStringAsString()
{
    auto slice = readSSHString();
    if (!slice)
        return std::nullopt;
    return repairedUTF8(slice->readableBytesView());
}

std::size_t ByteBuffer::setSSHString(std::span<const std::uint8_t> value, std::size_t index)
{
    // The length prefix has only 32 bits.
    if (value.size() > UINT32_MAX)
        throw std::length_error("SSH string longer than 2^32-1 bytes");
    setInteger(static_cast<std::uint32_t>(value.size()), index);
    setBytes(value, index + 4);
    return value.size() + 4;
}

std::size_t ByteBuffer::setSSHString(const ByteBuffer& value, std::size_t index)
{
    // Writing a buffer into itself needs a copy first, as the source view would point into the
    // very storage being written.
    if (&value == this) {
        auto copy = value.readableBytesVector();
        return setSSHString(std::span<const std::uint8_t>(copy), index);
    }
    return setSSHString(value.readableBytesView(), index);
}

std::size_t ByteBuffer::setSSHString(std::string_view value, std::size_t index)
{
    return setSSHString(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
        index);
}

std::size_t ByteBuffer::writeSSHString(const ByteBuffer& value)
{
    // Writes at the writer index without moving it; the index advances only once the whole string
    // is in place.
    std::size_t n = setSSHString(value, writer_);
    writer_ += n;
    return n;
}

std::size_t ByteBuffer::writeSSHString(std::string_view value)
{
    std::size_t n = setSSHString(value, writer_);
    writer_ += n;
    return n;
}

std::size_t ByteBuffer::writeSSHString(std::span<const std::uint8_t> value)
{
    std::size_t n = setSSHString(value, writer_);
    writer_ += n;
    return n;
}

std::size_t ByteBuffer::writeSSHPaddingBytes(std::size_t count)
{
    // One draw from the secure random source fills up to 256 bytes straight into the buffer: a
    // draw per 8-byte chunk costs more than the rest of framing a small packet.
    std::size_t remaining = count;
    while (remaining > 0) {
        // Padding of 300 takes two draws, 256 and then 44. The cap also keeps the size well within
        // the int that RAND_bytes takes.
        const std::size_t take = std::min<std::size_t>(remaining, 256);
        auto target = mutableBytes(writer_, take);
        if (RAND_bytes(target.data(), static_cast<int>(take)) != 1)
            throw std::runtime_error("system random source failed");
        writer_ += take;
        remaining -= take;
    }
    return count;
}

std::optional<std::vector<std::string>> ByteBuffer::readAlgorithms()
{
    auto text = readSSHStringAsString();
    if (!text)
        return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 0;
    // Running up to and including the size lets the last name, which has no comma after it, be
    // handled like the others; start then becomes size + 1 and ends the loop.
    while (start <= text->size()) {
        std::size_t comma = text->find(',', start);
        if (comma == std::string::npos)
            comma = text->size();
        // Skips empty names: "a,,b" gives a and b, and an empty string gives an empty list.
        if (comma > start)
            names.emplace_back(text->substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Joins the names with commas, none trailing. An empty list becomes a zero-length string of 4
// bytes. Names are not checked, so one containing a comma would be read back as two.
std::size_t ByteBuffer::writeAlgorithms(const std::vector<std::string>& names)
{
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            joined.push_back(',');
        joined.append(names[i]);
    }
    return writeSSHString(std::string_view(joined));
}

} // namespace rendossh
