/*
 * Checks the SFTP wire codec against fixed packets. Many tests turn spaced hex into a ByteBuffer,
 * decode it and look at the message or error, at the reader index, and at whether the next packet
 * still decodes. Others encode messages and compare bytes, or cut streams short to see that the
 * parser waits. The last tests cover the request and response wrappers, joined names and error
 * texts. One rule runs through them: a complete packet is consumed even when its content is
 * refused, while an incomplete one leaves the reader index where it was.
 */
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Korvane/SFTP/SFTPRequest.h"
#include "Korvane/SFTP/SFTPResponse.h"
#include "Support/Hex.h"
#include "Support/SFTPSamples.h"

#include <gtest/gtest.h>

#include <set>

using korvane::SFTPError;
using korvane::SFTPMessage;
using korvane::SFTPMessageType;
using korvane::test::fromHex;
using korvane::test::toHex;
using rendossh::ByteBuffer;

namespace {

// The tests can share these const objects because the progress of a stream is held in its
// ByteBuffer, not in the parser.
const korvane::SFTPMessageParser parser;
const korvane::SFTPMessageSerializer serializer;

// Spaces in the hex only set fields apart; they add no bytes, so the lengths written in the
// packets count the hex digits alone.
ByteBuffer hexBuffer(std::string_view hex)
{
    return ByteBuffer(fromHex(hex));
}

std::string encodeHex(const SFTPMessage& message)
{
    ByteBuffer out;
    serializer.encode(message, out);
    return toHex(out.readableBytesVector());
}

TEST(SFTPMessageCodec, GoldenPacketsOfAllKindsBothWays)
{
    const auto samples = korvane::test::sftpSamples();
    // Together with the check of kinds.size() after the loop this means one sample for each kind:
    // 27 samples that give 27 different types leave no room for a duplicate. A new message kind
    // needs a new sample and both numbers raised.
    ASSERT_EQ(samples.size(), 27u);
    std::set<SFTPMessageType> kinds;
    for (const auto& s : samples) {
        SCOPED_TRACE(s.debugText);
        kinds.insert(s.message.messageType());
        // Passing the sample through fromHex and toHex brings it to the form encodeHex returns, so
        // spacing in the sample cannot cause a mismatch.
        EXPECT_EQ(encodeHex(s.message), toHex(fromHex(s.packetHex)));

        auto in = hexBuffer(s.packetHex);
        const auto decoded = parser.decode(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, s.message);
        EXPECT_EQ(in.readableBytes(), 0u);
        EXPECT_EQ(decoded->debugDescription(), s.debugText);
    }
    EXPECT_EQ(kinds.size(), 27u);
}

TEST(SFTPMessageCodec, EncodedLengthAlwaysCountsTheBytesAfterIt)
{
    // The six bytes already in the buffer make the first packet start at index 6. An encoder that
    // filled in its length at index 0, or counted from there, would fail here.
    ByteBuffer out = ByteBuffer::fromString("prefix");
    for (const auto& s : korvane::test::sftpSamples()) {
        const size_t start = out.writerIndex();
        serializer.encode(s.message, out);
        // The length does not count its own four bytes, hence the 4 taken off. An INIT of nine
        // bytes in all carries the length 5.
        EXPECT_EQ(*out.getInteger<uint32_t>(start), out.writerIndex() - start - 4) << s.debugText;
    }
}

// A WRITE encoded around its content in place is byte for byte the ordinary encoding.
TEST(SFTPMessageCodec, AWriteWithRoomInFrontOfItsContentIsEncodedAroundIt)
{
    const ByteBuffer handle = ByteBuffer::fromString("handle-7");
    std::vector<std::uint8_t> content(1000);
    // Seven is odd, so the low byte takes all 256 values before it repeats; content shifted by a
    // few bytes would not compare equal.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7);
    const std::string expected =
        encodeHex(SFTPMessage::WriteFile{9, handle, 0x1122334455ull, ByteBuffer(content)});
    // For the 8-byte handle this is 33: length 4, type 1, request id 4, handle 4 + 8, offset 8 and
    // data length 4. The hex string has two digits per byte, so halving its size must give 33 +
    // 1000.
    const std::size_t header = korvane::SFTPMessageSerializer::writeHeaderLength(handle.readableBytes());
    ASSERT_EQ(expected.size() / 2, header + content.size());

    // The content at a reader index with `room` bytes before it.
    auto withRoom = [&](std::size_t room) {
        // Moving both indexes by the same amount leaves nothing readable yet but sets the room
        // aside; the content then starts at index `room`. The last check of this test also counts
        // on the skipped bytes being zero.
        ByteBuffer data = ByteBuffer::withCapacity(room + content.size());
        data.moveWriterIndex(room);
        data.moveReaderIndex(room);
        data.writeBytes(content);
        return data;
    };
    // An exact fit, and five bytes to spare. With spare room the packet must begin directly in
    // front of its header, not at the start of the storage.
    for (const std::size_t room : {header, header + 5}) {
        SCOPED_TRACE(room);
        SFTPMessage::WriteFile write{9, handle, 0x1122334455ull, withRoom(room)};
        // Taken before the move, because write gives up its buffer to encodeInFront.
        const std::uint8_t* contentAt = write.data.readableBytesView().data();
        const auto packet = serializer.encodeInFront(std::move(write));
        ASSERT_TRUE(packet);
        EXPECT_EQ(toHex(packet->readableBytesVector()), expected);
        // Equal bytes alone would also pass after a copy. The same address, one header length into
        // the packet, shows that the content stayed where it was.
        EXPECT_EQ(packet->readableBytesView().data() + header, contentAt) << "the content was copied";
    }

    // Too little room: nothing is done, the message stays whole for the ordinary encoding.
    SFTPMessage::WriteFile cramped{9, handle, 0x1122334455ull, withRoom(header - 1)};
    // One byte short of the header. Reading cramped after std::move is sound only because a
    // refusal must leave the message as it was; a caller falls back on the ordinary encoding with
    // the same object, as the next two checks do.
    EXPECT_FALSE(serializer.encodeInFront(std::move(cramped)));
    EXPECT_EQ(cramped.data.readableBytesVector(), content);
    EXPECT_EQ(encodeHex(cramped), expected);

    // Content another buffer still sees is left as that buffer knows it.
    const ByteBuffer shared = withRoom(header);
    // Several buffers now hold the same content. Encoding must still succeed, but the header may
    // not show up in the bytes that shared has in front of its content.
    ByteBuffer sharing = shared;
    const auto packet = serializer.encodeInFront(SFTPMessage::WriteFile{9, handle, 0x1122334455ull, sharing});
    ASSERT_TRUE(packet);
    EXPECT_EQ(toHex(packet->readableBytesVector()), expected);
    EXPECT_EQ(shared.readableBytesVector(), content);
    // Reads by absolute index, so it reaches the bytes before the reader index, where an encoding
    // in place would have put its header.
    EXPECT_EQ(*shared.getBytes(0, header), std::vector<std::uint8_t>(header, 0));
}

// Every message of one stream, cut in two at every offset, decodes to the same messages.
TEST(SFTPMessageCodec, StreamSplitAtEveryOffsetDecodesTheSameMessages)
{
    const auto samples = korvane::test::sftpSamples();
    ByteBuffer stream;
    for (const auto& s : samples) {
        serializer.encode(s.message, stream);
    }
    const auto bytes = stream.readableBytesVector();
    // Both ends are included: at 0 the first piece is empty and at bytes.size() the second one is,
    // so draining an empty buffer is covered as well.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        ByteBuffer received;
        std::vector<SFTPMessage> decoded;
        // Takes every complete packet and then drops the consumed bytes. What remains of a cut
        // packet must survive that shift, since the second piece is appended directly behind it.
        auto drain = [&] {
            while (auto m = parser.decode(received)) {
                decoded.push_back(std::move(*m));
            }
            received.discardReadBytes();
        };
        received.writeBytes(std::span(bytes).first(split));
        drain();
        received.writeBytes(std::span(bytes).subspan(split));
        drain();
        // An ASSERT, because the loop below indexes decoded by the sample count and would run past
        // its end if a message were missing.
        ASSERT_EQ(decoded.size(), samples.size()) << "split at " << split;
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(decoded[i], samples[i].message) << "split at " << split << ", message " << i;
        }
        EXPECT_EQ(received.readableBytes(), 0u);
    }
}

