#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace rendossh {

// The engine's byte buffer: bytes with a reader and a writer index. Readable bytes lie between the
// two. "read" consumes at the reader index, "write" appends at the writer index, "get"/"set" address
// an absolute index and move neither. Slices and copies share storage; the first write that would
// touch bytes another buffer can see copies them first, so sharing is never observable. Not
// thread-safe: a buffer and its slices belong to one connection's loop.
class ByteBuffer {
public:
    ByteBuffer();
    explicit ByteBuffer(std::span<const std::uint8_t> bytes);
    static ByteBuffer fromString(std::string_view text);
    // An empty buffer whose storage has room for at least `capacity` bytes before it must grow.
    static ByteBuffer withCapacity(std::size_t capacity);

    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() = default;

    std::size_t readerIndex() const { return reader_; }
    std::size_t writerIndex() const { return writer_; }
    std::size_t readableBytes() const { return writer_ - reader_; }
    // Moving the reader past the writer, or the writer below the reader, is a caller error.
    void moveReaderIndex(std::size_t to);
    void moveReaderIndexForwardBy(std::size_t count) { moveReaderIndex(reader_ + count); }
    void moveWriterIndex(std::size_t to);
    void moveWriterIndexForwardBy(std::size_t count) { moveWriterIndex(writer_ + count); }
    void clear() { reader_ = writer_ = 0; }
    void reserveCapacity(std::size_t capacity);
    // Drops the consumed bytes: the readable bytes move to index 0.
    void discardReadBytes();

    // Read-only view of the readable bytes; invalidated by the next write to this buffer.
    std::span<const std::uint8_t> readableBytesView() const;
    std::vector<std::uint8_t> readableBytesVector() const;
    std::string readableString() const;
    // A writable view of [index, index + length), taking private storage first when needed (for
    // in-place encryption). Grows the storage but moves neither index.
    std::span<std::uint8_t> mutableBytes(std::size_t index, std::size_t length);

    // Big-endian integers.
    template <class T> std::optional<T> getInteger(std::size_t index) const;
    template <class T> std::optional<T> readInteger();
    template <class T> std::size_t setInteger(T value, std::size_t index);
    template <class T> std::size_t writeInteger(T value);

    std::optional<std::vector<std::uint8_t>> getBytes(std::size_t index, std::size_t length) const;
    std::optional<std::vector<std::uint8_t>> readBytes(std::size_t length);
    std::size_t setBytes(std::span<const std::uint8_t> bytes, std::size_t index);
    std::size_t writeBytes(std::span<const std::uint8_t> bytes);
    std::size_t writeString(std::string_view text);
    // Appends the readable bytes of another buffer (itself unchanged).
    std::size_t writeBuffer(const ByteBuffer& other);
    // Slices share storage with this buffer; a slice starts at reader 0 with `length` readable bytes.
    std::optional<ByteBuffer> getSlice(std::size_t index, std::size_t length) const;
    std::optional<ByteBuffer> readSlice(std::size_t length);
    // Like readSlice, but this buffer gives the bytes up so that the slice may overwrite them in
    // place (packets are decrypted where they arrived). This buffer must not look at them again:
    // moving its reader index back over them shows whatever the slice wrote. When other buffers can
    // already see those bytes the slice is an ordinary shared one and copies before it writes.
    std::optional<ByteBuffer> readExclusiveSlice(std::size_t length);

    // SSH wire primitives (RFC 4251 section 5). Readers that run out of bytes yield nothing and
    // leave the reader index where it was; texts are UTF-8 with invalid sequences replaced.
    std::size_t writeSSHBoolean(bool value);
    std::optional<ByteBuffer> readSSHString();
    std::optional<std::string> readSSHStringAsString();
    std::size_t setSSHString(const ByteBuffer& value, std::size_t index);
    std::size_t setSSHString(std::string_view value, std::size_t index);
    std::size_t setSSHString(std::span<const std::uint8_t> value, std::size_t index);
    std::size_t writeSSHString(const ByteBuffer& value);
    std::size_t writeSSHString(std::string_view value);
    std::size_t writeSSHString(std::span<const std::uint8_t> value);
    // Appends a string whose body the writer appends (returning its length). If the body writer
    // throws, the buffer is left as it was before the call and the error passes on.
    template <class BodyWriter> std::size_t writeCompositeSSHString(BodyWriter&& body);
    // Appends what `fill` writes straight into the storage (a read from a file lands where it
    // stays, with no copy in between): it gets room for `maxLength` bytes and returns how many it
    // wrote, which are appended. Room it leaves unwritten is zeroed, never readable as it was. If
    // `fill` throws, nothing is appended and the error passes on.
    template <class Fill> std::size_t writeWith(std::size_t maxLength, Fill&& fill);
    // Appends `count` bytes from the system's secure random source.
    std::size_t writeSSHPaddingBytes(std::size_t count);
    // A name-list: names joined by ",", read back with empty names dropped.
    std::optional<std::vector<std::string>> readAlgorithms();
    std::size_t writeAlgorithms(const std::vector<std::string>& names);

