// The AES-GCM and AES-256-CTR packet protection schemes: framing and padding, loop-back pairs,
// nonce and counter progress, and the error kinds of tampered or malformed packets.

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace rendossh;

namespace {

// Byte i is seed + 31 * i modulo 256, so filled(3, 1) is 1, 32, 63. Different seeds give different
// bytes at every index, which keeps keys, IVs and payloads apart.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 31);
    return v;
}

// Keys for one side; the peer's are the same with inbound and outbound swapped.
RendoSSHSessionKeys keys(std::size_t ivSize, std::size_t keySize, std::size_t macSize, bool swapped = false)
{
    // Seeds 1 to 6 keep all six values distinct, so a scheme that mixed up directions or fields
    // would fail to open its peer's packets.
    auto a = filled(keySize, 1), b = filled(keySize, 2), ma = filled(macSize, 3), mb = filled(macSize, 4);
    auto ia = filled(ivSize, 5), ib = filled(ivSize, 6);
    if (swapped) {
        std::swap(a, b);
        std::swap(ma, mb);
        std::swap(ia, ib);
    }
    // Inbound comes before outbound in each pair. Unswapped, the outbound IV is therefore
    // filled(ivSize, 6), which the nonce checks below rebuild.
    return RendoSSHSessionKeys{ia, ib, SymmetricKey(a), SymmetricKey(b), SymmetricKey(ma), SymmetricKey(mb)};
}

// The three ctr kinds share AES-256-CTR and differ only in their HMAC: SHA-256, SHA-512 or SHA-1.
enum class Kind { gcm128, gcm256, ctr256, ctr512, ctrSha1 };

struct Pair {
    std::shared_ptr<RendoSSHTransportProtection> sender, receiver;
};

// The sender gets the plain key set and the receiver the swapped one, so packets can travel only
// from sender to receiver. The arguments of keys() are the IV, encryption key and MAC key sizes.
Pair makePair(Kind k)
{
    switch (k) {
    case Kind::gcm128:
        return {std::make_shared<AES128GCMOpenSSHTransportProtection>(keys(12, 16, 16), std::nullopt),
                std::make_shared<AES128GCMOpenSSHTransportProtection>(keys(12, 16, 16, true), std::nullopt)};
    case Kind::gcm256:
        return {std::make_shared<AES256GCMOpenSSHTransportProtection>(keys(12, 32, 16), std::nullopt),
                std::make_shared<AES256GCMOpenSSHTransportProtection>(keys(12, 32, 16, true), std::nullopt)};
    case Kind::ctr256:
        return {std::make_shared<AESCTRTransportProtection>(keys(16, 32, 32), "hmac-sha2-256"),
                std::make_shared<AESCTRTransportProtection>(keys(16, 32, 32, true), "hmac-sha2-256")};
    case Kind::ctr512:
        return {std::make_shared<AESCTRTransportProtection>(keys(16, 32, 64), "hmac-sha2-512"),
                std::make_shared<AESCTRTransportProtection>(keys(16, 32, 64, true), "hmac-sha2-512")};
    case Kind::ctrSha1:
        return {std::make_shared<AESCTRTransportProtection>(keys(16, 32, 20), "hmac-sha1"),
                std::make_shared<AESCTRTransportProtection>(keys(16, 32, 20, true), "hmac-sha1")};
    }
    return {};
}

// Calls encryptPayload on the concrete scheme, so a test can send arbitrary payload bytes rather
// than a valid message. Only CTR takes the sequence number. A scheme of neither kind makes the
// reference cast throw std::bad_cast.
void seal(RendoSSHTransportProtection& p, std::span<const std::uint8_t> payload, ByteBuffer& out,
          std::uint32_t seq)
{
    auto writer = [&](ByteBuffer& b) { return b.writeBytes(payload); };
    if (auto* g = dynamic_cast<AESGCMTransportProtection*>(&p))
        g->encryptPayload(writer, out);
    else
        dynamic_cast<AESCTRTransportProtection&>(p).encryptPayload(writer, out, seq);
}