TEST(SFTPMessageCodec, PartialPacketsWaitAndConsumeNothing)
{
    const auto packet = fromHex("0000000b 0d 00000007 000000022f61 0000000b"); // REMOVE and half a length
    // The REMOVE takes 15 bytes: 4 of length, then 11 for type, id, path length and "/a". The
    // counts stop inside the length (3), after it (4), after the type (5), one byte short (14), at
    // the end (15), and behind the next packet's length (19).
    struct {
        size_t available;
        bool decoded;
    } const cases[] = {{3, false}, {4, false}, {5, false}, {14, false}, {15, true}, {19, true}};
    for (const auto& c : cases) {
        ByteBuffer in(std::span<const uint8_t>(packet).first(c.available));
        const auto m = parser.decode(in);
        EXPECT_EQ(m.has_value(), c.decoded) << c.available;
        EXPECT_EQ(in.readerIndex(), c.decoded ? 15u : 0u) << c.available;
        // A second call finds either the same partial packet, nothing, or only the next length,
        // and has to wait in each case.
        EXPECT_FALSE(parser.decode(in)) << c.available;
    }
    // A length of 9 with 5 bytes waits; the other 4 complete it.
    ByteBuffer in = hexBuffer("00000009 11 00000007 00");
    EXPECT_FALSE(parser.decode(in));
    in.writeBytes(fromHex("00000000"));
    const auto stat = parser.decode(in);
    ASSERT_TRUE(stat);
    // The nine bytes after the length are type, id 7 and a path length of zero. An empty path is a
    // valid value for the parser, not a missing field.
    EXPECT_EQ(stat->as<SFTPMessage::Stat>().path, "");
}

