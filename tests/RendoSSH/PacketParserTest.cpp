/*
 * Drives the packet parser and serializer against each other and against hand-built packets, to
 * pin down framing, sequence numbers and error kinds. Bytes enter through append and messages
 * leave through nextPacket, which gives nothing while bytes are still short and throws a
 * RendoSSHError on bad input. The identification line must pass first: before it the serializer
 * refuses messages, and both sides refuse a protection scheme. It takes no sequence number, so the
 * first packet is number 0 and the count runs on when protection is switched. ToyProtection
 * supplies encrypted packets, injected faults and a record of its calls.
 */
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"

#include "Support/WireTestSupport.h"
#include "ToyProtection.h"

#include <gtest/gtest.h>

using namespace rendossh;
using rendossh::test::bufferFromHex;
using rendossh::test::ToyProtection;
using M = SSHMessage;
using Kind = RendoSSHError::ErrorType;

namespace {

// Lies between the sizes 32767 and 16777217 that the parser's constructor is shown to refuse
// further down.
constexpr std::size_t maximumPacketSize = 131072;

// A cleartext packet around a payload, with the given padding length and padding bytes 0xAB.
std::vector<std::uint8_t> packet(const std::vector<std::uint8_t>& payload, std::uint8_t padding)
{
    ByteBuffer b;
    // The length counts the padding-length byte, the payload and the padding, but not its own four
    // bytes. A one-byte payload with padding 4 gives 1 + 1 + 4 = 6, so 10 bytes on the wire.
    // Nothing here rounds up to a whole block, and the tests rely on the parser accepting that in
    // cleartext.
    b.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(1 + payload.size() + padding));
    b.writeInteger<std::uint8_t>(padding);
    b.writeBytes(payload);
    b.writeBytes(std::vector<std::uint8_t>(padding, 0xAB));
    return b.readableBytesVector();
}

// Gives the bare encoding of a message with no length or padding, so that a test can alter single
// bytes before framing it with packet().
std::vector<std::uint8_t> payloadOf(const SSHMessage& m)
{
    ByteBuffer b;
    writeSSHMessage(b, m);
    return b.readableBytesVector();
}

// Returns a parser that has consumed its identification line: its buffer is empty, its sequence
// number is still 0, and the next bytes appended are read as a cleartext packet.
SSHPacketParser afterVersion()
{
    SSHPacketParser p(maximumPacketSize);
    p.append(ByteBuffer::fromString("SSH-2.0-peer\r\n"));
    EXPECT_TRUE(p.nextPacket());
    return p;
}

// Calls nextPacket once and returns the kind of error it threw. If nothing is thrown the test is
// marked failed, and the value returned then is one that no expectation here asks for, so the
// comparison fails too.
RendoSSHError::ErrorType errorOf(SSHPacketParser& p)
{
    try {
        p.nextPacket();
    } catch (const RendoSSHError& e) {
        return e.type();
    }
    ADD_FAILURE() << "no error";
    return Kind::tcpShutdown;
}

// The messages a serializer writes for this list, identification line first.
ByteBuffer stream(const std::vector<SSHMessage>& messages, SSHPacketSerializer& s)
{
    // The serializer is the caller's and must be fresh. Afterwards its sequence number equals the
    // number of messages in the list, since the identification is not counted.
    ByteBuffer out;
    s.serialize(M::Version{"SSH-2.0-RendoSSH_1.0"}, out);
    for (const auto& m : messages)
        s.serialize(m, out);
    return out;
}

// Tests compare what they read with this list by index. Its length also matters: the protected
// test spells out the sequence numbers 2 to 7 for these six messages, so adding one means
// extending that list.
const std::vector<SSHMessage> sampleMessages = {
    M::ServiceRequestMessage{"ssh-userauth"},
    M::NewKeysMessage{},
    M::ChannelDataMessage{3, ByteBuffer(std::vector<std::uint8_t>(300, 0x41))},
    M::UserAuthFailureMessage{{"publickey", "password"}, false},
    M::ChannelRequestMessage{0, M::ChannelRequestMessage::Exec{"uname -a"}, true},
    M::DisconnectMessage{11, "bye", ""},
};

} // namespace