// What the packet parser does: learn the length from the first block, cut the packet, open it.
ByteBuffer openOne(RendoSSHTransportProtection& p, ByteBuffer& in, std::uint32_t seq)
{
    // Has to come first, because under CTR the length field is encrypted until this step.
    p.decryptFirstBlock(in);
    auto length = *in.getInteger<std::uint32_t>(in.readerIndex());
    // Four length bytes, the packet, then the tag or MAC. A 40-byte payload under GCM has length
    // 48, so the slice is 4 + 48 + 16 = 68 bytes.
    auto slice = *in.readSlice(4 + length + p.macBytes());
    auto payload = p.decryptAndVerifyRemainingPacket(slice, seq);
    EXPECT_EQ(slice.readableBytes(), 0u);
    return payload;
}

// Compares the error type only. An exception of another class is not caught here and fails the
// test by itself.
template <class F> void expectError(RendoSSHError::ErrorType type, F&& f)
{
    try {
        f();
        ADD_FAILURE() << "no error, expected " << type.description();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), type) << e.description();
    }
}

} // namespace

TEST(ProtectionSchemes, PaddingTableForBothFramings)
{
    // payload length -> packet length field; GCM pads (P + 1), CTR pads (P + 5) to 16.
    struct Row {
        Kind kind;
        std::size_t payload, packetLength, padding;
    };
    // Padding is at least 4 bytes, which is where the jumps come from. GCM with payload 12 would
    // need 3, so it takes 19 and the length is 1 + 12 + 19 = 32. CTR with payload 8 also needs 3
    // and takes 19, giving 28, which makes 32 with the length field.
    const Row rows[] = {
        {Kind::gcm128, 11, 16, 4},  {Kind::gcm128, 12, 32, 19}, {Kind::gcm128, 15, 32, 16},
        {Kind::gcm256, 14, 32, 17}, {Kind::gcm256, 0, 16, 15},  {Kind::ctr256, 7, 12, 4},
        {Kind::ctr256, 8, 28, 19},  {Kind::ctr256, 11, 28, 16}, {Kind::ctr512, 0, 12, 11},
    };
    for (const auto& r : rows) {
        auto pair = makePair(r.kind);
        ByteBuffer wire;
        auto payload = filled(r.payload, 9);
        seal(*pair.sender, payload, wire, 0);
        EXPECT_EQ(wire.readableBytes(), 4 + r.packetLength + pair.sender->macBytes());
        // The receiver sees the length and the padding byte in plain text.
        ByteBuffer copy = wire;
        // Done on a copy because CTR decrypts in place, and openOne below has to find the first
        // block still encrypted.
        pair.receiver->decryptFirstBlock(copy);
        EXPECT_EQ(*copy.getInteger<std::uint32_t>(0), r.packetLength) << r.payload;
        // Checks the table row itself: the length field covers the padding byte, the payload and
        // the padding.
        EXPECT_EQ(r.packetLength, 1 + r.payload + r.padding);
        EXPECT_EQ(openOne(*pair.receiver, wire, 0).readableBytesVector(), payload);
    }
}

TEST(ProtectionSchemes, LoopbackPairsCarryManyPacketsAndAdvanceInStep)
{
    for (Kind k : {Kind::gcm128, Kind::gcm256, Kind::ctr256, Kind::ctr512, Kind::ctrSha1}) {
        auto pair = makePair(k);
        ByteBuffer wire;
        std::vector<std::vector<std::uint8_t>> sent;
        for (std::uint32_t i = 0; i < 20; ++i) {
            // Sizes run from 0 to 296 bytes, starting with an empty payload. All twenty packets
            // are sealed back to back before one is opened, so the receiver has to catch up by its
            // own counting.
            sent.push_back(filled(i * 37 % 300, static_cast<std::uint8_t>(i)));
            seal(*pair.sender, sent.back(), wire, i);
        }
        for (std::uint32_t i = 0; i < 20; ++i)
            EXPECT_EQ(openOne(*pair.receiver, wire, i).readableBytesVector(), sent[i]);
        if (k == Kind::gcm128 || k == Kind::gcm256) {
            auto& s = dynamic_cast<AESGCMTransportProtection&>(*pair.sender);
            auto& r = dynamic_cast<AESGCMTransportProtection&>(*pair.receiver);
            EXPECT_EQ(s.outboundNonce().invocationCounter(), r.inboundNonce().invocationCounter());
            // Seed 6 is the sender's initial outbound IV, and GCM uses one nonce per packet, hence
            // exactly 20 more.
            EXPECT_EQ(s.outboundNonce().invocationCounter(),
                      SSHAESGCMNonce(filled(12, 6)).invocationCounter() + 20);
        } else {
            auto& s = dynamic_cast<AESCTRTransportProtection&>(*pair.sender);
            auto& r = dynamic_cast<AESCTRTransportProtection&>(*pair.receiver);
            // CTR counts blocks, not packets, so only the agreement of the two sides is checked.
            EXPECT_EQ(s.outboundCounter(), r.inboundCounter());
        }
    }
}