TEST(SFTPMessageCodec, DecodeLastTakesWholePacketsAndLeavesTheRest)
{
    // Two INIT packets of nine bytes each, then seven bytes of a third whose length asks for five
    // bytes while three are present. That tail is no error; it stays readable.
    ByteBuffer in = hexBuffer("00000005 01 00000003 00000005 01 00000003 00000005 01 0000");
    const auto messages = parser.decodeLast(in);
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(in.readableBytes(), 7u);
}

TEST(SFTPMessageCodec, LenientPlacesOfTheFormat)
{
    // Each packet is complete by its length but departs from the plain form. In OPEN the length
    // 0x17 is 23, of which 19 bytes are fields and 4 are ignored. The file name is written as two
    // literals because "\xffa" would be read as a single hex escape.
    struct {
        const char* what;
        const char* hex;
        SFTPMessage expected;
    } const cases[] = {
        {"INIT drops extension pairs", "0000000f 01 00000003 0000000161 0000000162",
         SFTPMessage::Initialize{korvane::SFTPProtocolVersion(3)}},
        {"INIT of another version", "00000005 01 00000006",
         SFTPMessage::Initialize{korvane::SFTPProtocolVersion(6)}},
        {"VERSION without extensions", "00000005 02 00000003",
         SFTPMessage::Version{korvane::SFTPProtocolVersion::v3, {}}},
        {"OPEN with bytes after the attributes",
         "00000017 03 00000001 000000022f61 00000001 00000000 deadbeef",
         SFTPMessage::OpenFile{1, "/a", korvane::SFTPOpenFileFlags::read, {}}},
        {"NAME with no entries", "00000009 68 00000007 00000000", SFTPMessage::Name{7, {}}},
        // A path names a file by its bytes alone: a repaired one would name another file.
        {"invalid UTF-8 in a file name", "0000000b 0d 00000007 00000002ff61",
         SFTPMessage::Remove{7, "\xff"
                                "a"}},
        {"status code without a name", "00000011 65 00000001 0000002a 00000000 00000000",
         SFTPMessage::Status(1, korvane::SFTPStatusCode(42), "", "")},
        // Version 3 as OpenSSH's sftp sends it: no flags word after the new path.
        {"RENAME without flags", "00000011 12 00000007 000000022f61 000000022f62",
         SFTPMessage::Rename{7, "/a", "/b", 0}},
    };
    for (const auto& c : cases) {
        auto in = hexBuffer(c.hex);
        const auto m = parser.decode(in);
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(*m, c.expected) << c.what;
        // Ignored bytes must be consumed with their packet; left behind, they would be read as the
        // length of the next one.
        EXPECT_EQ(in.readableBytes(), 0u) << c.what;
    }
}

