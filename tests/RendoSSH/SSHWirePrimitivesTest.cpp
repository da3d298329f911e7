/*
 * Checks how ByteBuffer reads and writes the basic SSH wire values: length-prefixed strings,
 * comma-separated name lists, booleans, composite strings and random padding. A string is a
 * four-byte big-endian length followed by that many bytes, and most expected counts here are that
 * 4 plus the body. Reads that cannot finish must leave the reader index where it was, and a
 * composite write that throws must put the writer index back, so a caller can retry or go on with
 * the same buffer.
 */
#include "RendoSSH/ByteBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

using rendossh::ByteBuffer;

namespace {
ByteBuffer bytes(std::initializer_list<std::uint8_t> b)
{
    return ByteBuffer(std::vector<std::uint8_t>(b));
}
} // namespace

TEST(SSHWirePrimitives, StringsReadWholeOrNotAtAll)
{
    // A length of zero is a valid string: the result is present but empty, and the four length
    // bytes are consumed.
    ByteBuffer empty = bytes({0, 0, 0, 0});
    auto s = empty.readSSHString();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->readableBytes(), 0u);
    EXPECT_EQ(empty.readerIndex(), 4u);

    // Three ways to be short: five bytes announced with four present, a length field of only three
    // bytes, and the largest possible length. In 32-bit arithmetic 4 + 4294967295 wraps to 3, so a
    // bounds check that added them that way would let the last one through.
    const std::vector<ByteBuffer> shortOnes = {bytes({0, 0, 0, 5, 'a', 'b', 'c', 'd'}), bytes({0, 0, 0}),
                                               bytes({0xFF, 0xFF, 0xFF, 0xFF, 1})};
    // Taken by value because reading changes a buffer and the vector is const.
    for (auto b : shortOnes) {
        EXPECT_FALSE(b.readSSHString());
        EXPECT_FALSE(b.readSSHStringAsString());
        EXPECT_EQ(b.readerIndex(), 0u);
    }

    ByteBuffer two = bytes({0, 0, 0, 2, 'h', 'i', 0, 0, 0, 1, 'x'});
    EXPECT_EQ(two.readSSHStringAsString(), "hi");
    EXPECT_EQ(two.readSSHString()->readableString(), "x");
    EXPECT_EQ(two.readableBytes(), 0u);
}

TEST(SSHWirePrimitives, TextIsRepairedNeverRefused)
{
    // In the first row 0xC3 opens a two-byte sequence but 0x28 cannot continue it, so 0xC3 becomes
    // one replacement character and the "(" survives.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{0xC3, 0x28}, "\xEF\xBF\xBD("},
        {{'a', 0xE2, 0x82, 0xAC}, "a\xE2\x82\xAC"},
        {{0xE2, 0x82}, "\xEF\xBF\xBD"},                 // truncated sequence: one replacement
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"}, // four-byte sequence kept
        {{0xED, 0xA0, 0x80},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate: invalid bytes each replaced
        {{0xFF, 'z'}, "\xEF\xBF\xBDz"},
        {{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong
    };
    for (const auto& [raw, text] : cases) {
        ByteBuffer b;
        b.writeSSHString(std::span<const std::uint8_t>(raw));
        EXPECT_EQ(b.readSSHStringAsString(), text);
    }
}

TEST(SSHWirePrimitives, NameListsDropEmptyNames)
{
    // An empty list is a successful result, distinct from the refusal of the truncated buffer at
    // the end of this test.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {",aes,,ctr,", {"aes", "ctr"}},
        {"", {}},
        {"one", {"one"}},
        {",,,", {}},
    };
    for (const auto& [wire, names] : cases) {
        ByteBuffer b;
        b.writeSSHString(std::string_view(wire));
        EXPECT_EQ(b.readAlgorithms(), names) << wire;
    }
    ByteBuffer out;
    // Four length bytes plus the four characters of "a,bc" make 8.
    EXPECT_EQ(out.writeAlgorithms({"a", "bc"}), 8u);
    EXPECT_EQ(out.readableBytesVector(), (std::vector<std::uint8_t>{0, 0, 0, 4, 'a', ',', 'b', 'c'}));
    ByteBuffer cut = bytes({0, 0, 0, 9, 'a'});
    EXPECT_FALSE(cut.readAlgorithms());
    EXPECT_EQ(cut.readerIndex(), 0u);
}

TEST(SSHWirePrimitives, BooleansAndSetStringAtAnIndex)
{
    ByteBuffer b;
    EXPECT_EQ(b.writeSSHBoolean(true), 1u);
    EXPECT_EQ(b.writeSSHBoolean(false), 1u);
    EXPECT_EQ(b.readableBytesVector(), (std::vector<std::uint8_t>{1, 0}));

    ByteBuffer c;
    c.moveWriterIndexForwardBy(2);
    EXPECT_EQ(c.setSSHString(std::string_view("ab"), 2), 6u);
    EXPECT_EQ(c.writerIndex(), 2u); // moves neither index
    // Since setSSHString moved neither index, both are moved by hand: the writer to 2 + 6 = 8,
    // then the reader to 2, where the length field starts.
    c.moveWriterIndexForwardBy(6);
    c.moveReaderIndex(2);
    EXPECT_EQ(c.readSSHStringAsString(), "ab");
}

TEST(SSHWirePrimitives, CompositeStringFillsItsLengthOrRollsBack)
{
    ByteBuffer b = ByteBuffer::fromString("X");
    // The leading "X" shows that the length goes where the string starts and not at index 0. The
    // result counts the length field too: 4 + 5 = 9.
    auto n = b.writeCompositeSSHString([](ByteBuffer& body) { return body.writeString("hello"); });
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(b.readableBytesVector(), (std::vector<std::uint8_t>{'X', 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}));

    // The length written is what the body writer reports.
    ByteBuffer c;
    c.writeCompositeSSHString([](ByteBuffer& body) {
        body.writeString("abc");
        return std::size_t{2};
    });
    EXPECT_EQ(c.getInteger<std::uint32_t>(0), 2u);

    ByteBuffer d = ByteBuffer::fromString("keep");
    // The exception must reach the caller, and both the length field and "partial" must be gone,
    // which puts the writer index back at 4.
    EXPECT_THROW(d.writeCompositeSSHString([](ByteBuffer& body) -> std::size_t {
        body.writeString("partial");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(d.writerIndex(), 4u);
    EXPECT_EQ(d.readableString(), "keep");
}

TEST(SSHWirePrimitives, PaddingWritesExactlyTheCountOfRandomBytes)
{
    for (std::size_t count : {0u, 1u, 7u, 11u, 64u}) {
        ByteBuffer b;
        EXPECT_EQ(b.writeSSHPaddingBytes(count), count);
        EXPECT_EQ(b.readableBytes(), count);
    }
    ByteBuffer x, y;
    x.writeSSHPaddingBytes(32);
    y.writeSSHPaddingBytes(32);
    EXPECT_FALSE(x == y); // 2^-256 chance of a false failure
}