TEST(ProtectionSchemes, GCMNonceKeepsItsFixedFieldAndWrapsItsCounter)
{
    // Four fixed bytes followed by an eight-byte counter that is already at its maximum.
    std::vector<std::uint8_t> iv{1, 2, 3, 4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    SSHAESGCMNonce nonce(iv);
    auto first = nonce.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()), iv);
    // The counter rolls over to zero and the carry is dropped: the fixed field still ends in 4.
    nonce.advance();
    auto after = nonce.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A pair whose counters start at all ones still agrees across the wrap.
    auto k = keys(12, 16, 16), kr = keys(12, 16, 16, true);
    // The two must match, since what the sender uses outbound is what the receiver uses inbound.
    k.initialOutboundIV = iv;
    kr.initialInboundIV = iv;
    AES128GCMOpenSSHTransportProtection s(k, std::nullopt), r(kr, std::nullopt);
    ByteBuffer wire;
    // The sequence number can stay 0 because seal() does not hand it to GCM.
    for (int i = 0; i < 3; ++i)
        seal(s, filled(5, 1), wire, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(openOne(r, wire, 0).readableBytesVector(), filled(5, 1));
    // The three packets use the counters 2^64 - 1, 0 and 1, so the next one is 2.
    EXPECT_EQ(r.inboundNonce().invocationCounter(), 2u);
}

TEST(ProtectionSchemes, CTRCounterAdvancesAcrossBytesAndWraps)
{
    CTRCounter c;
    // The largest 128-bit value, so adding one has to carry through all sixteen bytes and end at
    // zero.
    c.bytes.fill(0xff);
    c.advance(1);
    EXPECT_EQ(c, CTRCounter{});
    CTRCounter d;
    d.bytes[15] = 0xff;
    // 0xff + 0x101 = 0x200, so byte 15 becomes 0 and byte 14 becomes 2. Both the addend's second
    // byte and the carry have to arrive there.
    d.advance(0x101);
    CTRCounter expected;
    expected.bytes[14] = 0x02;
    EXPECT_EQ(d, expected);
    CTRCounter e;
    e.advance(0);
    EXPECT_EQ(e, CTRCounter{});
}

TEST(ProtectionSchemes, CTRFirstBlockAloneThenTheRestMatchesOneRun)
{
    auto pair = makePair(Kind::ctr512);
    ByteBuffer wire;
    // 5 + 100 bytes take 7 bytes of padding, which makes 112 bytes or seven cipher blocks, so
    // there is plenty left to decrypt after the first.
    seal(*pair.sender, filled(100, 3), wire, 7);
    EXPECT_EQ(pair.sender->macBytes(), 64u);
    // decryptFirstBlock does not move the reader or the counter: twice on copies gives the same bytes.
    ByteBuffer a = wire, b = wire;
    auto before = dynamic_cast<AESCTRTransportProtection&>(*pair.receiver).inboundCounter();
    pair.receiver->decryptFirstBlock(a);
    pair.receiver->decryptFirstBlock(b);
    EXPECT_EQ(a.readerIndex(), 0u);
    // Had the first call moved the counter, the second copy would have been decrypted with a
    // different keystream.
    EXPECT_EQ(a, b);
    EXPECT_EQ(dynamic_cast<AESCTRTransportProtection&>(*pair.receiver).inboundCounter(), before);
    EXPECT_EQ(openOne(*pair.receiver, wire, 7).readableBytesVector(), filled(100, 3));

    // A one-block packet: the first-block step decrypts all of it; the counter moves by one.
    auto single = makePair(Kind::ctr256);
    ByteBuffer one;
    // 5 + 7 + 4 = 16, the smallest packet that fills exactly one block.
    seal(*single.sender, filled(7, 1), one, 0);
    EXPECT_EQ(one.readableBytes(), 16u + 32u);
    auto start = dynamic_cast<AESCTRTransportProtection&>(*single.receiver).inboundCounter();
    EXPECT_EQ(openOne(*single.receiver, one, 0).readableBytesVector(), filled(7, 1));
    // `start` is a copy taken before the packet was opened, so it can serve as the expected value.
    start.advance(1);
    EXPECT_EQ(dynamic_cast<AESCTRTransportProtection&>(*single.receiver).inboundCounter(), start);
}