// Every path a request carries reaches the server as the client's bytes: Latin-1 names that differ
// in one byte stay two names, and a name that is not text still names its file.
TEST(SFTPMessageCodec, EveryPathOfARequestKeepsItsBytes)
{
    // Neither name is valid UTF-8. A decoder that put a replacement character in place of the odd
    // byte would turn both into the same name.
    const std::string a = "caf\xe9.txt", b = "caf\xe8.txt";
    using M = SFTPMessage;
    // Symlink and Rename carry two paths, a and b, so losing the difference or swapping them
    // breaks the comparison.
    const std::vector<SFTPMessage> requests{
        M::OpenFile{1, a, korvane::SFTPOpenFileFlags::read, {}},
        M::MkDir{2, a, {}},
        M::RmDir{3, a},
        M::OpenDir{4, a},
        M::Stat{5, a},
        M::LStat{6, a},
        M::Remove{7, a},
        M::SetStat{8, a, {}},
        M::Symlink{9, a, b},
        M::Readlink{10, a},
        M::RealPath{11, a},
        M::Rename{12, a, b, 0},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.debugDescription());
        ByteBuffer in;
        serializer.encode(request, in);
        const auto decoded = parser.decode(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, request);
    }
}

TEST(SFTPMessageCodec, MalformedPacketsAreRefusedAndConsumed)
{
    using Kind = SFTPError::Kind;
    // The lengths here match the bytes present, so the parser has a complete packet and cannot
    // wait; the fault lies inside. For example, OPEN announces a size attribute of eight bytes and
    // has two left. An unknown type byte gives an error without a type, while a bad payload names
    // the message it was found in.
    struct {
        const char* what;
        const char* hex;
        Kind kind;
        std::optional<SFTPMessageType> type;
    } const cases[] = {
        {"type byte 0", "00000001 00", Kind::unknownMessage, std::nullopt},
        {"type byte 21", "00000005 15 00000007", Kind::unknownMessage, std::nullopt},
        {"type byte 106", "00000001 6a", Kind::unknownMessage, std::nullopt},
        {"EXTENDED with its name cut short", "00000009 c8 00000007 00000005", Kind::invalidPayload,
         SFTPMessageType::extended},
        {"EXTENDED_REPLY without its request id", "00000003 c9 0000", Kind::invalidPayload,
         SFTPMessageType::extendedReply},
        {"VERSION with two stray bytes", "00000007 02 00000003 0000", Kind::invalidPayload,
         SFTPMessageType::version},
        {"VERSION with a cut name", "0000000a 02 00000003 0000000361", Kind::invalidPayload,
         SFTPMessageType::version},
        {"VERSION name without data", "0000000a 02 00000003 0000000161", Kind::invalidPayload,
         SFTPMessageType::version},
        {"INIT without a version", "00000003 01 0000", Kind::invalidPayload, SFTPMessageType::initialize},
        {"STATUS without language tag", "0000000d 65 00000001 00000000 00000000", Kind::invalidPayload,
         SFTPMessageType::status},
        {"NAME count above its entries", "00000017 68 00000007 00000002 0000000161 0000000162 00000000",
         Kind::invalidPayload, SFTPMessageType::name},
        {"NAME claiming 4 billion entries", "00000009 68 00000007 ffffffff", Kind::invalidPayload,
         SFTPMessageType::name},
        {"OPEN with attributes cut short", "00000015 03 00000001 000000022f61 00000001 00000001 0000",
         Kind::invalidPayload, SFTPMessageType::openFile},
        {"READ without its length", "00000013 05 00000007 000000026831 0000000000000000",
         Kind::invalidPayload, SFTPMessageType::read},
        {"handle longer than the packet", "0000000b 04 00000007 000000ff6831", Kind::invalidPayload,
         SFTPMessageType::closeFile},
        {"ATTRS with a huge extended count", "0000000d 69 00000007 80000000 7fffffff", Kind::invalidPayload,
         SFTPMessageType::attributes},
    };
    for (const auto& c : cases) {
        const auto packet = fromHex(c.hex);
        ByteBuffer in(packet);
        // It also supplies bytes that a parser reading past its packet could take. The handle
        // claiming 255 bytes must fail at the end of its own packet.
        in.writeBytes(fromHex("00000005 01 00000003")); // a good packet behind the bad one
        try {
            parser.decode(in);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const SFTPError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
            EXPECT_EQ(e.type(), c.type) << c.what;
        }
        // Wherever the parsing failed, the reader index lands exactly on the packet's end. Without
        // that the following packet could not be found.
        EXPECT_EQ(in.readerIndex(), packet.size()) << c.what;
        const auto next = parser.decode(in);
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->messageType(), SFTPMessageType::initialize) << c.what;
    }
}

