// Known-answer tests of the symmetric primitives: RFC 4231 (HMAC), the GCM specification's test
// cases 4 and 16 (AES-128/256-GCM) and NIST SP 800-38A F.5.5 (AES-256-CTR).

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/TransportProtection/AESCTR.h"
#include "RendoSSH/TransportProtection/AESGCM.h"
#include "RendoSSH/TransportProtection/HMAC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rendossh;

namespace {
// Reads two digits per byte. A last unpaired digit is dropped without an error, so "0b3" gives
// only 0x0b.
std::vector<std::uint8_t> hex(const std::string& s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}
std::vector<std::uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}
} // namespace

// RFC 4231 for SHA-2; the same inputs' SHA-1 codes are RFC 2202's (its cases 1, 2 and 6).
TEST(HMAC, RFC4231Vectors)
{
    struct Case {
        std::vector<std::uint8_t> key, data;
        std::string sha256, sha512, sha1;
    };
    // The keys are 20, 4 and 131 bytes long. The last exceeds the hash block sizes, 64 bytes for
    // SHA-1 and SHA-256 and 128 for SHA-512, so HMAC has to hash it first.
    const Case cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9"
         "d914eeb61f1"
         "702e696c203a126854",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcae"
         "ab1a34d4a6b"
         "4b636e070a38bce737",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<std::uint8_t>(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e"
         "64f73f63f0a"
         "ec8b915a985d786598",
         "90d0dace1c1bdc957339307803160335bde6df2b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HMAC::authenticationCode(HMAC::Algorithm::sha256, c.key, c.data), hex(c.sha256));
        EXPECT_EQ(HMAC::authenticationCode(HMAC::Algorithm::sha512, c.key, c.data), hex(c.sha512));
        EXPECT_EQ(HMAC::authenticationCode(HMAC::Algorithm::sha1, c.key, c.data), hex(c.sha1));
        // Split updates and a reused key give the same code.
        HMAC h(HMAC::Algorithm::sha512, c.key);
        // The second round shows that begin() discards the finished state but keeps the key. The
        // split at 3 fits each case, as the shortest data is 8 bytes.
        for (int round = 0; round < 2; ++round) {
            h.begin();
            h.update(std::span(c.data).first(3));
            h.update(std::span(c.data).subspan(3));
            std::vector<std::uint8_t> out(64);
            h.finish(out);
            EXPECT_EQ(out, hex(c.sha512));
        }
    }
}

TEST(HMAC, ValidityCheckComparesEveryByte)
{
    auto code = HMAC::authenticationCode(HMAC::Algorithm::sha256, text("k"), text("m"));
    EXPECT_TRUE(HMAC::isValidAuthenticationCode(code, code));
    // Flips one bit in bytes 0, 16 and 31 of the 32-byte code, so a comparison that covers only
    // one end would be caught.
    for (std::size_t i : {std::size_t(0), code.size() / 2, code.size() - 1}) {
        auto bad = code;
        bad[i] ^= 0x01;
        EXPECT_FALSE(HMAC::isValidAuthenticationCode(bad, code));
    }
    // A correct but shortened code must fail as well: 31 matching bytes are not enough.
    EXPECT_FALSE(HMAC::isValidAuthenticationCode(std::span(code).first(31), code));
}

TEST(AESGCM, SpecificationTestCasesSealAndOpen)
{
    const auto plain =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e244"
            "9a6b525b16aedf5aa0de657ba637b39");
    // The 20 bytes here and the 60 bytes of plaintext are not multiples of 16, so both end in a
    // partial block.
    const auto aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const auto iv = hex("cafebabefacedbaddecaf888");
    struct Case {
        std::string key, cipher, tag;
    };
    const Case cases[] = {
        {"feffe9928665731c6d6a8f9467308308",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba"
         "30b396a0aac9"
         "73d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f"
         "61e6393ba7a0"
         "abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        AESGCM gcm(hex(c.key));
        // seal() and open() work in place, hence the copy. After open() the same buffer must hold
        // the plaintext again.
        auto buf = plain;
        std::array<std::uint8_t, 16> tag{};
        gcm.seal(std::span<const std::uint8_t, 12>(iv.data(), 12), aad, buf, tag);
        EXPECT_EQ(buf, hex(c.cipher));
        EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()), hex(c.tag));
        gcm.open(std::span<const std::uint8_t, 12>(iv.data(), 12), aad, buf, tag);
        EXPECT_EQ(buf, plain);

        // Tampering with the text, the tag or the additional data fails the tag check.
        auto cipher = hex(c.cipher);
        auto badAad = aad;
        badAad[0] ^= 1;
        auto badTag = tag;
        // The top bit of the last tag byte, so a check of a truncated tag would miss the change.
        badTag[15] ^= 0x80;
        auto badText = cipher;
        badText[5] ^= 0x04;
        struct Tamper {
            std::vector<std::uint8_t> text, aad;
            std::array<std::uint8_t, 16> tag;
        };
        // Each entry spoils one input and leaves the other two intact. The loop takes copies
        // because open() needs writable text, while elements of an initializer list are const.
        for (auto t : {Tamper{badText, aad, tag}, Tamper{cipher, badAad, tag}, Tamper{cipher, aad, badTag}}) {
            try {
                gcm.open(std::span<const std::uint8_t, 12>(iv.data(), 12), t.aad, t.text, t.tag);
                ADD_FAILURE() << "tampered box opened";
            } catch (const CryptographyError& e) {
                EXPECT_EQ(e.kind(), CryptographyError::Kind::authenticationFailure);
            }
        }
    }
    // Two bytes is not an AES key size.
    EXPECT_THROW(AESGCM(hex("0011")), CryptographyError);
}

TEST(AESCTR, NISTVectorAndCounterWrap)
{
    AESCTR ctr(hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
    std::array<std::uint8_t, 16> counter{};
    auto c0 = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::copy(c0.begin(), c0.end(), counter.begin());
    auto plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52e"
            "ff69f2445df4f9b17ad2b417be66c3710");
    // Same size as the input, since CTR is a stream mode and adds no padding.
    std::vector<std::uint8_t> out(plain.size());
    ctr.apply(counter, plain, out);
    EXPECT_EQ(
        out,
        hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
            "dfc9c58db67aada613c2dd08457941a6"));
    // In place, and decryption is the same operation.
    ctr.apply(counter, out, out);
    // Holds only if the first call left `counter` as it was, because decryption has to produce the
    // same keystream again.
    EXPECT_EQ(out, plain);

    // The whole 128-bit block counts: after all ones comes all zeros.
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    std::array<std::uint8_t, 16> zeros{};
    // Encrypting zeros exposes the raw keystream: `across` gets the block for the all-ones
    // counter, then the block for its successor.
    std::vector<std::uint8_t> z(32, 0), across(32), fromZero(16);
    ctr.apply(ones, z, across);
    ctr.apply(zeros, std::span(z).first(16), fromZero);
    // A counter that wrapped only its low 32 bits would have ff in its first twelve bytes for the
    // second block, and the halves would differ.
    EXPECT_TRUE(std::equal(fromZero.begin(), fromZero.end(), across.begin() + 16));
    // The key is four bytes long, which AES does not allow.
    EXPECT_THROW(AESCTR(hex("00112233")), CryptographyError);
}