TEST(ProtectionSchemes, GCMDecryptFirstBlockLeavesTheBufferAlone)
{
    auto pair = makePair(Kind::gcm256);
    ByteBuffer wire;
    seal(*pair.sender, filled(20, 3), wire, 0);
    ByteBuffer before = wire;
    // GCM sends the length in plain text as additional data, so there is nothing to uncover before
    // the whole packet has arrived.
    pair.receiver->decryptFirstBlock(wire);
    EXPECT_EQ(wire, before);
}

namespace {

// Builds a GCM packet by hand with the sender's first nonce, so its padding byte can be anything.
ByteBuffer handmadeGCM(std::uint8_t paddingLength, std::size_t plainLength)
{
    // The unswapped keys are the sender's, so a receiver built from keys(12, 16, 16, true) can
    // open the result as its first packet.
    auto k = keys(12, 16, 16);
    AESGCM gcm(k.outboundEncryptionKey.bytes());
    std::vector<std::uint8_t> plain(plainLength, 0x41);
    // Under GCM the length field is not part of the plaintext, so the padding byte comes first.
    plain[0] = paddingLength;
    // The length in big-endian order. Only its lowest byte is filled, so plainLength must stay
    // below 256.
    std::array<std::uint8_t, 4> aad{0, 0, 0, static_cast<std::uint8_t>(plainLength)};
    std::array<std::uint8_t, 16> tag{};
    auto nonce = SSHAESGCMNonce(k.initialOutboundIV).bytes();
    gcm.seal(nonce, aad, plain, tag);
    ByteBuffer out;
    out.writeBytes(aad);
    out.writeBytes(plain);
    out.writeBytes(tag);
    return out;
}

// The same for CTR: the MAC is valid, the padding byte is what the test says.
ByteBuffer handmadeCTR(std::uint8_t paddingLength, std::size_t packetLength)
{
    auto k = keys(16, 32, 32);
    // packetLength leaves out the length field, so 4 + packetLength should be a multiple of 16: a
    // packetLength of 12 gives one block.
    std::vector<std::uint8_t> plain(4 + packetLength, 0x42);
    plain[0] = plain[1] = plain[2] = 0;
    plain[3] = static_cast<std::uint8_t>(packetLength);
    plain[4] = paddingLength;
    HMAC mac(HMAC::Algorithm::sha256, k.outboundMACKey.bytes());
    // Four zero bytes stand for sequence number 0, the number the packet then has to be opened
    // with.
    std::array<std::uint8_t, 4> seq{};
    mac.update(seq);
    // The MAC covers the plaintext, length field included, so it must be computed before the
    // in-place encryption below. It is then sent unencrypted.
    mac.update(plain);
    std::array<std::uint8_t, 32> code{};
    mac.finish(code);
    AESCTR ctr(k.outboundEncryptionKey.bytes());
    std::array<std::uint8_t, 16> counter{};
    std::copy(k.initialOutboundIV.begin(), k.initialOutboundIV.end(), counter.begin());
    ctr.apply(counter, plain, plain);
    ByteBuffer out;
    out.writeBytes(plain);
    out.writeBytes(code);
    return out;
}

} // namespace