    // Equal when the readable bytes are equal.
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b);
    std::size_t hashValue() const;

private:
    // Growing the storage leaves new bytes uninitialised: every write fills what it claims, and
    // gaps that no write fills are zeroed explicitly, so no stale heap bytes are ever readable.
    template <class T> struct UninitialisedAllocator : std::allocator<T> {
        template <class U> struct rebind {
            using other = UninitialisedAllocator<U>;
        };
        using std::allocator<T>::allocator;
        template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <class U, class... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
    struct Storage {
        Bytes bytes;
        // Storage positions below this are visible to slices or copies and are never overwritten.
        std::size_t frozenEnd = 0;
        // The one buffer allowed to write in place above frozenEnd.
        std::uint64_t owner = 0;
        // An exclusive slice may write [leaseBegin, leaseEnd) in place while nobody froze it.
        std::uint64_t leaseOwner = 0;
        std::size_t leaseBegin = 0;
        std::size_t leaseEnd = 0;
    };

    const std::uint8_t* at(std::size_t index) const { return storage_->bytes.data() + base_ + index; }
    // Makes [index, index + length) writable in place, growing and copying as needed. New bytes
    // are zeroed unless the caller overwrites all of them at once (`willFill`).
    std::uint8_t* prepareWrite(std::size_t index, std::size_t length, bool willFill = false);
    void freezeUpTo(std::size_t endIndex) const;
    static void replaceBytes(Bytes& bytes, const std::uint8_t* from, std::size_t count, std::size_t capacity);
    static void growBytes(Bytes& bytes, std::size_t capacity);
    bool hasBytes(std::size_t index, std::size_t length) const;

    std::shared_ptr<Storage> storage_;
    std::size_t base_ = 0;
    std::size_t reader_ = 0;
    std::size_t writer_ = 0;
    std::uint64_t token_;
};

template <class T> std::optional<T> ByteBuffer::getInteger(std::size_t index) const
{
    static_assert(std::is_unsigned_v<T>);
    if (!hasBytes(index, sizeof(T)))
        return std::nullopt;
    const std::uint8_t* p = at(index);
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((sizeof(T) > 1 ? (value << 8) : 0) | p[i]);
    return value;
}

template <class T> std::optional<T> ByteBuffer::readInteger()
{
    auto value = getInteger<T>(reader_);
    if (value)
        reader_ += sizeof(T);
    return value;
}

template <class T> std::size_t ByteBuffer::setInteger(T value, std::size_t index)
{
    static_assert(std::is_unsigned_v<T>);
    std::uint8_t* p = prepareWrite(index, sizeof(T), true);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
    return sizeof(T);
}

template <class T> std::size_t ByteBuffer::writeInteger(T value)
{
    std::size_t n = setInteger(value, writer_);
    writer_ += n;
    return n;
}

template <class BodyWriter> std::size_t ByteBuffer::writeCompositeSSHString(BodyWriter&& body)
{
    const std::size_t start = writer_;
    moveWriterIndexForwardBy(4);
    std::size_t length = 0;
    try {
        length = static_cast<std::size_t>(body(*this));
    } catch (...) {
        writer_ = start;
        throw;
    }
    setInteger(static_cast<std::uint32_t>(length), start);
    return length + 4;
}

template <class Fill> std::size_t ByteBuffer::writeWith(std::size_t maxLength, Fill&& fill)
{
    if (maxLength == 0)
        return 0;
    std::uint8_t* room = prepareWrite(writer_, maxLength, true);
    std::size_t written = 0;
    try {
        written = std::min<std::size_t>(
            static_cast<std::size_t>(fill(std::span<std::uint8_t>(room, maxLength))), maxLength);
    } catch (...) {
        std::memset(room, 0, maxLength);
        throw;
    }
    if (written < maxLength)
        std::memset(room + written, 0, maxLength - written);
    writer_ += written;
    return written;
}

} // namespace rendossh
