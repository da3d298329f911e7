// Key agreement: RFC 7748 X25519, the NIST CAVS P-256 ECDH vector, fixed P-384/P-521 vectors
// computed by python3-cryptography, and refusal of bad peer points.

#include "RendoSSH/KeyExchange/Curve25519KeyAgreement.h"
#include "RendoSSH/KeyExchange/NISTKeyAgreement.h"
#include "RendoSSH/KeyExchange/SHA2Hasher.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rendossh;

namespace {
// Turns each pair of hex digits into one byte, so "04ff" gives 0x04, 0xff. The i + 1 bound keeps
// substr on whole pairs: an odd last digit is dropped, and an empty string gives an empty vector.
std::vector<std::uint8_t> hex(const std::string& s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}
// Passes only if f throws CryptographyError with kind invalidKeyBytes. A normal return is recorded
// as a failure, and an exception of another type escapes to GoogleTest, which fails the test.
void expectInvalidPublicKey(const std::function<void()>& f)
{
    try {
        f();
        ADD_FAILURE() << "peer value accepted";
    } catch (const CryptographyError& e) {
        EXPECT_EQ(e.kind(), CryptographyError::Kind::invalidKeyBytes);
    }
}
} // namespace

TEST(Curve25519KeyAgreement, RFC7748Vectors)
{
    auto alicePriv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto bobPriv = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The fixed-extent span needs exactly 32 bytes behind the pointer, which the 64 hex digits
    // above provide.
    Curve25519KeyAgreement alice(std::span<const std::uint8_t, 32>(alicePriv.data(), 32));
    Curve25519KeyAgreement bob(std::span<const std::uint8_t, 32>(bobPriv.data(), 32));
    auto alicePub = alice.publicKey();
    auto bobPub = bob.publicKey();
    EXPECT_EQ(std::vector<std::uint8_t>(alicePub.begin(), alicePub.end()),
              hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(std::vector<std::uint8_t>(bobPub.begin(), bobPub.end()),
              hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    auto shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must reach the
    // same published secret.
    EXPECT_EQ(alice.sharedSecret(bobPub), shared);
    EXPECT_EQ(bob.sharedSecret(alicePub), shared);
}

// Separates two outcomes: a peer value of the right length that leads to an all-zero secret gives
// nullopt, while a wrong length throws.
TEST(Curve25519KeyAgreement, LowOrderPointsGiveNoSecretAndBadLengthsAreRefused)
{
    Curve25519KeyAgreement key;
    // The zero point and the point of order 8 from RFC 7748's discussion yield an all-zero output.
    std::vector<std::uint8_t> zero(32, 0);
    auto one = zero;
    // X25519 reads the coordinate little-endian, so setting the first byte makes the value 1.
    one[0] = 1;
    auto order8 = hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    // A random key will do here: X25519 clamps the scalar to a multiple of 8, which sends each of
    // these low-order points to zero.
    for (const auto& p : {zero, one, order8})
        EXPECT_EQ(key.sharedSecret(p), std::nullopt);
    // 31 and 33 sit on either side of the required 32 bytes.
    expectInvalidPublicKey([&] { key.sharedSecret(std::vector<std::uint8_t>(31, 9)); });
    expectInvalidPublicKey([&] { key.sharedSecret(std::vector<std::uint8_t>(33, 9)); });
}

TEST(NISTKeyAgreement, KnownVectorsPerCurve)
{
    struct Case {
        NISTKeyAgreement::Curve curve;
        // Long values are split across adjacent literals, which the compiler joins before hex()
        // pairs the digits, so a piece may end on half a byte.
        std::string scalar, peer, shared;
    };
    const Case cases[] = {
        {NISTKeyAgreement::Curve::p256, "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
         "04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287db71e509e3fd9b060ddb20ba5c51dcc59"
         "48d46fbf640"
         "dfe0441782cab85fa4ac",
         "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
        {NISTKeyAgreement::Curve::p384, "7f6e5d4bf4b2a1897f6e5d4bf4b2a194",
         "04aaa1bc67bb893803780ed8bd2d5bd640888dc0787d54ffdcec7595f2b4d803531eab951d68333631948747baf02eb7a47"
         "cd1f41dc88f"
         "823c1219e36eef6bef3e590e1ae4e2671b755681b5997d0c41b08e5d0b431ba2b864f58f9fb35a33c937",
         "ff52f6bf6d2b2edd702bdc5ce8d2e5b1a96a5079fbb1f24a7ffc34f34e0e0cc17e1fec19774e2a70f41e0f21bbc03f43"},
        {NISTKeyAgreement::Curve::p521, "7f6e5d4bf4b2a1897f6e5d4bf4b2a194",
         "040042a39ec45f61ac274d0e16288cbd4e5ab63fd43b2fa0001990c8b980009b362a7d3350f2e422994a588e50bef2f118d"
         "ca3cf61e481"
         "b302f181e1be9d24b08dd184005f9f564065c21dad39d1252ee18a6dbbecadbc6a508366ee513710bec24e56cd7d17c81f1"
         "fe27f1cb1c2"
         "f274df87bc15c19455be36f5fb653aeaaca88c880bb4bc",
         "005e5a5e19ef4f2a3434455e1c8338d2248bfe5c3b515bb774fa224051b0fb8fe80dd8296a38d60b3079e1aa8d11150312a"
         "41774db49be"
         "bfad6b4a3851c7e2dcabfa"},
    };
    for (const auto& c : cases) {
        // The P-384 and P-521 scalars are only 16 bytes, so the constructor has to accept a scalar
        // shorter than the curve's field.
        NISTKeyAgreement ours(c.curve, hex(c.scalar));
        // The secret is the X coordinate at full field width. The P-521 one is 66 bytes and starts
        // with 00, and that leading zero has to be kept.
        EXPECT_EQ(ours.sharedSecret(hex(c.peer)), hex(c.shared));
        // Two fresh keys agree, and public values are uncompressed points of the exact length.
        NISTKeyAgreement a(c.curve), b(c.curve);
        // One tag byte plus two coordinates: 65 bytes for P-256, 97 for P-384 and 133 for P-521.
        EXPECT_EQ(a.publicKey().size(), NISTKeyAgreement::publicKeyLength(c.curve));
        EXPECT_EQ(a.publicKey()[0], 0x04);
        EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
    }
}

// Each bad value differs from an acceptable P-256 point in its own way, and all must throw, unlike
// the nullopt that low-order X25519 points give.
TEST(NISTKeyAgreement, RefusesCompressedShortLongAndOffCurvePoints)
{
    NISTKeyAgreement key(NISTKeyAgreement::Curve::p256);
    auto good = NISTKeyAgreement(NISTKeyAgreement::Curve::p256).publicKey();
    // Tag plus the 32-byte X coordinate, with Y left out.
    auto compressed = std::vector<std::uint8_t>(good.begin(), good.begin() + 33);
    // The tag carries the parity of Y, whose lowest bit is in the last byte: 0x02 for even, 0x03
    // for odd. This makes a proper compressed point, refused for its form alone.
    compressed[0] = 0x02 | (good.back() & 1);
    auto offCurve = good;
    // Length and tag stay right, so only a check of the curve equation can catch this one: with X
    // unchanged, Y moves by one.
    offCurve.back() ^= 0x01;
    auto longer = good;
    longer.push_back(0);
    auto wrongTag = good;
    wrongTag[0] = 0x06; // hybrid form
    // A valid point, but on another curve and 97 bytes long instead of 65.
    auto otherCurve = NISTKeyAgreement(NISTKeyAgreement::Curve::p384).publicKey();
    // The standard encoding of the point at infinity is this single zero byte.
    std::vector<std::uint8_t> infinity{0x00};
    for (const auto& p :
         {compressed, offCurve, longer, wrongTag, otherCurve, infinity, std::vector<std::uint8_t>{}})
        expectInvalidPublicKey([&] { key.sharedSecret(p); });
}

TEST(SHA2Hasher, DigestsAndCopiesMidStream)
{
    std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    EXPECT_EQ(SHA2Hasher::hash(SHA2Hasher::Algorithm::sha256, abc),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(SHA2Hasher::hash(SHA2Hasher::Algorithm::sha384, abc),
              hex("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134"
                  "c825a7"));
    EXPECT_EQ(SHA2Hasher::hash(SHA2Hasher::Algorithm::sha512, abc),
              hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
                  "feebbd454d4423"
                  "643ce80e2a9ac94fa54ca49f"));
    SHA2Hasher base(SHA2Hasher::Algorithm::sha256);
    base.update(std::span(abc).first(1));
    // Taken when "a" is already absorbed. Both objects then receive "bc" separately, the original
    // first, so the copy needs its own state for each to end up hashing "abc".
    SHA2Hasher copy = base;
    base.update(std::span(abc).subspan(1));
    copy.update(std::span(abc).subspan(1));
    EXPECT_EQ(base.finalize(), copy.finalize());
}
