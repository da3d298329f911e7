// The aes128-ctr scheme against a one-shot OpenSSL oracle: packet layout and padding, the counter
// running across packets, MAC checks and every error kind.
#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/RendoSSHEncryptablePayload.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace korvane;
using rendossh::ByteBuffer;
using rendossh::RendoSSHSessionKeys;
using rendossh::SymmetricKey;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is seed + 7 * i cut to eight bits, so pattern(16, 1) is 1, 8, 15 and so on up to 106.
// Equal arguments give equal bytes, which lets a test rebuild expected data, while different seeds
// keep the keys, IVs and MAC keys distinguishable.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return out;
}

// The keys of both directions of one connection. The six session keys are passed by position,
// inbound before outbound for IVs, encryption keys and MAC keys in turn, so a swap here would
// silently exchange the directions. The A and B values differ, which makes a scheme that picks the
// wrong half fail.
struct Material {
    Bytes ivA = pattern(16, 1), ivB = pattern(16, 2);
    Bytes keyA = pattern(16, 3), keyB = pattern(16, 4);
    Bytes macA, macB;
    explicit Material(std::size_t macSize) : macA(pattern(macSize, 5)), macB(pattern(macSize, 6)) {}

    // "A" is what the sender sends with; the receiver's inbound half is the same.
    RendoSSHSessionKeys sender() const
    {
        return {ivB, ivA, SymmetricKey(keyB), SymmetricKey(keyA), SymmetricKey(macB), SymmetricKey(macA)};
    }
    RendoSSHSessionKeys receiver() const
    {
        return {ivA, ivB, SymmetricKey(keyA), SymmetricKey(keyB), SymmetricKey(macA), SymmetricKey(macB)};
    }
};

// Any name other than the first two selects SHA-512, so a misspelt MAC name would not be noticed
// here.
const EVP_MD* digestFor(const std::string& mac)
{
    return mac == "hmac-sha1" ? EVP_sha1() : mac == "hmac-sha2-256" ? EVP_sha256() : EVP_sha512();
}

// Counter mode XORs the data with a keystream, so this one encrypting call also decrypts. The
// output is as long as the input and there is no final block to flush. Each call starts again at
// iv, so to read a later packet the caller must pass all the ciphertext that came before it.
Bytes ctr(const Bytes& key, const Bytes& iv, const Bytes& in)
{
    Bytes out(in.size());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    EVP_CIPHER_CTX_free(c);
    return out;
}

// The MAC input is the sequence number as four big-endian bytes followed by the plaintext packet,
// length field and padding included. Sequence number 7 is therefore hashed as 0, 0, 0, 7 ahead of
// the packet. The buffer has room for the largest digest and is then cut to the real one, 20 bytes
// for SHA-1.
Bytes hmac(const std::string& mac, const Bytes& key, std::uint32_t seq, const Bytes& packet)
{
    Bytes data{static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
               static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    data.insert(data.end(), packet.begin(), packet.end());
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    HMAC(digestFor(mac), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &len);
    out.resize(len);
    return out;
}

rendossh::RendoSSHEncryptablePayload ignoreMessage(std::size_t dataLength)
{
    return {rendossh::SSHMessage(rendossh::SSHMessage::IgnoreMessage{ByteBuffer(pattern(dataLength, 9))})};
}

// The plaintext form of ignoreMessage: message number 2, a four-byte length, then the same seed-9
// data. Just the lowest length byte is filled in, so dataLength must stay below 256. The payload
// is dataLength + 5 bytes long.
Bytes ignorePayload(std::size_t dataLength)
{
    Bytes out{2, 0, 0, 0, static_cast<std::uint8_t>(dataLength)};
    auto d = pattern(dataLength, 9);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

// Feeds one received packet through the scheme the way the packet parser does.
Bytes receive(AES128CTR& scheme, const Bytes& wire, std::uint32_t seq)
{
    ByteBuffer b(wire);
    // Both calls must work on the same buffer in this order: the MAC covers the plaintext of the
    // whole packet, so the first block has to be decrypted before the rest can be verified.
    scheme.decryptFirstBlock(b);
    return scheme.decryptAndVerifyRemainingPacket(b, seq).readableBytesVector();
}

// Runs f and returns the kind of the KorvaneError it throws. If nothing is thrown, a failure is
// recorded and unsupported is returned, a kind no test here expects, so the caller's comparison
// fails too. Other exception types pass through to the test framework.
KorvaneError::Kind kindOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KorvaneError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no KorvaneError";
    return KorvaneError::Kind::unsupported;
}

// The number is used both as the MAC key length and as the length of the tag at the end of a
// packet.
const std::vector<std::pair<std::string, std::size_t>> macs{
    {"hmac-sha1", 20}, {"hmac-sha2-256", 32}, {"hmac-sha2-512", 64}};

TEST(AES128CTR, KeySizesFollowTheMacTable)
{
    EXPECT_EQ(AES128CTR::cipherName(), "aes128-ctr");
    EXPECT_EQ(AES128CTR::macNames(),
              (std::vector<std::string>{"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512"}));
    for (const auto& [name, size] : macs) {
        SCOPED_TRACE(name);
        const auto sizes = AES128CTR::keySizes(name);
        EXPECT_EQ(sizes.ivSize, 16u);
        EXPECT_EQ(sizes.encryptionKeySize, 16u);
        EXPECT_EQ(sizes.macKeySize, size);
        Material m(size);
        EXPECT_EQ(AES128CTR(m.sender(), name).macBytes(), size);
    }
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>{}, std::optional<std::string>{"hmac-md5"},
          std::optional<std::string>{""}}) {
        EXPECT_EQ(kindOf([&] { AES128CTR::keySizes(bad); }), KorvaneError::Kind::invalidMac);
        // These keys have valid sizes, so the refusal can come only from the MAC name. The
        // constructor has to check the name itself, since a caller may never have asked keySizes.
        EXPECT_EQ(kindOf([&] { AES128CTR(Material(32).sender(), bad); }), KorvaneError::Kind::invalidMac);
    }
}