TEST(ProtectionSchemes, TamperTableGivesTheErrorKindsAndKeepsTheReceiverInStep)
{
    using ET = RendoSSHError::ErrorType;
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(ByteBuffer&)> tamper; // applied to the sealed packet
        std::optional<ET> error;                 // none: the cryptography's authentication failure
    };
    // The inner lambda captures by value, since it is called long after flip() has returned.
    auto flip = [](std::size_t index, std::uint8_t mask) {
        return [=](ByteBuffer& b) { b.mutableBytes(index, 1)[0] ^= mask; };
    };
    // Every change leaves the length field intact, so openOne still cuts the packet correctly.
    // Byte 9 lies past GCM's four length bytes, byte 20 is in CTR's second block, and
    // writerIndex() - 64 is the first byte of the 64-byte MAC.
    const Case cases[] = {
        {"gcm ciphertext bit", Kind::gcm128, flip(9, 0x10), std::nullopt},
        {"gcm tag byte", Kind::gcm256, [](ByteBuffer& b) { b.mutableBytes(b.writerIndex() - 1, 1)[0] ^= 1; },
         std::nullopt},
        {"ctr ciphertext bit", Kind::ctr256, flip(20, 0x01), ET::invalidDecryptedPlaintextLength},
        {"ctr MAC byte", Kind::ctr512,
         [](ByteBuffer& b) { b.mutableBytes(b.writerIndex() - 64, 1)[0] ^= 0x80; },
         ET::invalidDecryptedPlaintextLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = makePair(c.kind);
        ByteBuffer wire;
        seal(*pair.sender, filled(40, 1), wire, 0);
        c.tamper(wire);
        if (c.error) {
            expectError(*c.error, [&] { openOne(*pair.receiver, wire, 0); });
        } else {
            try {
                openOne(*pair.receiver, wire, 0);
                ADD_FAILURE() << "tampered packet opened";
            } catch (const CryptographyError& e) {
                EXPECT_EQ(e.kind(), CryptographyError::Kind::authenticationFailure);
            }
        }
        // The failed packet moved nothing: the next good packet with the same sequence number opens.
        auto fresh = makePair(c.kind);
        ByteBuffer good;
        // Sealed by a new sender because the first one has already advanced. The new packet uses
        // the initial nonce or counter, which the receiver must still be at after the failure.
        seal(*fresh.sender, filled(40, 1), good, 0);
        EXPECT_EQ(openOne(*pair.receiver, good, 0).readableBytesVector(), filled(40, 1));
    }

    // GCM length field: a changed length (still a multiple of 16, bytes present) fails the tag.
    {
        auto pair = makePair(Kind::gcm128);
        ByteBuffer wire;
        seal(*pair.sender, filled(40, 1), wire, 0); // length 48
        wire.setInteger(std::uint32_t(32), 0);
        // Cut to fit the forged length: 52 of the 68 bytes. The size check passes, and only the
        // tag can reveal the change.
        auto slice = *wire.getSlice(0, 4 + 32 + 16);
        EXPECT_THROW(pair.receiver->decryptAndVerifyRemainingPacket(slice, 0), CryptographyError);
        // Lengths 0 and 20 are refused before any decryption.
        for (std::size_t n : {std::size_t(0), std::size_t(20)}) {
            ByteBuffer bad;
            bad.writeInteger(static_cast<std::uint32_t>(n));
            // Enough bytes follow for the claimed length and a tag, so it is the length itself
            // that gets refused. Zero leaves no room for the padding byte, and 20 is not a
            // multiple of the block size.
            bad.writeBytes(filled(n + 16, 0));
            expectError(ET::invalidEncryptedPacketLength,
                        [&] { pair.receiver->decryptAndVerifyRemainingPacket(bad, 0); });
        }
    }

    // Padding: GCM 3 -> insufficientPadding, = plaintext length -> excessPadding, = length - 1 -> empty.
    {
        struct P {
            std::uint8_t pad;
            std::optional<ET> error;
        };
        // The plaintext is 16 bytes, one of them the padding byte. Padding of 15 leaves 16 - 1 -
        // 15 = 0 bytes of payload, while 16 would reach past the end.
        for (auto p : {P{3, ET::insufficientPadding}, P{16, ET::excessPadding}, P{15, std::nullopt}}) {
            // A new receiver for each case, because handmadeGCM seals under the first nonce every
            // time.
            AES128GCMOpenSSHTransportProtection r(keys(12, 16, 16, true), std::nullopt);
            auto packet = handmadeGCM(p.pad, 16);
            if (p.error) {
                expectError(*p.error, [&] { r.decryptAndVerifyRemainingPacket(packet, 0); });
                // Here the tag was valid, so the nonce is used up even though the padding is
                // refused. The tampered packets above left it unchanged.
                EXPECT_EQ(r.inboundNonce().invocationCounter(),
                          SSHAESGCMNonce(filled(12, 6)).invocationCounter() + 1); // advanced
            } else {
                EXPECT_EQ(r.decryptAndVerifyRemainingPacket(packet, 0).readableBytes(), 0u);
            }
        }
    }
    // CTR (n = 16): 3 and n - 4 -> insufficientPadding, n - 5 -> empty payload.
    {
        struct P {
            std::uint8_t pad;
            bool ok;
        };
        // The length field says 12, so padding of 11 leaves 12 - 1 - 11 = 0 bytes of payload.
        // Padding of 12 leaves no room for the padding byte itself and gives the same error as too
        // little padding.
        for (auto p : {P{3, false}, P{12, false}, P{11, true}}) {
            AESCTRTransportProtection r(keys(16, 32, 32, true), "hmac-sha2-256");
            auto packet = handmadeCTR(p.pad, 12);
            // Required before the second step, which expects the first block in plain text
            // already.
            r.decryptFirstBlock(packet);
            if (p.ok) {
                EXPECT_EQ(r.decryptAndVerifyRemainingPacket(packet, 0).readableBytes(), 0u);
            } else {
                expectError(ET::insufficientPadding, [&] { r.decryptAndVerifyRemainingPacket(packet, 0); });
            }
        }
    }
}