// A hostile or broken peer cannot make us hold its stream: a zero length has no room for a type byte
// and is refused, and so is a length above the cap, before its bytes arrive.
TEST(SFTPMessageCodec, PacketLengthZeroOrAboveTheCapIsRefusedAtOnce)
{
    const uint32_t cap = korvane::SFTPMessageParser::maximumPacketLength;
    EXPECT_GE(cap, 256u * 1024 + 13);
    struct {
        // Only the four length bytes are in the buffer. The cap itself and 1 are allowed and wait
        // for their bytes, while 0 and cap + 1 lie just outside the range and must throw without
        // any further data.
        uint32_t length;
        bool refused;
    } const cases[] = {{0, true}, {cap + 1, true}, {0xffffffff, true}, {cap, false}, {1, false}};
    for (const auto& c : cases) {
        ByteBuffer in;
        in.writeInteger(c.length);
        if (c.refused) {
            try {
                parser.decode(in);
                ADD_FAILURE() << c.length << ": waited for more data";
            } catch (const SFTPError& e) {
                EXPECT_EQ(e.kind(), SFTPError::Kind::invalidPacketLength);
                // The error carries the length as received, so 0xffffffff has to come back
                // unchanged.
                EXPECT_EQ(e.packetLength(), c.length);
            }
        } else {
            EXPECT_FALSE(parser.decode(in)) << c.length;
        }
    }
    // A data reply of exactly the cap is accepted.
    ByteBuffer big;
    big.writeInteger<uint32_t>(cap);
    big.writeInteger<uint8_t>(103);
    big.writeInteger<uint32_t>(9);
    // Type, request id and data length take 1 + 4 + 4 = 9 bytes of the packet, so cap - 9 bytes of
    // data fill it exactly.
    big.writeInteger<uint32_t>(cap - 9);
    big.writeBytes(std::vector<uint8_t>(cap - 9, 0xab));
    const auto m = parser.decode(big);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->as<SFTPMessage::FileData>().data.readableBytes(), cap - 9);
}

