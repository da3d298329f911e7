/*
 * Checks what callers may rely on in ByteBuffer: big-endian integers, bounded reads and value
 * semantics over storage that slices can share. The sharing tests take a copy, slice or view,
 * change one side and check that the other still reads the old bytes. Exclusive slices differ in
 * that their writes land in the owner's storage while nobody else shares those bytes. The
 * remaining tests cover growth, where bytes that no write filled must read as zero, and writeWith,
 * which lets a callback fill the buffer's own storage and appends no more than the room offered.
 */
#include "RendoSSH/ByteBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

using rendossh::ByteBuffer;

namespace {
ByteBuffer bufferOf(std::initializer_list<std::uint8_t> b)
{
    return ByteBuffer(std::vector<std::uint8_t>(b));
}
} // namespace

TEST(ByteBuffer, IntegersAreBigEndianAndReadsNeedAllTheirBytes)
{
    ByteBuffer b;
    EXPECT_EQ(b.writeInteger<std::uint32_t>(0x01020304u), 4u);
    EXPECT_EQ(b.writeInteger<std::uint64_t>(0x1122334455667788ull), 8u);
    EXPECT_EQ(b.writeInteger<std::uint8_t>(0xFF), 1u);
    EXPECT_EQ(b.readableBytesVector(),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFF}));
    EXPECT_EQ(b.readInteger<std::uint32_t>(), 0x01020304u);
    EXPECT_EQ(b.readInteger<std::uint64_t>(), 0x1122334455667788ull);
    // One byte is left, so a two-byte read yields nothing and must leave the reader index at 12,
    // which is 4 + 8. The one-byte read after it can then still succeed.
    EXPECT_FALSE(b.readInteger<std::uint16_t>().has_value());
    EXPECT_EQ(b.readerIndex(), 12u);
    EXPECT_EQ(b.readInteger<std::uint8_t>(), 0xFF);
}

TEST(ByteBuffer, SlicesShareBytesButWritesNeverShowThroughEitherWay)
{
    ByteBuffer owner = ByteBuffer::fromString("hello world");
    // The arguments are offset and length: five bytes from index 6.
    auto slice = owner.getSlice(6, 5);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->readableString(), "world");

    // The owner overwrites the sliced bytes: the slice keeps what it saw.
    owner.setBytes(std::vector<std::uint8_t>{'W', 'O'}, 6);
    EXPECT_EQ(owner.readableString(), "hello WOrld");
    EXPECT_EQ(slice->readableString(), "world");

    // The slice appends: the owner's bytes after the slice are untouched.
    auto head = owner.getSlice(0, 5);
    // The slice ends at index 5, so an append written in place would replace the owner's space and
    // 'W' at indexes 5 and 6.
    head->writeString("!!");
    EXPECT_EQ(head->readableString(), "hello!!");
    EXPECT_EQ(owner.readableString(), "hello WOrld");

    // Appending to the owner past everything shared is in place and visible only to the owner.
    owner.writeString(" and more bytes to force growth of the storage well beyond its capacity");
    EXPECT_EQ(slice->readableString(), "world");
    EXPECT_EQ(head->readableString(), "hello!!");
}

TEST(ByteBuffer, CopiesAreIndependentValues)
{
    ByteBuffer a = ByteBuffer::fromString("abc");
    ByteBuffer b = a;
    // Both buffers append at index 3. If each wrote into common storage, the second append would
    // overwrite the first.
    b.writeString("def");
    a.writeString("XYZ");
    EXPECT_EQ(a.readableString(), "abcXYZ");
    EXPECT_EQ(b.readableString(), "abcdef");
    b.setBytes(std::vector<std::uint8_t>{'Q'}, 0);
    EXPECT_EQ(a.readableString(), "abcXYZ");
    EXPECT_EQ(b.readableString(), "Qbcdef");
    // Equality goes by the readable bytes: a buffer filled in one step equals one filled in two.
    EXPECT_TRUE(ByteBuffer::fromString("abcXYZ") == a);
}

TEST(ByteBuffer, ViewsOfASliceSurviveTheOwnersGrowth)
{
    ByteBuffer owner = ByteBuffer::fromString("0123456789");
    auto slice = owner.readSlice(4);
    // The view is a bare span that owns nothing. It stays valid because the slice holds on to its
    // storage, so the slice must outlive the view.
    auto view = slice->readableBytesView();
    // Adds 4000 bytes to a buffer that began with ten, so the owner has to move to larger storage
    // while the view still points at the old bytes.
    for (int i = 0; i < 1000; ++i)
        owner.writeString("grow");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), "0123");
}