TEST(AES128CTR, PacketsMatchTheOracleAndTheCounterRunsOn)
{
    // Padding brings the 5 header bytes plus the payload to a multiple of 16 and is never under 4.
    // Payload 7 makes 12, so 4 bytes suffice for 16. Payload 8 makes 13, where 3 would be too few,
    // so 19 are added to reach 32. Payload 11 makes exactly 16 and still gets a full 16.
    struct Case {
        std::size_t ignoreData; // payload = 5 + this
        std::size_t padding;
        std::size_t packetLength; // 4 + length field
    };
    // Payloads of 11, 7 and 8 bytes: e = 0, 12 and 13.
    const std::vector<Case> cases{{6, 16, 32}, {2, 4, 16}, {3, 19, 32}, {40, 14, 64}};
    for (const auto& [macName, macSize] : macs) {
        Material m(macSize);
        AES128CTR sender(m.sender(), macName);
        Bytes allPlain, allCipher;
        std::uint32_t seq = 7;
        for (const auto& c : cases) {
            SCOPED_TRACE(macName + " payload " + std::to_string(c.ignoreData + 5));
            ByteBuffer out;
            out.writeInteger(std::uint8_t{0xEE}); // the writer starts wherever the buffer is
            out.moveReaderIndexForwardBy(1);
            sender.encryptPacket(ignoreMessage(c.ignoreData), out, seq);
            auto wire = out.readableBytesVector();
            // This has to be an assertion that stops the test, because the slices below would run
            // past the end of a shorter packet.
            ASSERT_EQ(wire.size(), c.packetLength + macSize);
            Bytes cipherText(wire.begin(), wire.begin() + static_cast<long>(c.packetLength));
            Bytes tag(wire.begin() + static_cast<long>(c.packetLength), wire.end());
            allCipher.insert(allCipher.end(), cipherText.begin(), cipherText.end());

            // One oracle stream over everything sent so far: the counter never restarts.
            auto plainSoFar = ctr(m.keyA, m.ivA, allCipher);
            // The current packet is the tail of the decrypted stream. For the third case the
            // stream holds 32 + 16 + 32 = 80 bytes, and its last 32 belong to this packet.
            Bytes plain(plainSoFar.end() - static_cast<long>(c.packetLength), plainSoFar.end());
            const std::uint32_t length =
                (std::uint32_t(plain[0]) << 24) | (plain[1] << 16) | (plain[2] << 8) | plain[3];
            // The length field does not count its own four bytes, so a 32-byte packet carries 28.
            EXPECT_EQ(length, c.packetLength - 4);
            EXPECT_EQ(plain[4], c.padding);
            EXPECT_EQ(Bytes(plain.begin() + 5, plain.end() - static_cast<long>(c.padding)),
                      ignorePayload(c.ignoreData));
            EXPECT_EQ(tag, hmac(macName, m.macA, seq, plain));
            ++seq;
        }
    }
}