// A packet of tiny records decodes to many times its size; what a NAME or an attribute block may
// decode to is bounded, while replies of honest names, even ones that fill a packet, decode whole.
TEST(SFTPMessageCodec, RepliesThatWouldDecodeToFarMoreThanTheirSizeAreRefused)
{
    using korvane::SFTPFileAttributes;
    using korvane::SFTPPathComponent;
    // Builds a NAME or ATTRS packet whose records are all zero bytes, which read as empty strings
    // and empty attributes. A flags value of 0 leaves the flags word out, as NAME has none in
    // front of its count; ATTRS needs 0x80000000 there to announce extended pairs.
    auto framed = [](std::uint8_t type, std::uint32_t count, std::uint32_t flags, std::size_t zeroBytes) {
        ByteBuffer body;
        body.writeInteger<std::uint8_t>(type);
        body.writeInteger<std::uint32_t>(7); // request id
        if (flags)
            body.writeInteger<std::uint32_t>(flags);
        body.writeInteger<std::uint32_t>(count);
        body.writeBytes(std::vector<std::uint8_t>(zeroBytes, 0));
        ByteBuffer packet;
        packet.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(body.readableBytes()));
        packet.writeBytes(body.readableBytesVector());
        return packet;
    };
    // The index in front of each filename keeps the entries distinct, so a reply with entries lost
    // or out of order does not compare equal.
    auto names = [](std::size_t entries, std::size_t nameLength, std::size_t longnameLength) {
        SFTPMessage::Name reply{7, {}};
        for (std::size_t i = 0; i < entries; ++i)
            reply.components.emplace_back(std::to_string(i) + std::string(nameLength, 'n'),
                                          std::string(longnameLength, 'l'),
                                          SFTPFileAttributes(3, std::nullopt));
        return reply;
    };
    // Either refusal or decoded is set, never both; the loop below picks its branch by refusal and
    // reads decoded only without it.
    struct Case {
        const char* what;
        ByteBuffer packet;
        std::optional<SFTPError::Kind> refusal;
        std::optional<SFTPMessage> decoded; // when accepted
    };
    // In the refused packets the count agrees with the bytes sent, 300,000 entries of 12 bytes for
    // instance, so the refusal comes from the bound and not from missing data. The two bounds
    // report different kinds: NAME gives responseTooLarge, an attribute block invalidPayload.
    std::vector<Case> cases;
    // Empty entries are twelve bytes each on the wire: 3.6 MB of them would decode to 45 MB.
    cases.push_back({"300,000 empty entries", framed(104, 300'000, 0, 300'000 * 12),
                     SFTPError::Kind::responseTooLarge, std::nullopt});
    // Empty extended pairs are eight bytes each: 1.6 MB of them would decode to 12 MB.
    cases.push_back({"200,000 empty extended pairs", framed(105, 200'000, 0x80000000, 200'000 * 8),
                     SFTPError::Kind::invalidPayload, std::nullopt});
    // The second reply holds 128 entries of about 30,000 characters, some 3.8 MB. It is as large
    // as the refused ones but has few records, and must pass.
    for (const auto& [what, reply] :
         {std::pair{"a READDIR reply of 128 honest names", names(128, 255, 60)},
          std::pair{"names and long names that fill a packet", names(128, 2000, 28000)},
          std::pair{"4,000 short names", names(4000, 12, 60)}}) {
        ByteBuffer packet;
        serializer.encode(SFTPMessage(reply), packet);
        cases.push_back({what, std::move(packet), std::nullopt, SFTPMessage(reply)});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the packet length within the cap; above it, decode would throw for the length and
        // the bound under test would not be reached.
        ASSERT_LE(c.packet.readableBytes(), 4u + korvane::SFTPMessageParser::maximumPacketLength);
        // Read before decoding, which moves the reader index and so changes readableBytes().
        const std::size_t size = c.packet.readableBytes();
        if (c.refusal) {
            try {
                parser.decode(c.packet);
                ADD_FAILURE() << "decoded";
            } catch (const SFTPError& e) {
                EXPECT_EQ(e.kind(), *c.refusal);
            }
            EXPECT_EQ(c.packet.readerIndex(), size) << "the refused packet is consumed";
        } else {
            const auto decoded = parser.decode(c.packet);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(*decoded == *c.decoded);
        }
    }
}

TEST(SFTPMessageCodec, ReadlinkAndSymlinkKeepTheirOwnNumbers)
{
    // The length fills the first eight hex digits, so digits 8 and 9 are the type byte: 0x13 is 19
    // for READLINK and 0x14 is 20 for SYMLINK.
    EXPECT_EQ(encodeHex(SFTPMessage::Readlink{1, "x"}).substr(8, 2), "13");
    EXPECT_EQ(encodeHex(SFTPMessage::Symlink{1, "x", "y"}).substr(8, 2), "14");
    EXPECT_EQ(SFTPMessage::Readlink::id, SFTPMessageType::readlink);
    EXPECT_EQ(static_cast<int>(SFTPMessage::Readlink::id), 19);
}

