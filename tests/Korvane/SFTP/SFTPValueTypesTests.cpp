/*
 * Pins the byte layout and the value rules of the SFTP building blocks, with no server or channel
 * involved. Many tests are tables in which a row pairs hex text or a number with the expected
 * result. Hex becomes a ByteBuffer, the codec's free functions read or write it, and what is still
 * unread is turned back into hex for comparison. Reader positions are checked along with values,
 * because a refused read may still have consumed bytes. The tests share no state and can run in
 * any order.
 */
#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessageType.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Korvane/SFTP/SFTPProtocolVersion.h"
#include "Korvane/SFTP/SFTPStatusCode.h"
#include "Korvane/SSHBufferHelpers.h"
#include "Support/Hex.h"

#include <gtest/gtest.h>

using korvane::SFTPFileAttributes;
using korvane::test::fromHex;
using korvane::test::toHex;
using rendossh::ByteBuffer;

namespace {

ByteBuffer bufferFromHex(std::string_view hex)
{
    return ByteBuffer(fromHex(hex));
}

std::string hexOf(const ByteBuffer& b)
{
    return toHex(b.readableBytesVector());
}

// Builds a date from the seconds the wire counts, so at(1) is written as 00000001. The argument is
// signed and wider than 32 bits to reach values on both sides of the field's range.
SFTPFileAttributes::Date at(long long seconds)
{
    return SFTPFileAttributes::Date(std::chrono::seconds(seconds));
}

TEST(SSHBufferHelpers, StringsReadWholeOrNotAtAll)
{
    // consumed is the reader position afterwards: the four length bytes plus the text, so 7 for
    // "abc". It is 0 for a refused read, which leaves even a complete length field unread.
    struct {
        const char* hex;
        std::optional<std::string> text;
        size_t consumed;
    } const cases[] = {
        {"00000000", "", 4},
        {"00000003616263ff", "abc", 7},
        {"0000000561626300", std::nullopt, 0}, // announces 5, holds 4
        {"000000", std::nullopt, 0},
        {"00000002c328", "\xef\xbf\xbd(", 6}, // invalid UTF-8 becomes U+FFFD
    };
    for (const auto& c : cases) {
        auto text = bufferFromHex(c.hex);
        EXPECT_EQ(korvane::readSSHString(text), c.text) << c.hex;
        EXPECT_EQ(text.readerIndex(), c.consumed) << c.hex;

        // The first read has used up its buffer, so the raw variant gets a fresh one. It must
        // accept and refuse the same inputs, but it returns the bytes unchanged, so c328 is not
        // replaced here.
        auto bytes = bufferFromHex(c.hex);
        const auto slice = korvane::readSSHBuffer(bytes);
        EXPECT_EQ(slice.has_value(), c.text.has_value()) << c.hex;
        EXPECT_EQ(bytes.readerIndex(), c.consumed) << c.hex;
        if (slice) {
            // Skips the eight hex digits of the length and takes two digits for each content byte.
            // For "abc" that is 2 * (7 - 4) = 6 digits, 616263, without the trailing ff.
            EXPECT_EQ(std::string(c.hex).substr(8, 2 * (c.consumed - 4)), hexOf(*slice));
        }
    }
}

TEST(SSHBufferHelpers, WritingATextOrAConsumedBuffer)
{
    ByteBuffer out;
    // The length counts bytes, not characters: this single letter takes two bytes in UTF-8.
    korvane::writeSSHString(out, "\xc3\xa9");
    EXPECT_EQ(hexOf(out), "00000002c3a9");

    ByteBuffer other = bufferFromHex("010203");
    // Moves past 01, so only the two readable bytes may be written, with a length of 2. The write
    // also consumes its source, which ends up with nothing to read.
    other.moveReaderIndex(1);
    ByteBuffer out2;
    korvane::writeSSHString(out2, other);
    EXPECT_EQ(hexOf(out2), "000000020203");
    EXPECT_EQ(other.readableBytes(), 0u);
}

TEST(SFTPFileAttributes, WireFormAndReadBack)
{
    SFTPFileAttributes sizePerm;
    sizePerm.size = 1024;
    sizePerm.permissions = 0644;
    SFTPFileAttributes extended;
    extended.setExtended({{"a", "b"}});
    // Sets every field, so the flags word is 1 for size, 2 for owner, 4 for permissions, 8 for
    // times and the top bit for extended pairs: 8000000f. The fields follow in that order. The
    // mode 0100755 is octal and appears as 81ed in hex.
    SFTPFileAttributes full;
    full.size = 0x0102030405060708ULL;
    full.uidgid = {{1000, 100}};
    full.permissions = 0100755;
    full.accessModificationTime = {{at(1), at(0xfffffffe)}};
    full.extendedData = {{"k1", "v1"}, {"k2", ""}};

    struct {
        const char* what;
        SFTPFileAttributes attributes;
        const char* hex;
    } const cases[] = {
        {"none", SFTPFileAttributes::none, "00000000"},
        {"size and permissions", sizePerm, "00000005 0000000000000400 000001a4"},
        {"one extended pair", extended, "80000000 00000001 0000000161 0000000162"},
        {"every field", full,
         "8000000f 0102030405060708 000003e8 00000064 000081ed 00000001 fffffffe"
         " 00000002 000000026b31 000000027631 000000026b32 00000000"},
    };
    for (const auto& c : cases) {
        ByteBuffer out;
        korvane::writeSFTPFileAttributes(out, c.attributes);
        // Passing the expected text through fromHex and toHex removes the spaces that separate its
        // fields.
        EXPECT_EQ(hexOf(out), toHex(fromHex(c.hex))) << c.what;
        // Reads from the buffer just written, so the bytes already compared serve as input and
        // must be used up completely.
        const auto back = korvane::readSFTPFileAttributes(out);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, c.attributes) << c.what;
        EXPECT_EQ(back->flags(), c.attributes.flags()) << c.what;
        EXPECT_EQ(out.readableBytes(), 0u) << c.what;
    }
    // Despite its name, all carries no field and equals none.
    EXPECT_EQ(SFTPFileAttributes::all, SFTPFileAttributes::none);
    EXPECT_EQ(full.flags().rawValue, 0x8000000fu);
    EXPECT_EQ(full.extended(), (std::vector<std::pair<std::string, std::string>>{{"k1", "v1"}, {"k2", ""}}));
}

