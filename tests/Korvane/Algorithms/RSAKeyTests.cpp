#include "Common/TestSupport.h"
#include "Korvane/Algorithms/RSAError.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Algorithms/RSAPublicKey.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"
#include "Support/Hex.h"
#include "Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/sha.h>

using korvane::test::fromHex;
using korvane::test::toHex;
using rendossh::ByteBuffer;
namespace InsecureRSA = korvane::Insecure::RSA;

namespace {

std::string fixture(const std::string& name)
{
    return tavik::test::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/" + name);
}

std::shared_ptr<const InsecureRSA::PrivateKey> fixtureKey()
{
    return InsecureRSA::PrivateKey::fromSSHRsa(fixture("id_rsa_plain"));
}

// Hex of a modulus of exactly `bits` bits (odd, its top bit the highest).
std::string modulusHex(int bits)
{
    const int bytes = (bits + 7) / 8;
    std::vector<uint8_t> n(static_cast<std::size_t>(bytes), 0x02);
    n[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8)) | 0x01;
    n.back() |= 0x01;
    return toHex(n);
}

// Hex of a 32-bit big-endian length.
std::string lengthHex(std::size_t n)
{
    return toHex(std::vector<uint8_t>{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

TEST(RSAKeys, PublicKeyWireForm)
{
    // e = 65537; a 1024-bit n with its top bit set, so its mpint carries a zero byte in front.
    const std::string n = "c1" + modulusHex(1024).substr(2);
    auto blob = ByteBuffer(fromHex("00000003 010001 00000081 00" + n));
    const auto key = InsecureRSA::PublicKey::read(blob);
    EXPECT_EQ(blob.readableBytes(), 0u);
    EXPECT_EQ(toHex(key->rawRepresentation()), "00000003010001"
                                               "0000008100" +
                                                   n);
    ByteBuffer out;
    EXPECT_EQ(key->write(out), 4u + 3 + 4 + 129);
    EXPECT_EQ(toHex(out.readableBytesVector()), toHex(key->rawRepresentation()));
    EXPECT_EQ(key->publicKeyPrefix(), "ssh-rsa");

    // Extra leading zeros read to the same number.
    auto padded = ByteBuffer(fromHex("00000004 00010001 00000083 000000" + n));
    EXPECT_EQ(InsecureRSA::PublicKey::read(padded)->rawRepresentation(), key->rawRepresentation());

    for (std::string hex : {std::string("00000003 010001"), "00000003 010001 00000081 00" + n.substr(0, 20),
                            std::string("000000")}) {
        auto cut = ByteBuffer(fromHex(hex));
        try {
            InsecureRSA::PublicKey::read(cut);
            ADD_FAILURE() << hex;
        } catch (const korvane::RSAError& e) {
            EXPECT_EQ(e.message(), "Invalid signature format");
        }
    }
    auto noSignature = ByteBuffer(fromHex("000000"));
    EXPECT_THROW(InsecureRSA::Signature::read(noSignature), korvane::RSAError);
    EXPECT_THROW(key->encrypt(std::vector<uint8_t>{1}), korvane::KorvaneError);
}

// As OpenSSH: an RSA key under 1024 bits is refused wherever it is read ("Invalid key length"),
// naming its size; 1024 bits and more are read.
TEST(RSAKeys, KeysUnder1024BitsAreRefusedNamingTheirSize)
{
    for (int bits : {512, 768, 1023, 1024, 2048, 4096}) {
        SCOPED_TRACE(bits);
        const std::string n = modulusHex(bits);
        const bool topBit = (fromHex(n)[0] & 0x80) != 0;
        auto blob = ByteBuffer(fromHex("00000003 010001" + lengthHex(n.size() / 2 + (topBit ? 1 : 0)) +
                                       (topBit ? "00" : "") + n));
        try {
            InsecureRSA::PublicKey::read(blob);
            EXPECT_GE(bits, 1024);
        } catch (const korvane::RSAKeyTooShort& e) {
            EXPECT_LT(bits, 1024);
            EXPECT_EQ(e.bits(), bits);
            EXPECT_NE(std::string(e.what()).find("Invalid key length"), std::string::npos);
        }
    }
    // A user's key file holding a 768-bit key, made by python3-cryptography (ssh-keygen makes and
    // converts none so short, and OpenSSH refuses to load one).
    const auto made = korvane::test::runPython(
        "from cryptography.hazmat.primitives.asymmetric import rsa\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "k = rsa.generate_private_key(65537, 768)\n"
        "print(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.OpenSSH, s.NoEncryption()).decode())\n",
        {});
    ASSERT_NE(made.out.find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
    try {
        InsecureRSA::PrivateKey::fromSSHRsa(made.out);
        ADD_FAILURE() << "a 768-bit key file was read";
    } catch (const korvane::RSAKeyTooShort& e) {
        EXPECT_EQ(e.bits(), 768);
    }
}

// Some servers leave out the leading zero bytes of an RSA signature, about one in 256: OpenSSH
// puts them back before checking, and so do we. A signature longer than the modulus is refused.
TEST(RSAKeys, ASignatureShortOfItsLeadingZerosVerifies)
{
    const auto key = fixtureKey();
    const auto& publicKey = *key->rsaPublicKey();
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        data = korvane::test::bytesOf("exchange hash " + std::to_string(i));
        raw = key->signature(data, "rsa-sha2-256")->rawRepresentation();
        if (raw[0] == 0)
            break;
    }
    ASSERT_EQ(raw[0], 0) << "no signature with a leading zero among 100000";
    const std::vector<uint8_t> stripped(raw.begin() + 1, raw.end());
    EXPECT_TRUE(publicKey.isValidSignature(InsecureRSA::Signature(raw, "rsa-sha2-256"), data));
    EXPECT_TRUE(publicKey.isValidSignature(InsecureRSA::Signature(stripped, "rsa-sha2-256"), data));
    auto longer = raw;
    longer.insert(longer.begin(), 0);
    EXPECT_FALSE(publicKey.isValidSignature(InsecureRSA::Signature(longer, "rsa-sha2-256"), data));
    // Short of more than its zeros, it is another number.
    const auto firstNonZero = std::find_if(raw.begin(), raw.end(), [](uint8_t b) { return b != 0; });
    const std::vector<uint8_t> cut(firstNonZero + 1, raw.end());
    EXPECT_FALSE(publicKey.isValidSignature(InsecureRSA::Signature(cut, "rsa-sha2-256"), data));
}

TEST(RSAKeys, SignaturesVerifyAndTamperingIsNoticed)
{
    const auto key = fixtureKey();
    const auto data = korvane::test::bytesOf("exchange hash");
    const auto signature = key->signature(data);
    EXPECT_EQ(signature->signaturePrefix(), "ssh-rsa");
    EXPECT_EQ(signature->rawRepresentation().size(), 256u);
    ByteBuffer out;
    EXPECT_EQ(signature->write(out), 260u);
    auto back = InsecureRSA::Signature::read(out);
    const auto& publicKey = *key->rsaPublicKey();
    EXPECT_TRUE(publicKey.isValidSignature(*back, data));

    auto otherData = data;
    otherData[0] ^= 1;
    EXPECT_FALSE(publicKey.isValidSignature(*signature, otherData));
    auto raw = signature->rawRepresentation();
    raw[100] ^= 1;
    EXPECT_FALSE(publicKey.isValidSignature(InsecureRSA::Signature(raw), data));

    struct NotRSA : rendossh::RendoSSHSignatureProtocol {
        std::string signaturePrefix() const override { return "ssh-ed25519"; }
        std::vector<uint8_t> rawRepresentation() const override { return std::vector<uint8_t>(64, 1); }
        size_t write(ByteBuffer&) const override { return 0; }
    };
    EXPECT_FALSE(
        publicKey.isValidSignature(static_cast<const rendossh::RendoSSHSignatureProtocol&>(NotRSA{}), data));
}

// python3-cryptography checks our signature against the key's public line from ssh-keygen.
TEST(RSAKeys, SignatureVerifiesWithAnIndependentImplementation)
{
    const auto signature = fixtureKey()->signature(korvane::test::bytesOf("payload"));
    const auto result = korvane::test::runPython(
        "import sys\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "key = serialization.load_ssh_public_key(open(sys.argv[1], 'rb').read())\n"
        "key.verify(bytes.fromhex(sys.argv[2]), b'payload', padding.PKCS1v15(), hashes.SHA1())\n"
        "print('verified')\n",
        {std::string(TAVIK_FIXTURES_DIR) + "/keys/id_rsa_plain.pub", toHex(signature->rawRepresentation())});
    EXPECT_EQ(result.out, "verified\n");
}

// RFC 8332: one key signs under "rsa-sha2-512", "rsa-sha2-256" and "ssh-rsa"; each signature carries
// its name, reads back under it, verifies only as what it names, and matches an independent
// implementation's digest.
TEST(RSAKeys, EveryNameSignsWithItsOwnDigest)
{
    const auto key = fixtureKey();
    EXPECT_EQ(key->signatureAlgorithms(),
              (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
    const auto data = korvane::test::bytesOf("user-authentication payload");
    const auto& publicKey = *key->rsaPublicKey();
    struct Case {
        const char* name;
        const char* pythonHash;
    };
    const Case cases[] = {{"rsa-sha2-512", "SHA512"}, {"rsa-sha2-256", "SHA256"}, {"ssh-rsa", "SHA1"}};
    std::vector<std::vector<uint8_t>> raws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signature = key->signature(data, c.name);
        EXPECT_EQ(signature->signaturePrefix(), c.name);
        EXPECT_EQ(signature->rawRepresentation().size(), 256u);
        ByteBuffer out;
        signature->write(out);
        const auto back = InsecureRSA::Signature::read(out, c.name);
        EXPECT_EQ(back->signaturePrefix(), c.name);
        EXPECT_TRUE(publicKey.isValidSignature(*back, data));
        // The same bytes under another name do not verify: the name says which digest was signed.
        for (const auto& other : cases)
            if (std::string(other.name) != c.name) {
                EXPECT_FALSE(publicKey.isValidSignature(
                    InsecureRSA::Signature(signature->rawRepresentation(), other.name), data))
                    << other.name;
            }
        const auto result = korvane::test::runPython(
            "import sys\n"
            "from cryptography.hazmat.primitives import hashes, serialization\n"
            "from cryptography.hazmat.primitives.asymmetric import padding\n"
            "key = serialization.load_ssh_public_key(open(sys.argv[1], 'rb').read())\n"
            "key.verify(bytes.fromhex(sys.argv[2]), b'user-authentication payload', padding.PKCS1v15(),\n"
            "           getattr(hashes, sys.argv[3])())\n"
            "print('verified')\n",
            {std::string(TAVIK_FIXTURES_DIR) + "/keys/id_rsa_plain.pub",
             toHex(signature->rawRepresentation()), c.pythonHash});
        EXPECT_EQ(result.out, "verified\n");
        raws.push_back(signature->rawRepresentation());
    }
    EXPECT_NE(raws[0], raws[1]);
    EXPECT_NE(raws[1], raws[2]);
    // The one-argument form is the legacy "ssh-rsa"; an unknown name signs nothing.
    EXPECT_EQ(key->signature(data)->rawRepresentation(), raws[2]);
    EXPECT_THROW(key->signature(data, "rsa-sha2-384"), korvane::KorvaneError);
}

TEST(RSAKeys, GroupFourteenKeyPair)
{
    const auto pair = InsecureRSA::PrivateKey::groupFourteenKeyPair(4096, std::vector<uint8_t>{1, 0, 1});
    EXPECT_EQ(BN_num_bits(pair->privateExponent()), 2047);
    BIGNUM* p = BN_get_rfc3526_prime_2048(nullptr);
    EXPECT_LT(BN_cmp(pair->rsaPublicKey()->modulus(), p), 0);
    EXPECT_TRUE(BN_is_word(pair->rsaPublicKey()->publicExponent(), 65537));
    // y = 2^x mod p
    BIGNUM* g = BN_new();
    BIGNUM* y = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_set_word(g, 2);
    BN_mod_exp(y, g, pair->privateExponent(), p, ctx);
    EXPECT_EQ(BN_cmp(y, pair->rsaPublicKey()->modulus()), 0);
    BN_CTX_free(ctx);
    BN_free(y);
    BN_free(g);
    BN_free(p);
    const auto another = InsecureRSA::PrivateKey::groupFourteenKeyPair(0, std::vector<uint8_t>{1, 0, 1});
    EXPECT_NE(BN_cmp(another->privateExponent(), pair->privateExponent()), 0);
}

} // namespace

namespace {

using rendossh::openssl::BigNum;

BigNum bignum()
{
    return BigNum(BN_new());
}

// An RSA key over a fresh 2048-bit modulus with public exponent `e` (raised by 2 until it suits the
// modulus), and a PKCS #1 v1.5 SHA-256 signature of `data` made with it by hand.
struct HandMadeKey {
    std::shared_ptr<const InsecureRSA::PublicKey> key;
    InsecureRSA::Signature signature;
};

HandMadeKey handMadeKey(BigNum e, std::span<const std::uint8_t> data)
{
    BN_CTX* ctx = BN_CTX_new();
    auto p = bignum(), q = bignum(), n = bignum(), phi = bignum(), p1 = bignum(), q1 = bignum(), d = bignum(),
         gcd = bignum();
    EXPECT_EQ(BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(BN_generate_prime_ex(q.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
    BN_mul(n.get(), p.get(), q.get(), ctx);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    for (;;) {
        BN_gcd(gcd.get(), e.get(), phi.get(), ctx);
        if (BN_is_one(gcd.get()))
            break;
        BN_add_word(e.get(), 2);
    }
    BN_mod_inverse(d.get(), e.get(), phi.get(), ctx);
    // EMSA-PKCS1-v1_5: 00 01 FF.. 00 DigestInfo(SHA-256) digest.
    std::vector<std::uint8_t> em(256, 0xFF);
    const std::vector<std::uint8_t> prefix = fromHex("3031300d060960864801650304020105000420");
    std::vector<std::uint8_t> digest(32);
    SHA256(data.data(), data.size(), digest.data());
    em[0] = 0;
    em[1] = 1;
    const std::size_t tail = prefix.size() + digest.size();
    em[256 - tail - 1] = 0;
    std::copy(prefix.begin(), prefix.end(), em.end() - static_cast<long>(tail));
    std::copy(digest.begin(), digest.end(), em.end() - static_cast<long>(digest.size()));
    auto m = BigNum(BN_bin2bn(em.data(), static_cast<int>(em.size()), nullptr)), s = bignum();
    BN_mod_exp(s.get(), m.get(), d.get(), n.get(), ctx);
    std::vector<std::uint8_t> raw(256);
    BN_bn2binpad(s.get(), raw.data(), static_cast<int>(raw.size()));
    BN_CTX_free(ctx);
    return {std::make_shared<InsecureRSA::PublicKey>(std::move(e), std::move(n)),
            InsecureRSA::Signature(raw, "rsa-sha2-256")};
}

// Checking a signature costs in the size of the public exponent; a client chooses its key's, and
// 3000-odd bits made each check cost a private key's work. Like OpenSSL's own check for larger
// moduli, an exponent of more than 64 bits is refused.
TEST(RSAKeys, AnExponentBeyondSixtyFourBitsIsRefused)
{
    const std::vector<std::uint8_t> data{'s', 'i', 'g', 'n', 'e', 'd'};
    struct Case {
        const char* name;
        int bits; // 0: 65537
        bool valid;
    };
    const Case cases[] = {
        {"65537", 0, true}, {"64 bits", 64, true}, {"65 bits", 65, false}, {"2000 bits", 2000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = bignum();
        if (c.bits == 0) {
            BN_set_word(e.get(), 65537);
        } else {
            // Odd, with exactly that many bits.
            BN_rand(e.get(), c.bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        }
        const auto made = handMadeKey(std::move(e), data);
        EXPECT_EQ(made.key->isValidSignature(made.signature, data), c.valid);
    }
}

} // namespace