TEST(AES128CTR, ReceiverFollowsTheSenderAndARestartedCounterFailsTheMac)
{
    for (const auto& [macName, macSize] : macs) {
        SCOPED_TRACE(macName);
        Material m(macSize);
        AES128CTR sender(m.sender(), macName);
        AES128CTR receiver(m.receiver(), macName);
        std::vector<Bytes> wires;
        for (std::uint32_t seq = 0; seq < 4; ++seq) {
            ByteBuffer out;
            sender.encryptPacket(ignoreMessage(10 + 9 * seq), out, seq);
            wires.push_back(out.readableBytesVector());
        }
        // Stopping after three packets leaves the receiver's counter exactly at the start of the
        // fourth, which the wrong sequence number check below depends on.
        for (std::uint32_t seq = 0; seq < 3; ++seq)
            EXPECT_EQ(receive(receiver, wires[seq], seq), ignorePayload(10 + 9 * seq));

        // A fresh receiver starts its counter at the IV again: the fourth packet is garbage to it.
        AES128CTR restarted(m.receiver(), macName);
        // Keys and sequence number are both right here, so the keystream position is the sole
        // cause of the mismatch.
        EXPECT_EQ(kindOf([&] { receive(restarted, wires[3], 3); }), KorvaneError::Kind::invalidMac);
        // A wrong sequence number fails the MAC as well.
        EXPECT_EQ(kindOf([&] { receive(receiver, wires[3], 99); }), KorvaneError::Kind::invalidMac);
    }
}

TEST(AES128CTR, UpdateKeysRestartsBothCountersAndRefusesWrongSizes)
{
    Material m(20);
    AES128CTR sender(m.sender(), "hmac-sha1");
    AES128CTR receiver(m.receiver(), "hmac-sha1");
    ByteBuffer out;
    sender.encryptPacket(ignoreMessage(20), out, 0);
    EXPECT_EQ(receive(receiver, out.readableBytesVector(), 0), ignorePayload(20));

    auto badKeys = m.sender();
    badKeys.outboundEncryptionKey = SymmetricKey(pattern(32, 1));
    EXPECT_EQ(kindOf([&] { sender.updateKeys(badKeys); }), KorvaneError::Kind::invalidKeySize);

    // Only the A half is replaced, since traffic in this test flows one way. Both ends must take
    // the new keys before the next packet, or their keystreams would no longer match.
    Material next(20);
    next.keyA = pattern(16, 40);
    next.ivA = pattern(16, 41);
    next.macA = pattern(20, 42);
    sender.updateKeys(next.sender());
    receiver.updateKeys(next.receiver());
    ByteBuffer again;
    // A payload of 8 bytes gets 19 bytes of padding, so the encrypted part is 32 bytes and the
    // payload sits at offsets 5 to 12. The sequence number goes on at 1, because changing keys
    // does not reset it.
    sender.encryptPacket(ignoreMessage(3), again, 1);
    auto wire = again.readableBytesVector();
    // The new stream begins at the new IV.
    auto plain = ctr(next.keyA, next.ivA, Bytes(wire.begin(), wire.begin() + 32));
    EXPECT_EQ(Bytes(plain.begin() + 5, plain.begin() + 13), ignorePayload(3));
    EXPECT_EQ(receive(receiver, wire, 1), ignorePayload(3));
}

TEST(AES128CTR, InitRefusesKeysThatAreNot128Bits)
{
    // 24 and 32 bytes are valid AES key lengths in general, so they must be refused rather than
    // select a stronger cipher. Each direction is spoilt separately to show that both keys are
    // checked.
    for (std::size_t size : {0u, 15u, 24u, 32u}) {
        SCOPED_TRACE(size);
        Material m(32);
        auto outbound = m.sender();
        outbound.outboundEncryptionKey = SymmetricKey(pattern(size, 1));
        EXPECT_EQ(kindOf([&] { AES128CTR(outbound, "hmac-sha2-256"); }), KorvaneError::Kind::invalidKeySize);
        auto inbound = m.sender();
        inbound.inboundEncryptionKey = SymmetricKey(pattern(size, 1));
        EXPECT_EQ(kindOf([&] { AES128CTR(inbound, "hmac-sha2-256"); }), KorvaneError::Kind::invalidKeySize);
    }
}