TEST(PacketParser, IdentificationLines)
{
    // The chunks are appended in turn and only the last may complete the identification. The text
    // includes the lines before it, and the remainder is what must stay in the buffer.
    struct Case {
        std::vector<std::string> chunks;
        std::string text;
        std::string remainder;
    };
    // Line ends inside the text are kept as they came, while the one ending the identification is
    // dropped. A CR whose LF is still to come completes nothing, an invalid UTF-8 byte turns into
    // the replacement character EF BF BD, and SSH- counts only at the start of a line.
    const std::vector<Case> cases = {
        {{"SSH-2.0-OpenSSH_9.2\r\n"}, "SSH-2.0-OpenSSH_9.2", ""},
        {{"SSH-2.0-dropbear\n"}, "SSH-2.0-dropbear", ""},
        {{"SS", "H-2.0-x", "y\r", "\n"}, "SSH-2.0-xy", ""},
        {{"Welcome\r\nsecond line\nSSH-2.0-z\r\nrest"}, "Welcome\r\nsecond line\nSSH-2.0-z", "rest"},
        {{"SSH-\xff-bad\n"}, "SSH-\xEF\xBF\xBD-bad", ""},
        {{"xSSH-1\nSSH-2.0-a\n"}, "xSSH-1\nSSH-2.0-a", ""},
    };
    for (const auto& c : cases) {
        SSHPacketParser p(maximumPacketSize);
        std::optional<SSHMessage> version;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            p.append(ByteBuffer::fromString(c.chunks[i]));
            version = p.nextPacket();
            if (i + 1 < c.chunks.size()) {
                EXPECT_FALSE(version) << c.text;
            }
        }
        ASSERT_TRUE(version) << c.text;
        EXPECT_EQ(version->as<M::Version>()->text, c.text);
        EXPECT_EQ(p.buffer().readableString(), c.remainder);
        // The parser has already moved on to packets, even where unread bytes such as "rest"
        // follow the line.
        EXPECT_EQ(p.state(), SSHPacketParser::State::cleartextWaitingForLength);
        EXPECT_EQ(p.sequenceNumber(), 0u);
    }
}

