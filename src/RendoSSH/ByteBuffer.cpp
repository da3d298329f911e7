/*
 * Implements a byte buffer with reader and writer indexes over storage that copies and slices
 * share until one of them writes. Each buffer sees the storage from its own base_ and carries a
 * token that tells whether it owns the storage. Sharing raises frozenEnd, below which the owner
 * may not write in place while others hold the storage. Writes go through prepareWrite, which
 * decides between writing in place and taking a private copy, so a pointer or view from before a
 * write may be stale after it.
 */
#include "RendoSSH/ByteBuffer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <stdexcept>

namespace rendossh {

namespace {

// Starts at 1 so that a leaseOwner of 0 matches no buffer. Relaxed order is enough, as the numbers
// only have to differ.
std::uint64_t nextToken()
{
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// The vector would copy element by element through the allocator's construct when it reallocates
// or assigns; a byte buffer's storage is moved with one memcpy instead.
void ByteBuffer::replaceBytes(Bytes& bytes, const std::uint8_t* from, std::size_t count, std::size_t capacity)
{
    // The old bytes stay alive until the swap, so from may point into the vector being replaced.
    Bytes fresh;
    fresh.reserve(std::max(count, capacity));
    fresh.resize(count);
    if (count > 0)
        std::memcpy(fresh.data(), from, count);
    bytes.swap(fresh);
}

// At least doubles the capacity, so repeated appends seldom copy: asking for 101 with 100
// available gives 200. Growing moves the bytes.
void ByteBuffer::growBytes(Bytes& bytes, std::size_t capacity)
{
    if (capacity > bytes.capacity())
        replaceBytes(bytes, bytes.data(), bytes.size(), std::max(capacity, bytes.capacity() * 2));
}

ByteBuffer::ByteBuffer() : token_(nextToken()) {}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) : ByteBuffer()
{
    writeBytes(bytes);
}

ByteBuffer ByteBuffer::fromString(std::string_view text)
{
    ByteBuffer b;
    b.writeString(text);
    return b;
}

ByteBuffer ByteBuffer::withCapacity(std::size_t capacity)
{
    ByteBuffer b;
    b.reserveCapacity(capacity);
    return b;
}

// Shares the storage under a new token, so the copy is not its owner. After a 10-byte buffer is
// copied, the source may still append at index 10 in place if there is capacity, but a write at
// index 3 makes it copy first.
ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : storage_(other.storage_), base_(other.base_), reader_(other.reader_), writer_(other.writer_),
      token_(nextToken())
{
    other.freezeUpTo(other.writer_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this != &other) {
        other.freezeUpTo(other.writer_);
        storage_ = other.storage_;
        base_ = other.base_;
        reader_ = other.reader_;
        writer_ = other.writer_;
        token_ = nextToken();
    }
    return *this;
}

// The token moves along, so ownership and any lease stay with the contents. The source gets a new
// one and is left as a usable empty buffer.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : storage_(std::move(other.storage_)), base_(other.base_), reader_(other.reader_), writer_(other.writer_),
      token_(other.token_)
{
    other.base_ = other.reader_ = other.writer_ = 0;
    other.token_ = nextToken();
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        storage_ = std::move(other.storage_);
        base_ = other.base_;
        reader_ = other.reader_;
        writer_ = other.writer_;
        token_ = other.token_;
        other.base_ = other.reader_ = other.writer_ = 0;
        other.token_ = nextToken();
    }
    return *this;
}

void ByteBuffer::moveReaderIndex(std::size_t to)
{
    assert(to <= writer_);
    if (to > writer_)
        throw std::out_of_range("reader index beyond writer index");
    reader_ = to;
}

// Moving back only hides bytes; moving forward first makes the storage reach the new index.
void ByteBuffer::moveWriterIndex(std::size_t to)
{
    assert(to >= reader_);
    if (to < reader_)
        throw std::out_of_range("writer index below reader index");
    if (to > writer_)
        prepareWrite(writer_, to - writer_);
    writer_ = to;
}

void ByteBuffer::reserveCapacity(std::size_t capacity)
{
    if (!storage_) {
        storage_ = std::make_shared<Storage>();
        storage_->owner = token_;
    }
    // A buffer that shares storage it does not own skips this; its own copy is made when it
    // writes.
    if (storage_.use_count() == 1 || storage_->owner == token_)
        growBytes(storage_->bytes, base_ + capacity);
}

// Moves the readable bytes to index 0: reader 4 and writer 10 become 0 and 6. Storage that others
// share is left alone, as they still find their bytes at the old places, and the readable part is
// copied out instead.
void ByteBuffer::discardReadBytes()
{
    if (reader_ == 0)
        return;
    const std::size_t n = readableBytes();
    if (storage_ && (storage_.use_count() == 1)) {
        std::memmove(storage_->bytes.data() + base_, storage_->bytes.data() + base_ + reader_, n);
        storage_->owner = token_;
        storage_->frozenEnd = 0;
    } else if (storage_) {
        auto fresh = std::make_shared<Storage>();
        replaceBytes(fresh->bytes, at(reader_), n, n);
        fresh->owner = token_;
        storage_ = std::move(fresh);
        base_ = 0;
    }
    reader_ = 0;
    writer_ = n;
}

std::span<const std::uint8_t> ByteBuffer::readableBytesView() const
{
    if (!storage_ || reader_ == writer_)
        return {};
    return {at(reader_), readableBytes()};
}

std::vector<std::uint8_t> ByteBuffer::readableBytesVector() const
{
    auto v = readableBytesView();
    return {v.begin(), v.end()};
}

std::string ByteBuffer::readableString() const
{
    auto v = readableBytesView();
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

std::span<std::uint8_t> ByteBuffer::mutableBytes(std::size_t index, std::size_t length)
{
    return {prepareWrite(index, length), length};
}

// Subtracting after the first test avoids the overflow that index + length could have.
bool ByteBuffer::hasBytes(std::size_t index, std::size_t length) const
{
    // Bytes below the writer index are there to be got; reads start at the reader index anyway.
    return index <= writer_ && length <= writer_ - index;
}

// frozenEnd counts from the start of the storage, hence base_, and it only rises here, so an
// earlier and longer share keeps its protection.
void ByteBuffer::freezeUpTo(std::size_t endIndex) const
{
    if (storage_ && storage_->frozenEnd < base_ + endIndex)
        storage_->frozenEnd = base_ + endIndex;
}

// Returns where to write length bytes at index, after making sure no other buffer sees the change.
// It does not move the writer index; callers do that. With willFill the caller promises to
// overwrite the whole range.
std::uint8_t* ByteBuffer::prepareWrite(std::size_t index, std::size_t length, bool willFill)
{
    if (index > SIZE_MAX - length - base_)
        throw std::length_error("byte buffer too large");
    const std::size_t end = index + length;
    if (!storage_) {
        storage_ = std::make_shared<Storage>();
        storage_->owner = token_;
        base_ = 0;
    } else if (storage_.use_count() == 1) {
        // No other buffer is left, so ownership is taken over and old freezes and leases no longer
        // matter.
        storage_->owner = token_;
        storage_->frozenEnd = 0;
        storage_->leaseOwner = 0;
    } else if (storage_->leaseOwner == token_ && base_ + index >= storage_->leaseBegin &&
               base_ + end <= storage_->leaseEnd && base_ + index >= storage_->frozenEnd) {
        // Bytes handed to this slice alone (readExclusiveSlice): write where they are.
    } else if (storage_->owner != token_ || base_ + index < storage_->frozenEnd ||
               base_ + end > storage_->bytes.capacity()) {
        // Someone else can see these bytes (or holds views that growing would move): take a
        // private copy of ours first.
        auto fresh = std::make_shared<Storage>();
        // Counts only bytes that exist in the storage past base_; the inner min keeps the
        // subtraction from wrapping. The copy gets half as much again as spare room: 100 bytes
        // held and 1 appended reserve 150.
        const std::size_t have =
            std::min(writer_, storage_->bytes.size() - std::min(storage_->bytes.size(), base_));
        replaceBytes(fresh->bytes, storage_->bytes.data() + base_, have, std::max(end, have + have / 2));
        fresh->owner = token_;
        storage_ = std::move(fresh);
        base_ = 0;
    }
    const std::size_t oldSize = storage_->bytes.size();
    if (oldSize < base_ + end) {
        growBytes(storage_->bytes, base_ + end);
        storage_->bytes.resize(base_ + end);
        // New bytes are zeroed unless the caller fills them. With 10 bytes stored and 4 written at
        // index 14, willFill clears 10 to 13 and leaves the rest to the caller; without it, 10 to
        // 17 are cleared.
        const std::size_t zeroTo = willFill ? std::max(oldSize, base_ + index) : base_ + end;
        if (zeroTo > oldSize)
            std::memset(storage_->bytes.data() + oldSize, 0, zeroTo - oldSize);
    }
    return storage_->bytes.data() + base_ + index;
}

std::optional<std::vector<std::uint8_t>> ByteBuffer::getBytes(std::size_t index, std::size_t length) const
{
    if (!hasBytes(index, length))
        return std::nullopt;
    // Returns before at() is used, since an empty buffer may have no storage.
    if (length == 0)
        return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(at(index), at(index) + length);
}

// The reader index moves only on success, so a failed read can be tried again when more bytes have
// come.
std::optional<std::vector<std::uint8_t>> ByteBuffer::readBytes(std::size_t length)
{
    auto bytes = getBytes(reader_, length);
    if (bytes)
        reader_ += length;
    return bytes;
}

// Overwrites or extends at index without moving the writer index; an empty input touches nothing.
std::size_t ByteBuffer::setBytes(std::span<const std::uint8_t> bytes, std::size_t index)
{
    if (bytes.empty())
        return 0;
    std::uint8_t* p = prepareWrite(index, bytes.size(), true);
    std::memmove(p, bytes.data(), bytes.size());
    return bytes.size();
}

std::size_t ByteBuffer::writeBytes(std::span<const std::uint8_t> bytes)
{
    std::size_t n = setBytes(bytes, writer_);
    writer_ += n;
    return n;
}

std::size_t ByteBuffer::writeString(std::string_view text)
{
    return writeBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::size_t ByteBuffer::writeBuffer(const ByteBuffer& other)
{
    if (&other == this) {
        // Appending may replace the storage that a view of this same buffer points into, so the
        // bytes are copied out first.
        auto copy = readableBytesVector();
        return writeBytes(copy);
    }
    return writeBytes(other.readableBytesView());
}

// Shares the storage instead of copying, and freezes the range so that the owner cannot change it
// in place. With base_ 4, index 3 and length 5, the slice starts at 7 and frozenEnd is at least
// 12.
std::optional<ByteBuffer> ByteBuffer::getSlice(std::size_t index, std::size_t length) const
{
    if (!hasBytes(index, length))
        return std::nullopt;
    ByteBuffer slice;
    if (length == 0)
        return slice;
    freezeUpTo(index + length);
    slice.storage_ = storage_;
    slice.base_ = base_ + index;
    slice.reader_ = 0;
    slice.writer_ = length;
    return slice;
}

std::optional<ByteBuffer> ByteBuffer::readSlice(std::size_t length)
{
    auto slice = getSlice(reader_, length);
    if (slice)
        reader_ += length;
    return slice;
}

// Like readSlice, but the slice may write its bytes in place when no other buffer can have seen
// them. Otherwise it falls back to an ordinary slice, which copies on its first write while the
// storage is shared.
std::optional<ByteBuffer> ByteBuffer::readExclusiveSlice(std::size_t length)
{
    if (!hasBytes(reader_, length))
        return std::nullopt;
    // Testing length first protects the null storage of an empty buffer; a positive length that
    // passed hasBytes implies storage.
    const bool unseen = length > 0 && (storage_.use_count() == 1 || storage_->owner == token_) &&
                        (storage_.use_count() == 1 || base_ + reader_ >= storage_->frozenEnd);
    if (!unseen)
        return readSlice(length);
    if (storage_.use_count() == 1) {
        storage_->owner = token_;
        storage_->frozenEnd = 0;
    }
    ByteBuffer slice;
    slice.storage_ = storage_;
    slice.base_ = base_ + reader_;
    slice.writer_ = length;
    // The storage records one lease at a time. A newer one replaces it, and the earlier slice then
    // copies before writing while the storage is shared.
    storage_->leaseOwner = slice.token_;
    storage_->leaseBegin = slice.base_;
    storage_->leaseEnd = slice.base_ + length;
    reader_ += length;
    return slice;
}

// Compares readable bytes only, so buffers with different indexes or storage can be equal; the
// empty case avoids passing null to memcmp.
bool operator==(const ByteBuffer& a, const ByteBuffer& b)
{
    auto x = a.readableBytesView();
    auto y = b.readableBytesView();
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

// Hashes the same bytes that operator== compares, so equal buffers have equal hashes. Writing or
// reading changes the value.
std::size_t ByteBuffer::hashValue() const
{
    auto v = readableBytesView();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

} // namespace rendossh