// Hand-built inbound packets, encrypted and MACed by the oracle.
TEST(AES128CTR, ReceivedPacketsAreCheckedAsTheSchemeSays)
{
    const std::string macName = "hmac-sha2-256";
    Material m(32);
    // Encrypts from the start of the IV and MACs with sequence number 5, so the result suits only
    // a receiver that has not decrypted anything yet. The invalid form flips one bit in the tag
    // and leaves the ciphertext intact.
    auto build = [&](Bytes plain, bool validMac = true) {
        auto wire = ctr(m.keyA, m.ivA, plain);
        auto tag = hmac(macName, m.macA, 5, plain);
        if (!validMac)
            tag[tag.size() - 1] ^= 1;
        wire.insert(wire.end(), tag.begin(), tag.end());
        return wire;
    };
    // The length field, the padding byte and the real size are set independently, so a packet can
    // contradict itself while its MAC stays valid.
    auto plainPacket = [](std::uint32_t lengthField, std::uint8_t padding, std::size_t total) {
        Bytes p = pattern(total, 50);
        p[0] = static_cast<std::uint8_t>(lengthField >> 24);
        p[1] = static_cast<std::uint8_t>(lengthField >> 16);
        p[2] = static_cast<std::uint8_t>(lengthField >> 8);
        p[3] = static_cast<std::uint8_t>(lengthField);
        p[4] = padding;
        return p;
    };

    struct Case {
        const char* name;
        Bytes wire;
        std::optional<KorvaneError::Kind> error;
        std::size_t payloadLength = 0;
    };
    auto tooShortCipher = build(plainPacket(28, 4, 32));
    tooShortCipher.erase(tooShortCipher.begin() + 20,
                         tooShortCipher.begin() + 24); // 12 bytes after the block
    // An accepted payload is the real size less 5 header bytes and the padding: 32 - 5 - 4 = 23,
    // even when the length field says 1000. Padding of 27 would leave nothing and is refused,
    // while 26 leaves one byte. In the last case 31 bytes follow the first block, one fewer than
    // the tag needs.
    std::vector<Case> cases{
        // Under four bytes of padding is refused, as OpenSSH refuses it ("Corrupted padlen").
        {"one block only, padding 0", build(plainPacket(12, 0, 16)),
         KorvaneError::Kind::invalidDecryptedPlaintextLength},
        {"padding 3", build(plainPacket(28, 3, 32)), KorvaneError::Kind::invalidDecryptedPlaintextLength},
        {"one block only, padding 4", build(plainPacket(12, 4, 16)), std::nullopt, 7},
        {"length field disagrees", build(plainPacket(1000, 4, 32)), std::nullopt, 23},
        {"padding equals what follows", build(plainPacket(28, 27, 32)),
         KorvaneError::Kind::invalidDecryptedPlaintextLength},
        {"padding beyond the packet", build(plainPacket(28, 200, 32)),
         KorvaneError::Kind::invalidDecryptedPlaintextLength},
        {"padding leaves one byte", build(plainPacket(28, 26, 32)), std::nullopt, 1},
        {"MAC differs", build(plainPacket(28, 4, 32), false), KorvaneError::Kind::invalidMac},
        {"ciphertext not whole blocks", tooShortCipher, KorvaneError::Kind::invalidEncryptedPacketLength},
        {"no room for the MAC", Bytes(pattern(16 + 31, 1)), KorvaneError::Kind::invalidEncryptedPacketLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AES128CTR receiver(m.receiver(), macName);
        if (c.error) {
            EXPECT_EQ(kindOf([&] { receive(receiver, c.wire, 5); }), *c.error);
        } else {
            auto payload = receive(receiver, c.wire, 5);
            EXPECT_EQ(payload.size(), c.payloadLength);
        }
    }

    AES128CTR receiver(m.receiver(), macName);
    ByteBuffer shortFirst(pattern(15, 1));
    EXPECT_EQ(kindOf([&] { receiver.decryptFirstBlock(shortFirst); }), KorvaneError::Kind::invalidKeySize);
    ByteBuffer noBlock(pattern(15, 1));
    EXPECT_EQ(kindOf([&] { receiver.decryptAndVerifyRemainingPacket(noBlock, 0); }),
              KorvaneError::Kind::invalidEncryptedPacketLength);
}

TEST(AES128CTR, PayloadComesBackExactlyAndTheSourceIsConsumed)
{
    Material m(64);
    AES128CTR sender(m.sender(), "hmac-sha2-512");
    AES128CTR receiver(m.receiver(), "hmac-sha2-512");
    ByteBuffer out;
    // The payload is 205 bytes, so 14 bytes of padding give a 224-byte packet, followed by a
    // 64-byte tag. An empty source buffer afterwards shows that the padding and the tag were
    // consumed along with the payload.
    sender.encryptPacket(ignoreMessage(200), out, 1);
    ByteBuffer in(out.readableBytesVector());
    receiver.decryptFirstBlock(in);
    auto payload = receiver.decryptAndVerifyRemainingPacket(in, 1);
    EXPECT_EQ(in.readableBytes(), 0u);
    EXPECT_EQ(payload.readableBytesVector(), ignorePayload(200));
}

} // namespace