// What may come before and with the identification, as OpenSSH's ssh reads it (checked against
// ssh itself: 1023 lines before it pass, 1024 do not; a line of 8192 bytes passes, 8193 do not).
TEST(PacketParser, LinesBeforeTheIdentificationAsOpenSSHReadsThem)
{
    // The length leaves out the line end, so line(8192) is 8194 bytes on the wire, yet still
    // within the limit of 8192.
    auto line = [](std::size_t length) { return std::string(length, 'x') + "\r\n"; };
    auto lines = [&](std::size_t count, std::size_t length) {
        std::string all;
        for (std::size_t i = 0; i < count; ++i)
            all += line(length);
        return all;
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<Kind> error;
    };
    // The prefix SSH-2.0- is 8 bytes, so 8184 more make exactly 8192 and 8185 make 8193. The NUL
    // case needs an explicit size because a C string would end at the NUL; its 14 bytes are 5 for
    // the first line and 9 for SSH-2.0-x without a line end, which is enough since the first line
    // is already refused.
    const Case cases[] = {
        {"60 lines of 80 bytes", lines(60, 80) + "SSH-2.0-x\r\n", std::nullopt},
        {"1023 lines", lines(1023, 10) + "SSH-2.0-x\r\n", std::nullopt},
        {"1024 lines", lines(1024, 10) + "SSH-2.0-x\r\n", Kind::excessiveVersionLength},
        {"a line of 8192 bytes", line(8192) + "SSH-2.0-x\r\n", std::nullopt},
        {"a line of 8193 bytes", line(8193) + "SSH-2.0-x\r\n", Kind::excessiveVersionLength},
        {"an identification of 8192 bytes", "SSH-2.0-" + std::string(8184, 'y') + "\r\n", std::nullopt},
        {"an identification of 8193 bytes", "SSH-2.0-" + std::string(8185, 'y') + "\r\n",
         Kind::excessiveVersionLength},
        {"a NUL in a line", std::string("a\0b\r\nSSH-2.0-x\r\n", 14), Kind::protocolViolation},
        {"a CR inside a line", "a\rb\nSSH-2.0-x\r\n", Kind::protocolViolation},
        {"SSH- alone is a line before", "SSH-\r\nSSH-2.0-x\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and in chunks of 7 bytes: the outcome is the same.
        for (std::size_t chunk : {c.text.size(), std::size_t(7)}) {
            SSHPacketParser p(maximumPacketSize);
            std::optional<SSHMessage> version;
            std::optional<Kind> error;
            // Feeding stops at the first version or error, so text after that point may never be
            // appended.
            for (std::size_t at = 0; at < c.text.size() && !version && !error; at += chunk) {
                p.append(ByteBuffer::fromString(c.text.substr(at, chunk)));
                try {
                    version = p.nextPacket();
                } catch (const RendoSSHError& e) {
                    error = e.type();
                }
                // Never more than one line and what is kept of the lines before is held.
                EXPECT_LE(p.buffer().readableBytes(), SSHPacketParser::longestIdentificationLine + 2 + chunk);
            }
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(version.has_value(), !c.error);
            if (version) {
                const auto& text = version->as<M::Version>()->text;
                // With no line before the identification, rfind gives npos, and adding 1 wraps it
                // to 0, so the whole text is checked.
                EXPECT_EQ(text.substr(text.rfind('\n') + 1).substr(0, 8), "SSH-2.0-");
                // What is kept of the earlier lines is capped although more is accepted: 1023
                // lines of 12 bytes are 12276 bytes received, of which at most 4096 may be held.
                EXPECT_LE(p.linesBeforeIdentification().size(), 4096u);
            }
        }
    }

    // The lines before are kept as received, while the identification has not come.
    SSHPacketParser p(maximumPacketSize);
    p.append(ByteBuffer::fromString("Welcome\r\nto the box\npartial"));
    EXPECT_FALSE(p.nextPacket());
    EXPECT_EQ(p.linesBeforeIdentification(), "Welcome\r\nto the box\n");
    EXPECT_EQ(p.buffer().readableString(), "partial");
}

// A whole packet of a message number the engine does not know is handed on with its sequence
// number, in cleartext and protected alike, and the packets after it are read as usual.
TEST(PacketParser, AnUnknownMessageNumberIsHandedOnWithItsSequenceNumber)
{
    // Builds a cleartext packet by hand, because the serializer is only given messages it knows.
    // The length is 1 + 3 + 8 = 12, which makes 16 bytes with the length field.
    auto unknown = [](std::uint8_t number) {
        const std::vector<std::uint8_t> payload{number, 9, 9};
        ByteBuffer b;
        b.writeInteger<std::uint32_t>(1 + 3 + 8);
        b.writeInteger<std::uint8_t>(8);
        b.writeBytes(payload);
        b.writeBytes(std::vector<std::uint8_t>(8, 0));
        return b;
    };
    SSHPacketSerializer s;
    ByteBuffer wire = stream({M::ServiceRequestMessage{"a"}}, s);
    wire.writeBuffer(unknown(192));
    ByteBuffer skipped;
    // The packet written here is thrown away. It moves the serializer's count past number 1, the
    // one taken by the hand-made packet, so that its next message is number 2 as it is for the
    // parser.
    s.serialize(M::IgnoreMessage{}, skipped);
    s.serialize(M::ServiceRequestMessage{"b"}, wire);
    SSHPacketParser p(maximumPacketSize);
    p.append(wire);
    EXPECT_TRUE(p.nextPacket()->is<M::Version>());
    EXPECT_EQ(*p.nextPacket(), M(M::ServiceRequestMessage{"a"}));
    // Number 0 went to the service request before it, so this packet carries 1. The count must
    // move on for unknown messages too, or the two sides would drift apart.
    EXPECT_EQ(*p.nextPacket(), M(M::UnrecognizedMessage{192, 1}));
    EXPECT_EQ(*p.nextPacket(), M(M::ServiceRequestMessage{"b"}));
    EXPECT_EQ(p.sequenceNumber(), 3u);

    // Under a protection scheme: the toy scheme frames a payload the same way whatever it holds.
    auto protection = std::make_shared<ToyProtection>();
    p.switchProtection(protection);
    ByteBuffer protectedWire;
    // The numbers 3 and 4 are passed by hand and must carry on from the parser's count, which
    // stands at 3 after the cleartext packets.
    protection->encryptRawPayload({200}, protectedWire, 3);
    protection->encryptPacket(RendoSSHEncryptablePayload{M(M::ServiceRequestMessage{"c"})}, protectedWire, 4);
    p.append(protectedWire);
    EXPECT_EQ(*p.nextPacket(), M(M::UnrecognizedMessage{200, 3}));
    EXPECT_EQ(*p.nextPacket(), M(M::ServiceRequestMessage{"c"}));
    EXPECT_EQ(p.sequenceNumber(), 5u);
}

TEST(PacketParser, StreamSplitAtEveryOffsetGivesTheSameMessages)
{
    SSHPacketSerializer s;
    const ByteBuffer all = stream(sampleMessages, s);
    const auto bytes = all.readableBytesVector();
    // Both ends are included, so one of the two appends is empty at split 0 and at the full size.
    // An empty append must neither yield a message nor disturb the state.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        SSHPacketParser p(maximumPacketSize);
        std::vector<SSHMessage> got;
        // Reads until nextPacket gives nothing, since one append can complete several packets.
        auto drain = [&] {
            while (auto m = p.nextPacket())
                got.push_back(std::move(*m));
        };
        p.append(std::span<const std::uint8_t>(bytes).first(split));
        drain();
        p.append(std::span<const std::uint8_t>(bytes).subspan(split));
        drain();
        // The extra one is the identification. This has to be an ASSERT because the loop below
        // indexes got by the expected count.
        ASSERT_EQ(got.size(), sampleMessages.size() + 1) << split;
        EXPECT_TRUE(got[0].is<M::Version>());
        for (std::size_t i = 0; i < sampleMessages.size(); ++i)
            EXPECT_TRUE(got[i + 1] == sampleMessages[i]) << split << ": " << got[i + 1].description();
        EXPECT_EQ(p.sequenceNumber(), sampleMessages.size());
    }
    // Byte by byte as well.
    SSHPacketParser p(maximumPacketSize);
    std::size_t count = 0;
    for (auto b : bytes) {
        p.append(std::vector<std::uint8_t>{b});
        // The count is taken over the whole run, so a packet reported early, twice or not at all
        // changes the total.
        while (p.nextPacket())
            ++count;
    }
    EXPECT_EQ(count, sampleMessages.size() + 1);
}