TEST(ByteBuffer, DiscardReadBytesKeepsTheUnreadBytesAndSlices)
{
    ByteBuffer b = ByteBuffer::fromString("abcdefgh");
    auto slice = b.readSlice(3);
    // The five unread bytes end up at index 0. Moving them within shared storage would turn the
    // slice's "abc" into "def".
    b.discardReadBytes();
    EXPECT_EQ(b.readerIndex(), 0u);
    EXPECT_EQ(b.readableString(), "defgh");
    b.writeString("ij");
    EXPECT_EQ(slice->readableString(), "abc");
    EXPECT_EQ(b.readableString(), "defghij");
}

TEST(ByteBuffer, GetBeyondTheWriterIndexYieldsNothing)
{
    ByteBuffer b = bufferOf({1, 2, 3});
    EXPECT_FALSE(b.getInteger<std::uint32_t>(0));
    EXPECT_FALSE(b.getSlice(2, 2));
    // Index 4 lies past the three written bytes, so even a zero-length request is refused. Index 3
    // is the writer index itself, and there an empty result is valid.
    EXPECT_FALSE(b.getBytes(4, 0));
    EXPECT_TRUE(b.getBytes(3, 0));
    EXPECT_FALSE(b.getSlice(SIZE_MAX, 2));
    EXPECT_FALSE(b.getSlice(1, SIZE_MAX));
}