TEST(SFTPFileAttributes, ShortBlocksReadAsNothingButKeepWholeFieldsConsumed)
{
    // readerAfter counts the fields that were read whole before the data ran out, starting with
    // four bytes of flags. With the third extended value missing it is 4 + 4 for flags and count,
    // 10 for the complete pair and 5 for the lone key, 23 in all. A caller that wants to try again
    // has to restore the position itself.
    struct {
        const char* what;
        const char* hex;
        std::optional<size_t> readerAfter; // nullopt: the read succeeds
    } const cases[] = {
        {"flags cut short", "000000", 0},
        {"group id missing", "00000002 000003e8", 8},
        {"modification time missing", "00000008 00000001", 8},
        {"size cut short", "00000001 00000000", 4},
        {"extended value missing", "80000000 00000002 0000000161 0000000162 0000000163", 23},
        {"extended count huge, one pair there", "80000000 ffffffff 0000000161 0000000162", 18},
        {"unknown flag bits announce nothing", "7ffffff0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto buffer = bufferFromHex(c.hex);
        const auto attributes = korvane::readSFTPFileAttributes(buffer);
        if (c.readerAfter) {
            EXPECT_FALSE(attributes) << c.what;
            EXPECT_EQ(buffer.readerIndex(), *c.readerAfter) << c.what;
        } else {
            // None of the set bits stands for a known field, so the read succeeds after the flags
            // alone, and the unknown bits are not kept.
            ASSERT_TRUE(attributes) << c.what;
            EXPECT_EQ(*attributes, SFTPFileAttributes::none) << c.what;
            EXPECT_EQ(buffer.readerIndex(), 4u) << c.what;
        }
    }
    // An extended flag with a count of 0 reads back without the flag.
    auto zeroPairs = bufferFromHex("80000000 00000000");
    const auto attributes = korvane::readSFTPFileAttributes(zeroPairs);
    ASSERT_TRUE(attributes);
    // The flags are worked out from the fields present, so an empty list of pairs does not set the
    // extended bit.
    EXPECT_EQ(attributes->flags().rawValue, 0u);
}

TEST(SFTPFileAttributes, DatesAreWholeSecondsClampedToTheField)
{
    using namespace std::chrono;
    // Fractions are cut off, not rounded: 1900 ms gives 1. Anything below zero becomes 0. One
    // second past the 32-bit maximum stays at ffffffff, where plain truncation would wrap it to 0.
    struct {
        SFTPFileAttributes::Date date;
        const char* hex;
    } const cases[] = {
        {SFTPFileAttributes::Date(milliseconds(1900)), "00000001"},
        {SFTPFileAttributes::Date(milliseconds(-900)), "00000000"},
        {at(-5), "00000000"},
        {at(0xffffffffLL), "ffffffff"},
        {at(0x100000000LL), "ffffffff"},
    };
    for (const auto& c : cases) {
        ByteBuffer out;
        korvane::writeSFTPDate(out, c.date);
        EXPECT_EQ(hexOf(out), c.hex);
    }
}

TEST(SFTPFileAttributes, DebugTextShowsPermissionsSizeAndOwner)
{
    SFTPFileAttributes a;
    EXPECT_EQ(a.debugDescription(), "{perm: nil, size: nil, uidgid: nil}");
    // Permissions are printed in decimal, so 420 is the familiar 0644. The times set below do not
    // appear in the text.
    a.permissions = 420;
    a.size = 7;
    a.uidgid = {{1, 2}};
    a.accessModificationTime = {{at(1), at(2)}};
    EXPECT_EQ(a.debugDescription(), "{perm: 420, size: 7, uidgid: (1, 2)}");
}

TEST(SFTPCodes, MessageTypesByNumber)
{
    // The unassigned numbers include direct neighbours of valid ones, such as 0, 21 and 106. The
    // number is kept as int because a uint8_t would be printed as a character in a failure
    // message.
    struct {
        int number;
        std::optional<korvane::SFTPMessageType> type;
        const char* description;
    } const cases[] = {
        {1, korvane::SFTPMessageType::initialize, "SSH_FXP_INIT"},
        {3, korvane::SFTPMessageType::openFile, "SSH_FXP_OPEN"},
        {19, korvane::SFTPMessageType::readlink, "SSH_FXP_READLINK"},
        {20, korvane::SFTPMessageType::symlink, "SSH_FXP_SYMLINK"},
        {105, korvane::SFTPMessageType::attributes, "SSH_FXP_ATTRS"},
        {201, korvane::SFTPMessageType::extendedReply, "SSH_FXP_EXTENDED_REPLY"},
        {0, std::nullopt, ""},
        {21, std::nullopt, ""},
        {100, std::nullopt, ""},
        {106, std::nullopt, ""},
        {255, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto type = korvane::sftpMessageType(static_cast<uint8_t>(c.number));
        EXPECT_EQ(type, c.type) << c.number;
        if (type) {
            EXPECT_EQ(korvane::description(*type), c.description);
            EXPECT_EQ(static_cast<int>(*type), c.number);
        }
    }
}

// Unlike message types, every number tried here gives a status code. From 9 upwards the code
// counts as unknown but keeps its number, which also appears in its text.
TEST(SFTPCodes, StatusCodesNeverFailToBuild)
{
    struct {
        uint32_t number;
        const char* text;
        bool unknown;
    } const cases[] = {
        {0, "SSH_FX_OK", false},
        {1, "SSH_FX_EOF", false},
        {2, "SSH_FX_NO_SUCH_FILE", false},
        {3, "SSH_FX_PERMISSION_DENIED", false},
        {4, "SSH_FX_FAILURE", false},
        {5, "SSH_FX_BAD_MESSAGE", false},
        {6, "SSH_FX_NO_CONNECTION", false},
        {7, "SSH_FX_CONNECTION_LOST", false},
        {8, "SSH_FX_OP_UNSUPPORTED", false},
        {9, "SSH_FX_9", true},
        {42, "SSH_FX_42", true},
        {0xffffffff, "SSH_FX_4294967295", true},
    };
    for (const auto& c : cases) {
        const korvane::SFTPStatusCode code(c.number);
        EXPECT_EQ(code.debugDescription(), c.text);
        EXPECT_EQ(code.isUnknown(), c.unknown);
        EXPECT_EQ(code.rawValue(), c.number);
    }
    EXPECT_EQ(korvane::SFTPStatusCode(8), korvane::SFTPStatusCode::unsupportedOperation);
    EXPECT_NE(korvane::SFTPStatusCode(9), korvane::SFTPStatusCode::ok);
}

TEST(SFTPCodes, ProtocolVersionsOrderV3First)
{
    using V = korvane::SFTPProtocolVersion;
    EXPECT_TRUE(V(3).isV3());
    EXPECT_EQ(V(3), V::v3);
    EXPECT_EQ(V(6).debugDescription(), "unsupported(6)");
    EXPECT_EQ(V::v3.debugDescription(), "v3");
    // Version 3 sorts below the others, even below 1, while the others compare by number. Code
    // that sorts versions must not expect plain numeric order.
    EXPECT_LT(V::v3, V(1));
    EXPECT_LT(V::v3, V(6));
    EXPECT_LT(V(1), V(6));
    EXPECT_GT(V(2), V::v3);
    // An ordering used for sorting must be strict, so a version is not less than itself.
    EXPECT_FALSE(V::v3 < V::v3);
}

TEST(SFTPCodes, OpenFlagsAreABitSet)
{
    using F = korvane::SFTPOpenFileFlags;
    // The bits are 0x01, 0x08 and 0x10, which add up to 0x19.
    const F f = F::read | F::create | F::truncate;
    EXPECT_EQ(f.rawValue, 0x19u);
    EXPECT_EQ(f.debugDescription(), "0x00000019");
    EXPECT_EQ((F::read | F::write).debugDescription(), "0x00000003");
    EXPECT_TRUE(f.contains(F::create | F::read));
    EXPECT_FALSE(f.contains(F::write));
    F g = f;
    // Taking 0x08 out of 0x19 and adding 0x20 gives 0x31. f is a separate value and keeps 0x19, so
    // the bits both share are 0x11.
    g.remove(F::create);
    g.insert(F::forceCreate);
    EXPECT_EQ(g.rawValue, 0x31u);
    EXPECT_EQ((f & g).rawValue, 0x11u);
    EXPECT_TRUE(F{}.isEmpty());
}

} // namespace