TEST(PacketParser, PacketLimitsAndPadding)
{
    // The limit bounds the length field alone, the MAC not counted, as OpenSSH's does: a packet of
    // exactly that length is read, a longer one refused before its bytes arrive. 32780 is a length
    // a 16-byte block frames exactly with four bytes of padding.
    constexpr std::size_t limit = 32780;
    for (const bool protectedPacket : {false, true})
        for (const std::size_t length : {limit, limit + 16}) {
            SCOPED_TRACE(std::to_string(length) + (protectedPacket ? " protected" : " cleartext"));
            // The length is made of 1 padding-length byte, the payload and 4 padding bytes, so
            // 32780 needs a payload of 32775. With the length field that is 32784 bytes, or 2049
            // blocks of 16; the longer case gives 32800, or 2050 blocks.
            std::vector<std::uint8_t> payload(length - 1 - 4, 7);
            // Message number 2 is the ignore message. The 7s after it would claim a string far
            // longer than the payload, and the test expects the packet to be read as an ignore
            // message all the same.
            payload[0] = 2;
            SSHPacketParser p(limit);
            p.append(ByteBuffer::fromString("SSH-2.0-x\n"));
            ASSERT_TRUE(p.nextPacket());
            ByteBuffer wire;
            if (protectedPacket) {
                auto scheme = std::make_shared<ToyProtection>();
                p.switchProtection(scheme);
                scheme->encryptRawPayload(payload, wire, 0);
                // The MAC comes on top of the length, which is why a protected packet at the limit
                // takes more bytes than the limit plus 4.
                ASSERT_EQ(wire.readableBytes(), 4 + length + scheme->macBytes());
            } else {
                wire.writeBytes(packet(payload, 4));
                ASSERT_EQ(wire.readableBytes(), 4 + length);
            }
            if (length > limit) {
                // Only the first 16 bytes are handed over, enough to learn the length. An error
                // now proves that the parser refuses without waiting for the rest.
                p.append(*wire.getSlice(wire.readerIndex(), 16));
                EXPECT_EQ(errorOf(p), Kind::invalidEncryptedPacketLength);
                continue;
            }
            p.append(wire);
            auto read = p.nextPacket();
            ASSERT_TRUE(read);
            EXPECT_TRUE(read->is<M::IgnoreMessage>());
        }
    // At least four bytes of padding, as OpenSSH demands; beyond that, any length.
    for (std::uint8_t padding : {0, 1, 3}) {
        SSHPacketParser p = afterVersion();
        p.append(packet({21}, padding));
        EXPECT_EQ(errorOf(p), Kind::insufficientPadding) << int(padding);
    }
    // Padding 5 makes an 11-byte packet, so whole blocks are not demanded in cleartext. 255 is the
    // most that the one-byte field can hold.
    for (std::uint8_t padding : {4, 5, 255}) {
        SSHPacketParser p = afterVersion();
        p.append(packet({21}, padding));
        auto m = p.nextPacket();
        ASSERT_TRUE(m) << int(padding);
        EXPECT_TRUE(m->is<M::NewKeysMessage>());
    }
}