TEST(ByteBuffer, ExclusiveSlicesWriteInPlaceOnlyWhileNobodyElseSeesTheBytes)
{
    // Handed over: the slice decrypts where the bytes lie, and the owner appends on without
    // disturbing it.
    ByteBuffer owner = ByteBuffer::fromString("abcdefgh");
    auto slice = owner.readExclusiveSlice(4);
    ASSERT_TRUE(slice);
    EXPECT_EQ(owner.readableString(), "efgh");
    slice->setBytes(std::vector<std::uint8_t>{'X', 'Y'}, 0);
    EXPECT_EQ(slice->readableString(), "XYcd");
    // getBytes takes an absolute index, so the owner can still look at bytes its reader has
    // passed. Finding "XY" there proves that the slice wrote in place.
    EXPECT_EQ(owner.getBytes(0, 4), (std::vector<std::uint8_t>{'X', 'Y', 'c', 'd'}));
    for (int i = 0; i < 1000; ++i)
        owner.writeString("grow");
    EXPECT_EQ(slice->readableString(), "XYcd");
    EXPECT_EQ(owner.readableString().substr(0, 8), "efghgrow");

    // Bytes someone else already sees are copied before the slice writes.
    struct Case {
        const char* name;
        // Creates the second viewer of the bytes and returns it, so that the caller can keep it
        // alive.
        std::function<std::optional<ByteBuffer>(ByteBuffer&)> share;
    };
    const Case cases[] = {
        {"a copy of the owner", [](ByteBuffer& b) { return std::optional<ByteBuffer>(b); }},
        {"an ordinary slice", [](ByteBuffer& b) { return b.getSlice(0, 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer shared = ByteBuffer::fromString("abcdefgh");
        // Held until after the write, so the first four bytes have another viewer when the
        // exclusive slice changes them.
        auto other = c.share(shared);
        auto exclusive = shared.readExclusiveSlice(4);
        exclusive->setBytes(std::vector<std::uint8_t>{'Q'}, 0);
        EXPECT_EQ(exclusive->readableString(), "Qbcd");
        // Cut to four characters because the copied owner reads all eight bytes while the ordinary
        // slice reads only four.
        EXPECT_EQ(other->readableString().substr(0, 4), "abcd");
        EXPECT_EQ(shared.getBytes(0, 4), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    }

    // Once the exclusive slice is itself sliced, its own writes stop showing through that slice.
    ByteBuffer b = ByteBuffer::fromString("abcdefgh");
    auto exclusive = b.readExclusiveSlice(6);
    auto payload = exclusive->getSlice(1, 3);
    // Overwrites indexes 1 and 2, which payload also covers, so the write has to go to separate
    // storage.
    exclusive->setBytes(std::vector<std::uint8_t>{'Z', 'Z'}, 1);
    EXPECT_EQ(payload->readableString(), "bcd");
    EXPECT_EQ(exclusive->readableString(), "aZZdef");
    // Six of the eight bytes have been read, so a request for three finds only two and yields
    // nothing.
    EXPECT_FALSE(b.readExclusiveSlice(3));
}

TEST(ByteBuffer, BytesThatNoWriteFillsAreZero)
{
    // Storage grows without clearing what writes overwrite at once; everything else must read
    // as zero, never as whatever the heap held before.
    struct Case {
        const char* name;
        // Enlarges the buffer in one particular way and returns just the bytes that must be zero.
        std::function<std::vector<std::uint8_t>(ByteBuffer&)> grow;
    };
    const Case cases[] = {
        {"writer index moved forward",
         [](ByteBuffer& b) {
             b.moveWriterIndexForwardBy(4096);
             return b.readableBytesVector();
         }},
        {"mutable bytes past the writer index",
         [](ByteBuffer& b) {
             auto view = b.mutableBytes(100, 3000);
             return std::vector<std::uint8_t>(view.begin(), view.end());
         }},
        {"gap before bytes set past the end",
         [](ByteBuffer& b) {
             b.setBytes(std::vector<std::uint8_t>(16, 0xAA), 5000);
             b.moveWriterIndex(5016);
             return *b.getBytes(0, 5000);
         }},
        {"room a filling reader left unwritten",
         [](ByteBuffer& b) {
             b.writeWith(8192, [](std::span<std::uint8_t> room) {
                 std::fill_n(room.begin(), 10, 0x11);
                 return 10;
             });
             // The callback reported ten bytes, so the writer index stands at 10. Moving it to
             // 8192 exposes the unwritten rest, 8192 - 10 = 8182 bytes.
             b.moveWriterIndex(8192);
             return *b.getBytes(10, 8182);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether the allocator hands a dirty block back is not certain, so several rounds raise
        // the chance of catching stale bytes.
        for (int round = 0; round < 8; ++round) {
            // Leave non-zero garbage in freed heap blocks of the sizes the buffer will ask for.
            for (std::size_t size : {1024u, 3100u, 4096u, 5016u, 8192u}) {
                std::vector<std::uint8_t> junk(size, 0xEE);
                ASSERT_EQ(junk[size - 1], 0xEE);
            }
            // Created after the junk blocks are freed, so its storage can come from them.
            ByteBuffer buffer;
            const auto bytes = c.grow(buffer);
            // all_of is true for an empty range, so a case that returned nothing would otherwise
            // pass unnoticed.
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t x) { return x == 0; }));
        }
    }
}

TEST(ByteBuffer, AFillingReaderAppendsWhatItWroteAndNothingWhenItFails)
{
    ByteBuffer buffer = bufferOf({1, 2});
    // Shares the first two bytes while the buffer grows, so that the check further down can show
    // they were left alone.
    const ByteBuffer earlier = *buffer.getSlice(0, 2);
    std::span<std::uint8_t> given;
    const std::size_t n = buffer.writeWith(5, [&](std::span<std::uint8_t> room) {
        given = room;
        room[0] = 7;
        room[1] = 8;
        room[2] = 9;
        return 3;
    });
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(given.size(), 5u);
    EXPECT_EQ(buffer.readableBytesVector(), (std::vector<std::uint8_t>{1, 2, 7, 8, 9}));
    // The reader wrote into the storage itself.
    EXPECT_EQ(buffer.readableBytesView().data() + 2, given.data());
    EXPECT_EQ(earlier.readableBytesVector(), (std::vector<std::uint8_t>{1, 2}));

    // A reader that claims more than its room appends only the room.
    EXPECT_EQ(buffer.writeWith(2,
                               [](std::span<std::uint8_t> room) {
                                   std::fill(room.begin(), room.end(), 4);
                                   // Claims ten bytes for a room of two. The count must be cut to
                                   // two, or the writer index would pass the bytes that were
                                   // offered.
                                   return 10;
                               }),
              2u);
    EXPECT_EQ(buffer.readableBytesVector(), (std::vector<std::uint8_t>{1, 2, 7, 8, 9, 4, 4}));

    EXPECT_THROW(buffer.writeWith(4,
                                  [](std::span<std::uint8_t> room) -> std::size_t {
                                      // Leaves a non-zero byte in the storage before throwing. The
                                      // readable size must stay at 7, and once the writer index
                                      // moves over that spot it must read as zero, not 0xFF.
                                      room[0] = 0xFF;
                                      throw std::runtime_error("read failed");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(buffer.readableBytes(), 7u);
    buffer.moveWriterIndexForwardBy(4);
    EXPECT_EQ(*buffer.getBytes(7, 4), (std::vector<std::uint8_t>(4, 0)));
    // A room of zero bytes is allowed and appends nothing.
    EXPECT_EQ(buffer.writeWith(0, [](std::span<std::uint8_t>) { return 0; }), 0u);
}