TEST(ProtectionSchemes, KeysIVsAndMACNamesAreChecked)
{
    using ET = RendoSSHError::ErrorType;
    expectError(ET::invalidNonceLength, [] {
        // One byte short of the 12-byte nonce, and the next case is one byte over. The other sizes
        // are right, so nothing else can cause the error.
        auto k = keys(11, 16, 16);
        AES128GCMOpenSSHTransportProtection(k, std::nullopt);
    });
    expectError(ET::invalidNonceLength, [] {
        auto k = keys(13, 32, 16);
        AES256GCMOpenSSHTransportProtection(k, std::nullopt);
    });
    expectError(ET::invalidKeySize,
                [] { AES256GCMOpenSSHTransportProtection(keys(12, 16, 16), std::nullopt); });
    expectError(ET::invalidKeySize, [] {
        auto k = keys(12, 32, 16);
        // The outbound key stays correct, which shows that each direction's key is checked.
        k.inboundEncryptionKey = SymmetricKey(filled(16, 0));
        AES256GCMOpenSSHTransportProtection(k, std::nullopt);
    });
    expectError(ET::invalidKeySize, [] { AESCTRTransportProtection(keys(16, 16, 32), "hmac-sha2-256"); });
    expectError(ET::invalidNonceLength, [] { AESCTRTransportProtection(keys(12, 32, 32), "hmac-sha2-256"); });
    for (std::optional<std::string> bad :
         {std::optional<std::string>("hmac-md5"), std::optional<std::string>("hmac-sha1-etm@openssh.com"),
          std::optional<std::string>()}) {
        // Both the size lookup and the constructor have to refuse an unknown name, an unsupported
        // variant and a missing name.
        expectError(ET::invalidMacSelected, [&] { AESCTRTransportProtection::keySizes(bad); });
        expectError(ET::invalidMacSelected, [&] { AESCTRTransportProtection(keys(16, 32, 32), bad); });
    }
    EXPECT_EQ(AESCTRTransportProtection::keySizes("hmac-sha2-512"), (ExpectedKeySizes{16, 32, 64}));
    // Not offered by this scheme, but run when the key exchange picks it with this cipher.
    EXPECT_EQ(AESCTRTransportProtection::keySizes("hmac-sha1"), (ExpectedKeySizes{16, 32, 20}));
    EXPECT_EQ(AESCTRTransportProtection(keys(16, 32, 20), "hmac-sha1").macBytes(), 20u);
    // GCM authenticates by itself, so the MAC name has no influence on its sizes.
    EXPECT_EQ(AES128GCMOpenSSHTransportProtection::keySizes("anything"), (ExpectedKeySizes{12, 16, 16}));

    // updateKeys: a bad key size leaves the instance as it was.
    auto pair = makePair(Kind::gcm128);
    expectError(ET::invalidKeySize, [&] { pair.receiver->updateKeys(keys(12, 32, 16, true)); });
    ByteBuffer wire;
    // The sender still has its original keys and nonce, so this opens only if the failed update
    // changed neither in the receiver.
    seal(*pair.sender, filled(3, 3), wire, 0);
    EXPECT_EQ(openOne(*pair.receiver, wire, 0).readableBytesVector(), filled(3, 3));
    // New keys on both sides restart both directions.
    pair.sender->updateKeys(keys(12, 16, 16));
    // If only one side restarted, its nonce would be one behind the other's and the tag check
    // would fail.
    pair.receiver->updateKeys(keys(12, 16, 16, true));
    ByteBuffer again;
    seal(*pair.sender, filled(9, 9), again, 1);
    EXPECT_EQ(openOne(*pair.receiver, again, 1).readableBytesVector(), filled(9, 9));
}