TEST(PacketParser, MalformedPacketsGiveTheirErrorsAndLeaveTheParserAsItWas)
{
    // Rows match the kinds below by index, so the two lists must be changed together. In the
    // truncated message, a string claims 9 bytes and only one follows.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rejected = {
        {"length 0", {0, 0, 0, 0}},
        {"padding larger than packet", packet({21}, 2) /* patched below */},
        {"payload ends inside a message", packet({5, 0, 0, 0, 9, 'a'}, 4)},
        {"bytes after the message", packet({21, 0}, 4)},
        {"empty payload", packet({}, 4)},
        {"padding of three bytes", packet({21, 0, 0, 0, 0}, 3)},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // A padding under four bytes is refused as OpenSSH refuses it ("Corrupted padlen").
    const std::vector<Kind> kinds = {Kind::insufficientPadding,         Kind::excessPadding,
                                     Kind::invalidPacketFormat,         Kind::invalidPacketFormat,
                                     Kind::invalidPacketFormat,         Kind::insufficientPadding,
                                     Kind::invalidEncryptedPacketLength};
    for (std::size_t i = 0; i < rejected.size(); ++i) {
        SCOPED_TRACE(rejected[i].first);
        auto bytes = rejected[i].second;
        // The packet is 8 bytes with length 4, so the padding becomes 4 while just 3 bytes follow
        // it. The original 2 would be refused as too little; 4 meets the minimum, so the check for
        // too much padding is the one reached.
        if (i == 1)
            bytes[4] = static_cast<std::uint8_t>(bytes.size() - 4); // padding = L, one more than follows it
        SSHPacketParser p = afterVersion();
        p.append(bytes);
        // Taken after the append, so that a parser which moves past the length and then throws is
        // noticed.
        const auto before = p.buffer().readerIndex();
        EXPECT_EQ(errorOf(p), kinds[i]);
        EXPECT_EQ(p.buffer().readerIndex(), before);
        EXPECT_EQ(p.sequenceNumber(), 0u);
        // A refused packet must not send the parser back to expecting an identification line.
        EXPECT_NE(p.state(), SSHPacketParser::State::initialized);
    }
    // A KEXINIT whose reserved field is set is read, as OpenSSH reads it; the exchange hash takes
    // the bytes as they came.
    {
        auto payload = payloadOf(M::KeyExchangeMessage{ByteBuffer(std::vector<std::uint8_t>(16)),
                                                       {"a"},
                                                       {"b"},
                                                       {"c"},
                                                       {"c"},
                                                       {"m"},
                                                       {"m"},
                                                       {"none"},
                                                       {"none"},
                                                       {},
                                                       {},
                                                       false,
                                                       std::nullopt});
        // The reserved field is the last four bytes of a KEXINIT in network order, so setting the
        // final byte makes its value 1.
        payload.back() = 1;
        SSHPacketParser reserved = afterVersion();
        reserved.append(packet(payload, 4));
        const auto m = reserved.nextPacket();
        ASSERT_TRUE(m && m->is<M::KeyExchangeMessage>());
        // The comparison covers the message number and the altered last byte. Both sides hash this
        // payload, so a kept copy that differed in a byte would give another exchange hash.
        EXPECT_EQ(m->as<M::KeyExchangeMessage>()->receivedPayload->readableBytesVector(), payload);
    }
    // Extended data of a type other than standard error is well formed: its channel drops it.
    {
        SSHPacketParser other = afterVersion();
        // After number 95 come channel 1, type 2 and a string of one byte.
        other.append(packet({95, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'x'}, 4));
        const auto m = other.nextPacket();
        ASSERT_TRUE(m && m->is<M::ChannelExtendedDataMessage>());
        EXPECT_EQ(static_cast<std::uint32_t>(m->as<M::ChannelExtendedDataMessage>()->dataTypeCode), 2u);
        EXPECT_EQ(m->description(),
                  "channelExtendedData(recipientChannel: 1, dataTypeCode: 2, data: 1 bytes)");
    }
    // An unknown message number is no malformed packet: it is handed on, to be answered.
    SSHPacketParser p = afterVersion();
    p.append(packet({8}, 4));
    EXPECT_EQ(*p.nextPacket(), M(M::UnrecognizedMessage{8, 0}));
    EXPECT_EQ(p.sequenceNumber(), 1u);
}

