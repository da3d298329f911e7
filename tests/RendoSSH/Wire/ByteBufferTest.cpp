/*
 * Pins down the value semantics of ByteBuffer: slices and copies may share storage, yet a write
 * through one must not change what another reads. Each test builds a buffer, takes slices, copies
 * or views from it, then writes through one side and checks the others. The remaining cases cover
 * index handling: reads advance the reader index, while gets take an explicit index and report
 * out-of-range requests as an empty result.
 */
#include "RendoSSH/ByteBuffer.h"

#include <gtest/gtest.h>

using rendossh::ByteBuffer;

namespace {
ByteBuffer bytes(std::initializer_list<std::uint8_t> b)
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
    // One byte is left, so a two-byte read fails without consuming it: the index stays at 4 + 8 =
    // 12 and the last byte can still be read.
    EXPECT_FALSE(b.readInteger<std::uint16_t>().has_value());
    EXPECT_EQ(b.readerIndex(), 12u);
    EXPECT_EQ(b.readInteger<std::uint8_t>(), 0xFF);
}

TEST(ByteBuffer, SlicesShareBytesButWritesNeverShowThroughEitherWay)
{
    ByteBuffer owner = ByteBuffer::fromString("hello world");
    auto slice = owner.getSlice(6, 5);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->readableString(), "world");

    // The owner overwrites the sliced bytes: the slice keeps what it saw.
    owner.setBytes(std::vector<std::uint8_t>{'W', 'O'}, 6);
    EXPECT_EQ(owner.readableString(), "hello WOrld");
    EXPECT_EQ(slice->readableString(), "world");

    // The slice appends: the owner's bytes after the slice are untouched.
    auto head = owner.getSlice(0, 5);
    // The slice ends at index 5, inside the owner's data. Appending in place would turn the owner
    // into "hello!!Orld".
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
    b.writeString("def");
    // Both buffers append at index 3, so writing into common storage would overwrite the "def"
    // just added to b.
    a.writeString("XYZ");
    EXPECT_EQ(a.readableString(), "abcXYZ");
    EXPECT_EQ(b.readableString(), "abcdef");
    b.setBytes(std::vector<std::uint8_t>{'Q'}, 0);
    EXPECT_EQ(a.readableString(), "abcXYZ");
    EXPECT_EQ(b.readableString(), "Qbcdef");
    EXPECT_TRUE(ByteBuffer::fromString("abcXYZ") == a);
}

TEST(ByteBuffer, ViewsOfASliceSurviveTheOwnersGrowth)
{
    ByteBuffer owner = ByteBuffer::fromString("0123456789");
    auto slice = owner.readSlice(4);
    // The view does not own its bytes; slice stays in scope to keep them alive while the owner
    // grows by 4000 bytes.
    auto view = slice->readableBytesView();
    for (int i = 0; i < 1000; ++i)
        owner.writeString("grow");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), "0123");
}

TEST(ByteBuffer, DiscardReadBytesKeepsTheUnreadBytesAndSlices)
{
    ByteBuffer b = ByteBuffer::fromString("abcdefgh");
    auto slice = b.readSlice(3);
    b.discardReadBytes();
    EXPECT_EQ(b.readerIndex(), 0u);
    EXPECT_EQ(b.readableString(), "defgh");
    b.writeString("ij");
    EXPECT_EQ(slice->readableString(), "abc");
    EXPECT_EQ(b.readableString(), "defghij");
}

TEST(ByteBuffer, GetBeyondTheWriterIndexYieldsNothing)
{
    ByteBuffer b = bytes({1, 2, 3});
    EXPECT_FALSE(b.getInteger<std::uint32_t>(0));
    EXPECT_FALSE(b.getSlice(2, 2));
    // Even an empty range must start no later than the writer index, 3 here.
    EXPECT_FALSE(b.getBytes(4, 0));
    EXPECT_TRUE(b.getBytes(3, 0));
    // SIZE_MAX + 2 wraps to 1, so a bounds check on the plain sum would accept this.
    EXPECT_FALSE(b.getSlice(SIZE_MAX, 2));
    EXPECT_FALSE(b.getSlice(1, SIZE_MAX));
}