TEST(ProtectionSchemes, SerializerToParserWholeAndByteAtATime)
{
    // Messages of several sizes through the engine's own serializer and parser under each scheme.
    std::vector<SSHMessage> messages{
        SSHMessage(SSHMessage::ServiceRequestMessage{"ssh-userauth"}),
        SSHMessage(SSHMessage::IgnoreMessage{ByteBuffer(filled(1000, 4))}),
        SSHMessage(SSHMessage::ChannelDataMessage{7, ByteBuffer(filled(32768, 8))}),
        SSHMessage(SSHMessage::NewKeysMessage{}),
    };
    for (Kind k : {Kind::gcm128, Kind::gcm256, Kind::ctr256, Kind::ctr512}) {
        for (bool byteAtATime : {false, true}) {
            auto pair = makePair(k);
            SSHPacketSerializer serializer;
            ByteBuffer wire;
            // The version line goes out before protection is switched on, so it travels in plain
            // text ahead of the encrypted packets.
            serializer.serialize(SSHMessage(SSHMessage::Version{"SSH-2.0-test"}), wire);
            serializer.switchProtection(pair.sender);
            for (const auto& m : messages)
                serializer.serialize(m, wire);

            SSHPacketParser parser(131072);
            std::vector<SSHMessage> got;
            auto bytes = wire.readableBytesVector();
            bool switched = false;
            auto drain = [&] {
                while (auto m = parser.nextPacket()) {
                    got.push_back(*m);
                    if (!switched) {
                        // Must happen after the version and before the next nextPacket() call.
                        // When all bytes arrive at once, the encrypted ones are already waiting in
                        // the parser at this point.
                        parser.switchProtection(pair.receiver);
                        switched = true;
                    }
                }
            };
            if (byteAtATime) {
                for (auto b : bytes) {
                    // Draining after each byte shows that an incomplete packet yields nothing and
                    // that repeated attempts do not disturb the decryption state.
                    parser.append(std::span<const std::uint8_t>(&b, 1));
                    drain();
                }
            } else {
                parser.append(bytes);
                drain();
            }
            // ASSERT rather than EXPECT, because the loop below indexes `got`. The extra entry is
            // the version, which also explains the i + 1.
            ASSERT_EQ(got.size(), messages.size() + 1);
            for (std::size_t i = 0; i < messages.size(); ++i)
                EXPECT_EQ(got[i + 1], messages[i]);
            EXPECT_EQ(parser.sequenceNumber(), serializer.sequenceNumber());
        }
    }
}