TEST(PacketParser, ProtectedPacketsKeepCountingAcrossTheSwitch)
{
    SSHPacketSerializer s;
    SSHPacketParser p(maximumPacketSize);
    ByteBuffer wire;
    s.serialize(M::Version{"SSH-2.0-RendoSSH_1.0"}, wire);
    // The serializer adds the CR LF itself; the message text holds none.
    EXPECT_EQ(wire.readableString(), "SSH-2.0-RendoSSH_1.0\r\n");
    EXPECT_EQ(s.sequenceNumber(), 0u);
    s.serialize(M::NewKeysMessage{}, wire);
    s.serialize(M::IgnoreMessage{ByteBuffer()}, wire);
    p.append(wire);
    EXPECT_TRUE(p.nextPacket()->is<M::Version>());
    EXPECT_TRUE(p.nextPacket()->is<M::NewKeysMessage>());
    EXPECT_TRUE(p.nextPacket()->is<M::IgnoreMessage>());
    EXPECT_EQ(p.sequenceNumber(), 2u);

    // Each direction gets its own object, so the counters read from inbound show what the parser
    // did and nothing of the serializer's calls.
    auto outbound = std::make_shared<ToyProtection>();
    auto inbound = std::make_shared<ToyProtection>();
    // Both sides switch at the same point in the stream, after two packets. Switching one side
    // earlier would have it read or write protected bytes the other does not expect.
    s.switchProtection(outbound);
    p.switchProtection(inbound);
    ByteBuffer protectedWire;
    for (const auto& m : sampleMessages)
        s.serialize(m, protectedWire);
    EXPECT_EQ(s.sequenceNumber(), 2u + sampleMessages.size());

    // Fed in awkward pieces: the first block is decrypted once per packet, never twice.
    auto bytes = protectedWire.readableBytesVector();
    std::vector<SSHMessage> got;
    // Steps of 7 leave a first block incomplete over several calls to nextPacket. A parser that
    // forgot it had already decrypted the block would show up in the counter below as more than
    // six.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
        p.append(std::span<const std::uint8_t>(bytes).subspan(i, std::min<std::size_t>(7, bytes.size() - i)));
        while (auto m = p.nextPacket())
            got.push_back(*m);
    }
    ASSERT_EQ(got.size(), sampleMessages.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == sampleMessages[i]);
    EXPECT_EQ(inbound->firstBlocksDecrypted, static_cast<int>(sampleMessages.size()));
    // NEWKEYS and the ignore message took 0 and 1 in cleartext, so the first protected packet is
    // number 2.
    EXPECT_EQ(inbound->sequenceNumbersSeen, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7}));

    // A re-key replaces the scheme and the numbers run on.
    auto rekeyed = std::make_shared<ToyProtection>(0x33);
    // Both sides need the same argument, 0x33. The count stands at 8 here, the message below takes
    // that number, and both sides then reach 9.
    s.switchProtection(rekeyed);
    p.switchProtection(std::make_shared<ToyProtection>(0x33));
    ByteBuffer more;
    s.serialize(M::NewKeysMessage{}, more);
    p.append(more);
    EXPECT_TRUE(p.nextPacket()->is<M::NewKeysMessage>());
    EXPECT_EQ(p.sequenceNumber(), 9u);

    // A failing scheme leaves the serializer's count and buffer as they were.
    rekeyed->failNext = true;
    // The buffer starts with content to show that a failed write removes nothing that was there
    // and leaves no partial packet behind it.
    ByteBuffer untouched = ByteBuffer::fromString("keep");
    EXPECT_THROW(s.serialize(M::NewKeysMessage{}, untouched), RendoSSHError);
    EXPECT_EQ(untouched.readableString(), "keep");
    // The number was not used up, so the next message that succeeds would still be 9, which is
    // what the parser expects.
    EXPECT_EQ(s.sequenceNumber(), 9u);
}