TEST(SFTPMessageCodec, RequestsAndResponsesWrapTheirMessages)
{
    const korvane::SFTPRequest request = SFTPMessage::OpenDir{12, "/srv"};
    EXPECT_EQ(request.requestId(), 12u);
    EXPECT_EQ(request.makeMessage(), SFTPMessage(SFTPMessage::OpenDir{12, "/srv"}));
    EXPECT_EQ(request.debugDescription(), "{12}('/srv')");
    korvane::SFTPRequest given =
        SFTPMessage::WriteFile{13, ByteBuffer::fromString("h"), 4, ByteBuffer::fromString("x")};
    // Moving from the request may empty it, so the expected message is built afresh instead of
    // being read from given.
    EXPECT_EQ(
        std::move(given).makeMessage(),
        SFTPMessage(SFTPMessage::WriteFile{13, ByteBuffer::fromString("h"), 4, ByteBuffer::fromString("x")}));

    // The rows marked true all carry request id 5, because the loop checks that number; a new
    // response row needs it too. SETSTAT, FSETSTAT and MKDIR count as responses here although they
    // are also requests.
    struct {
        SFTPMessage message;
        bool isResponse;
    } const cases[] = {
        {SFTPMessage::ReadFile{1, {}, 0, 1}, false},
        {SFTPMessage::Initialize{}, false},
        {SFTPMessage::Rename{1, "a", "b", 0}, false},
        {SFTPMessage::SetStat{5, "/a", {}}, true},
        {SFTPMessage::FileSetStat{5, {}, {}}, true},
        {SFTPMessage::MkDir{5, "/a", {}}, true},
        {SFTPMessage::Status(5, korvane::SFTPStatusCode::eof, "", ""), true},
        {SFTPMessage::Name{5, {}}, true},
        {SFTPMessage::FileData{5, {}}, true},
        {SFTPMessage::Handle{5, {}}, true},
        {SFTPMessage::Attributes{5, {}}, true},
    };
    for (const auto& c : cases) {
        const auto response = korvane::SFTPResponse::fromMessage(c.message);
        EXPECT_EQ(response.has_value(), c.isResponse) << c.message.debugDescription();
        if (response) {
            EXPECT_EQ(response->requestId(), 5u);
            // Wraps whichever alternative the payload holds back into a message, which shows that
            // the conversion lost no field.
            EXPECT_EQ(std::visit([](const auto& r) { return SFTPMessage(r); }, response->payload), c.message);
        }
    }
    const auto setstat = korvane::SFTPResponse::fromMessage(SFTPMessage::SetStat{5, "/a", {}});
    EXPECT_TRUE(std::holds_alternative<SFTPMessage::SetStat>(setstat->payload));
}

TEST(SFTPMessageCodec, NameJoinsItsFilenames)
{
    // The parts are joined with one slash: "/home" and "user" give "/home/user". With no
    // components the result is an empty string, not "/".
    const SFTPMessage::Name name{1, {{"/home", "", {}}, {"user", "", {}}}};
    EXPECT_EQ(name.path(), "/home/user");
    EXPECT_EQ(name.count(), 2u);
    EXPECT_EQ(SFTPMessage::Name{}.path(), "");
}

TEST(SFTPMessageCodec, StatusIsAnErrorWithItsDebugText)
{
    try {
        // Status is thrown as it is and caught as std::exception, so it has to keep that base
        // class. The text shows the id, the code, then the language tag, a # and the quoted
        // message.
        throw SFTPMessage::Status(3, korvane::SFTPStatusCode::permissionDenied, "Permission denied", "en");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "{3}(code: SSH_FX_PERMISSION_DENIED, en#'Permission denied')");
    }
    // The wrapping error puts the whole status text in its own; an empty tag and message still
    // leave the #'' in place.
    const auto error = SFTPError::errorStatus(SFTPMessage::Status(3, korvane::SFTPStatusCode::eof, "", ""));
    EXPECT_STREQ(error.what(), "errorStatus({3}(code: SSH_FX_EOF, #''))");
    EXPECT_STREQ(SFTPError::invalidPayload(SFTPMessageType::name).what(),
                 "invalidPayload(type: SSH_FXP_NAME)");
    EXPECT_STREQ(SFTPError::unknownMessage().what(), "unknownMessage");
}

} // namespace