TEST(PacketParser, ProtectedLengthChecksAndUnconsumedBytes)
{
    // A length that wraps when the MAC length is added to it in 32 bits is still refused.
    SSHPacketParser p = afterVersion();
    auto scheme = std::make_shared<ToyProtection>();
    p.switchProtection(scheme);
    std::vector<std::uint8_t> block(16, 0);
    // As a length this is 4294967295. Adding a MAC of, say, 16 bytes in 32 bits wraps to 15, which
    // would pass a limit check made on the sum.
    block[0] = block[1] = block[2] = block[3] = 0xFF;
    for (auto& b : block)
        b ^= 0x5A;
    p.append(block);
    EXPECT_EQ(errorOf(p), Kind::invalidEncryptedPacketLength);

    // A scheme that leaves packet bytes unread makes the packet malformed.
    SSHPacketSerializer s;
    ByteBuffer ignored;
    // Written to a buffer that is not sent, because afterVersion has already fed the parser an
    // identification. The serializer still has to write one before it accepts a scheme.
    s.serialize(M::Version{"SSH-2.0-x"}, ignored);
    s.switchProtection(std::make_shared<ToyProtection>());
    ByteBuffer wire;
    s.serialize(M::NewKeysMessage{}, wire);
    SSHPacketParser q = afterVersion();
    auto lazy = std::make_shared<ToyProtection>();
    lazy->leaveUnread = 1;
    q.switchProtection(lazy);
    q.append(wire);
    try {
        q.nextPacket();
        ADD_FAILURE();
    } catch (const RendoSSHError&) {
        // Either the MAC over the short read fails or the leftover byte is caught; both refuse it.
    }
    // The refused packet is not counted, whichever of the two checks caught it.
    EXPECT_EQ(q.sequenceNumber(), 0u);

    // 32768 is accepted elsewhere in the tests, so 32767 is just below the smallest allowed size.
    // The other value is one above 2 to the power 24.
    EXPECT_THROW(SSHPacketParser(32767), std::invalid_argument);
    EXPECT_THROW(SSHPacketParser(16777217), std::invalid_argument);
    SSHPacketParser fresh(maximumPacketSize);
    // A scheme before the identification is a mistake by the caller and not bad input, hence
    // logic_error in place of a RendoSSHError.
    EXPECT_THROW(fresh.switchProtection(scheme), std::logic_error);
}

TEST(PacketSerializer, PaddingMakesWholeBlocksOfEight)
{
    // Padding fills 5 header bytes plus the payload up to a multiple of 8, with at least 4 bytes.
    // A 7-byte payload gives 12 and takes 4 to reach 16. An 8-byte one gives 13, where 3 would do
    // but is too little, so it takes 11 to reach 24.
    const std::vector<std::pair<SSHMessage, std::size_t>> cases = {
        {M::NewKeysMessage{}, 10},                             // 1-byte payload
        {M::IgnoreMessage{ByteBuffer()}, 6},                   // 5 bytes
        {M::ChannelEOFMessage{1}, 6},                          // 5
        {M::ChannelWindowAdjustMessage{1, 2}, 10},             // 9
        {M::IgnoreMessage{ByteBuffer::fromString("ab")}, 4},   // 7
        {M::IgnoreMessage{ByteBuffer::fromString("abc")}, 11}, // 8
        {M::ServiceRequestMessage{"ssh-userauth"}, 10},        // 17
    };
    for (const auto& [message, padding] : cases) {
        SCOPED_TRACE(message.description());
        SSHPacketSerializer a, b;
        ByteBuffer x, y;
        a.serialize(M::Version{"SSH-2.0-a"}, x);
        b.serialize(M::Version{"SSH-2.0-a"}, y);
        // Drops the identification, so that offset 0 below is the packet's length field and offset
        // 4 its padding length.
        x.clear();
        y.clear();
        a.serialize(message, x);
        b.serialize(message, y);
        EXPECT_EQ(a.sequenceNumber(), 1u);
        EXPECT_EQ(x.readableBytes() % 8, 0u);
        EXPECT_EQ(x.getInteger<std::uint32_t>(0), x.readableBytes() - 4);
        EXPECT_EQ(x.getInteger<std::uint8_t>(4), padding);
        // Two serializers differ only in their random padding.
        const std::size_t body = x.readableBytes() - padding;
        // The part compared is the length, the padding length and the payload, which must come out
        // the same from both.
        EXPECT_EQ(x.getBytes(0, body), y.getBytes(0, body));
    }
    SSHPacketSerializer s;
    ByteBuffer out;
    // A fresh serializer has not written its identification, so both a message and a scheme are
    // refused.
    EXPECT_THROW(s.serialize(M::NewKeysMessage{}, out), std::logic_error);
    EXPECT_THROW(s.switchProtection(std::make_shared<ToyProtection>()), std::logic_error);
}
