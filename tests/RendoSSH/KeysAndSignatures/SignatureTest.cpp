/*
 * Checks how signatures move between their in-memory form and the SSH wire form, and that private
 * keys of different kinds produce signatures their public keys accept. In memory an ECDSA
 * signature is r and s side by side at fixed width; on the wire each is a variable-length mpint,
 * and most of the edge cases come from that conversion. ecdsaBlob builds wire input by hand,
 * including forms the library's writer would not produce. Outside reference points are signatures
 * from python3-cryptography and an RFC 8032 test vector, so the tests do not rest on the library
 * agreeing with itself. The Python test needs that package to be installed.
 */
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"
#include "RendoSSH/KeysAndSignatures/SHA2.h"
#include "RendoSSH/RendoSSHError.h"

#include "Support/WireTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace rendossh;
using rendossh::test::fromHex;
using rendossh::test::toHex;

namespace {

// Writes r and s exactly as given, without mpint normalisation, so that callers can send padded,
// negative or oversized components. Both sit inside one outer length-prefixed string that follows
// the name: a 33-byte r and a 31-byte s make a body of 4+33+4+31 = 72 bytes.
ByteBuffer ecdsaBlob(std::string_view name, const std::vector<std::uint8_t>& r,
                     const std::vector<std::uint8_t>& s)
{
    ByteBuffer b;
    b.writeSSHString(name);
    b.writeCompositeSSHString([&](ByteBuffer& body) {
        return body.writeSSHString(std::span<const std::uint8_t>(r)) +
               body.writeSSHString(std::span<const std::uint8_t>(s));
    });
    return b;
}

} // namespace

TEST(Signature, PositiveMPIntEncodings)
{
    // Leading zeros are dropped, and one zero is put back when the top bit would otherwise mark
    // the number as negative: "80" becomes length 2 with bytes 00 80, and "0080" gives the same.
    // Zero, written as no bytes or as "0000", is an empty string of length 0. Trailing zeros are
    // part of the value, so "ff00" keeps its last byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "00000000"},           {"0000", "00000000"},     {"7f", "000000017f"},
        {"80", "000000020080"},     {"0080", "000000020080"}, {"000102", "000000020102"},
        {"ff00", "0000000300ff00"},
    };
    for (const auto& [number, wire] : cases) {
        ByteBuffer b;
        auto n = writePositiveMPInt(b, fromHex(number));
        EXPECT_EQ(toHex(b.readableBytesView()), wire) << number;
        // The returned count includes the 4-byte length, not just the number's own bytes.
        EXPECT_EQ(n, b.readableBytes());
    }
}

TEST(Signature, ECDSAComponentsRoundTripWhateverTheirLeadingBytes)
{
    // For P-256 the first 32 bytes are r and the last 32 are s.
    std::vector<std::uint8_t> raw(64, 0x11);
    raw[0] = 0x80; // r with its top bit set: 33-byte mpint
    raw[32] = 0x00;
    raw[33] = 0x05; // s with a leading zero: shorter mpint
    auto sig = RendoSSHSignature::ecdsa(ECDSACurve::p256, raw);
    ByteBuffer b;
    auto n = writeSSHSignature(b, sig);
    EXPECT_EQ(n, b.readableBytes());
    // The lengths are inspected on a copy, since reading moves the reader index and b must still
    // be whole for readSSHSignature below.
    ByteBuffer copy = b;
    // Steps over the algorithm name; the next string is the body holding r and s.
    copy.readSSHString();
    ByteBuffer body = *copy.readSSHString();
    EXPECT_EQ(body.readSSHString()->readableBytes(), 33u);
    EXPECT_EQ(body.readSSHString()->readableBytes(), 31u);
    auto back = readSSHSignature(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == sig);
    EXPECT_EQ(back->hashValue(), sig.hashValue());

    // A 33-byte r with its leading zero and a 31-byte s are placed right-aligned.
    std::vector<std::uint8_t> r(33, 0xAA);
    r[0] = 0;
    std::vector<std::uint8_t> s(31, 0x3B);
    auto blob = ecdsaBlob("ecdsa-sha2-nistp256", r, s);
    auto read = readSSHSignature(blob);
    ASSERT_TRUE(read);
    const auto& rawRead = std::get<RendoSSHSignature::ECDSA>(read->backingSignature()).rawRepresentation;
    // Expected hex is 32 bytes of aa, then a zero that fills s up to 32 bytes, then 31 bytes of
    // 3b, 128 digits in all. Without that zero, s would start one byte early and the signature
    // would be a different one.
    std::string expected = std::string(64, 'a') + "00";
    for (int i = 0; i < 31; ++i)
        expected += "3b";
    EXPECT_EQ(toHex(rawRead), expected);
}

// As OpenSSH reads r and s: any number of leading zero bytes (a signer that pads each to the
// curve size and then adds the mpint's own zero sends two), and never a negative number.
TEST(Signature, ECDSAComponentsWithAnyLeadingZerosVerifyAndNegativeOnesAreRefused)
{
    const std::vector<std::uint8_t> data{'h', 'a', 's', 'h'};
    for (ECDSACurve curve : {ECDSACurve::p256, ECDSACurve::p384, ECDSACurve::p521}) {
        const auto key = RendoSSHPrivateKey(ECDSAPrivateKey::generate(curve));
        const auto signature = key.sign(std::span<const std::uint8_t>(data));
        const auto& raw = std::get<RendoSSHSignature::ECDSA>(signature.backingSignature()).rawRepresentation;
        // Width of one component: 32, 48 or 66 bytes for the three curves.
        const std::size_t p = raw.size() / 2;
        const std::string name(curveInfo(curve).keyPrefix);
        // Returns the component starting at offset (0 for r, p for s) with the given number of
        // zero bytes in front. Five zeros before a P-521 component give 71 bytes, so a reader has
        // to strip zeros before it compares the length with the curve size.
        auto padded = [&](std::size_t offset, std::size_t zeros) {
            std::vector<std::uint8_t> v(zeros, 0);
            v.insert(v.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                     raw.begin() + static_cast<std::ptrdiff_t>(offset + p));
            return v;
        };
        // Starts at one zero because a freshly made component may have its top bit set, and
        // without a zero it would be read as negative.
        for (std::size_t zeros : {1u, 2u, 5u}) {
            SCOPED_TRACE(name + " with " + std::to_string(zeros) + " leading zeros");
            auto blob = ecdsaBlob(name, padded(0, zeros), padded(p, zeros));
            const auto read = readSSHSignature(blob);
            ASSERT_TRUE(read);
            EXPECT_TRUE(*read == signature);
            EXPECT_TRUE(key.publicKey().isValidSignature(*read, std::span<const std::uint8_t>(data)));
        }
        // A component whose top bit is set without a zero byte before it is a negative mpint.
        std::vector<std::uint8_t> negative(p, 0x22);
        negative[0] = 0x80;
        // Puts the negative value in one position at a time. The other component gets one leading
        // zero so that it is certainly valid and cannot be the reason for the exception.
        for (bool inR : {true, false}) {
            auto blob =
                inR ? ecdsaBlob(name, negative, padded(p, 1)) : ecdsaBlob(name, padded(0, 1), negative);
            EXPECT_THROW(readSSHSignature(blob), RendoSSHError) << name;
            EXPECT_EQ(blob.readerIndex(), 0u);
        }
    }
}

TEST(Signature, OversizedECDSAComponentsAreRefused)
{
    // Still longer than the point size without their leading zeros.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> cases = {
        {std::vector<std::uint8_t>(33, 0x7F), std::vector<std::uint8_t>(32, 1)},
        {std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(1000, 1)},
        {[] {
             std::vector<std::uint8_t> v(34, 1);
             v[0] = 0;
             return v;
         }(),
         std::vector<std::uint8_t>(32, 1)},
    };
    for (const auto& [r, s] : cases) {
        auto blob = ecdsaBlob("ecdsa-sha2-nistp256", r, s);
        EXPECT_THROW(readSSHSignature(blob), RendoSSHError);
        EXPECT_EQ(blob.readerIndex(), 0u);
    }
}

TEST(Signature, ReadsStopCleanlyAndUnknownNamesFail)
{
    // The components are filler and no real signature; reading only takes the structure apart and
    // does not verify.
    auto blob =
        ecdsaBlob("ecdsa-sha2-nistp384", std::vector<std::uint8_t>(48, 1), std::vector<std::uint8_t>(48, 2));
    // Each strict prefix, even one that ends inside the body, gives an empty result and leaves the
    // reader index at the start, so that the read can be repeated with more data.
    for (std::size_t cut = 0; cut < blob.readableBytes(); ++cut) {
        auto part = *blob.getSlice(0, cut);
        EXPECT_FALSE(readSSHSignature(part)) << cut;
        EXPECT_EQ(part.readerIndex(), 0u);
    }
    // Bytes after s inside the body are ignored.
    ByteBuffer extra;
    extra.writeSSHString(std::string_view("ecdsa-sha2-nistp256"));
    // The junk is counted in the body's length, so it lies within the signature's own string and
    // not after it.
    extra.writeCompositeSSHString([](ByteBuffer& body) {
        return body.writeSSHString(std::vector<std::uint8_t>(32, 3)) +
               body.writeSSHString(std::vector<std::uint8_t>(32, 4)) + body.writeString("junk");
    });
    EXPECT_TRUE(readSSHSignature(extra));

    // Ed25519 bytes of any length are taken; only verification looks at them.
    ByteBuffer ten;
    ten.writeSSHString(std::string_view("ssh-ed25519"));
    ten.writeSSHString(std::vector<std::uint8_t>(10, 9));
    auto shortSig = readSSHSignature(ten);
    ASSERT_TRUE(shortSig);
    auto key = RendoSSHPrivateKey(Ed25519PrivateKey::generate()).publicKey();
    // A wrong length makes verification return false; it does not throw.
    EXPECT_FALSE(key.isValidSignature(*shortSig, std::vector<std::uint8_t>{1}));

    ByteBuffer unknown;
    // The byte FF is not valid UTF-8, so the diagnostics must show the replacement character,
    // bytes EF BF BD, in its place. A try block is used because both the error type and the text
    // need checking.
    unknown.writeSSHString(std::string_view("ssh-rsa\xff"));
    unknown.writeSSHString(std::string_view("sig"));
    try {
        readSSHSignature(unknown);
        // Without this, a read that returned normally would let the test pass.
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_TRUE(e.type() == RendoSSHError::ErrorType::unknownSignature);
        EXPECT_EQ(*e.diagnostics(), "ssh-rsa\xEF\xBF\xBD");
    }
    EXPECT_EQ(unknown.readerIndex(), 0u);
}

TEST(Signature, Ed25519FromTheWireEqualsTheSameBytesMadeLocally)
{
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto local = RendoSSHSignature::ed25519(ByteBuffer(bytes));
    ByteBuffer wire;
    // Puts the signature at offset 6 of its buffer, so that equality and hash are shown to depend
    // on the bytes and not on where they were read from.
    wire.writeString("prefix");
    writeSSHSignature(wire, local);
    wire.moveReaderIndex(6);
    auto read = readSSHSignature(wire);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == local);
    EXPECT_EQ(read->hashValue(), local.hashValue());
    // The same 64 bytes also have the right size for a P-256 signature, so only the kind can tell
    // the two apart.
    EXPECT_FALSE(*read == RendoSSHSignature::ecdsa(ECDSACurve::p256, bytes));
}

// Signatures made by an independent implementation (python3-cryptography) verify with our keys,
// and any change to message or signature makes them fail.
TEST(Signature, SignaturesFromPythonCryptographyVerify)
{
    // The first output line is the message in hex, and each later line holds kind, public key and
    // signature separated by spaces. Python returns ECDSA signatures in DER, so the script decodes
    // r and s and pads each to the curve width of 32, 48 or 66 bytes, which is the layout
    // RendoSSHSignature::ecdsa is given below.
    const std::string script = R"PY(
from cryptography.hazmat.primitives.asymmetric import ed25519, ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives import hashes, serialization
msg = b"message signed by python3-cryptography"
print(msg.hex())
k = ed25519.Ed25519PrivateKey.generate()
pub = k.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
print("ed25519", pub.hex(), k.sign(msg).hex())
for curve, h, size in ((ec.SECP256R1(), hashes.SHA256(), 32), (ec.SECP384R1(), hashes.SHA384(), 48), (ec.SECP521R1(), hashes.SHA512(), 66)):
    k = ec.generate_private_key(curve)
    pub = k.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    r, s = decode_dss_signature(k.sign(msg, ec.ECDSA(h)))
    print(curve.name, pub.hex(), r.to_bytes(size, "big").hex() + s.to_bytes(size, "big").hex())
)PY";
    std::istringstream out(test::runPython(script));
    std::string msgHex;
    out >> msgHex;
    const auto message = fromHex(msgHex);
    int checked = 0;
    // Takes three words per round and ends when a full set can no longer be read.
    for (std::string kind, pubHex, sigHex; out >> kind >> pubHex >> sigHex;) {
        SCOPED_TRACE(kind);
        auto pub = fromHex(pubHex);
        auto raw = fromHex(sigHex);
        std::optional<RendoSSHPublicKey> key;
        std::optional<RendoSSHSignature> signature;
        if (kind == "ed25519") {
            key.emplace(Ed25519PublicKey(pub));
            signature.emplace(RendoSSHSignature::ed25519(ByteBuffer(raw)));
        } else {
            // The names are the ones Python prints for its curves; anything other than the first
            // two is treated as P-521.
            ECDSACurve curve = kind == "secp256r1"   ? ECDSACurve::p256
                               : kind == "secp384r1" ? ECDSACurve::p384
                                                     : ECDSACurve::p521;
            key.emplace(ECDSAPublicKey(curve, pub));
            signature.emplace(RendoSSHSignature::ecdsa(curve, raw));
        }
        // Through the wire form and back, to check the blob writer and reader too.
        ByteBuffer wire;
        writeSSHSignature(wire, *signature);
        auto reread = readSSHSignature(wire);
        ASSERT_TRUE(reread);
        EXPECT_TRUE(key->isValidSignature(*reread, message));
        auto changed = message;
        // Turns the fourth character of the message from 's' into 'S'.
        changed[3] ^= 0x20;
        EXPECT_FALSE(key->isValidSignature(*reread, changed));
        auto tamperedRaw = raw;
        // Hits the second byte of the second half, which is s for ECDSA, and leaves the first half
        // as it was.
        tamperedRaw[raw.size() / 2 + 1] ^= 0x01;
        auto tampered =
            kind == "ed25519"
                ? RendoSSHSignature::ed25519(ByteBuffer(tamperedRaw))
                : RendoSSHSignature::ecdsa(
                      std::get<RendoSSHSignature::ECDSA>(signature->backingSignature()).curve, tamperedRaw);
        EXPECT_FALSE(key->isValidSignature(tampered, message));
        ++checked;
    }
    // Empty or shortened script output would run the loop too few times without failing any check,
    // so the count is verified: one Ed25519 key and three curves.
    EXPECT_EQ(checked, 4);
}

namespace {

// A software stand-in for the hardware key store.
class SoftwareHardwareKey : public HardwareP256SigningKey {
public:
    SoftwareHardwareKey() : key_(ECDSAPrivateKey::generate(ECDSACurve::p256)) {}
    std::vector<std::uint8_t> publicKeyX963Representation() const override
    {
        // Does not look at locked, so the public key stays readable while signing is refused.
        return key_.publicKey().x963Representation();
    }
    std::vector<std::uint8_t> signature(std::span<const std::uint8_t> message) const override
    {
        if (locked)
            throw std::runtime_error("device locked");
        return key_.signature(message);
    }
    // Looked at on each signing call, so a test can flip it after the key has been wrapped in a
    // RendoSSHPrivateKey.
    bool locked = false;

private:
    ECDSAPrivateKey key_;
};

} // namespace

TEST(PrivateKey, EveryKindSignsForItsOneHostKeyAlgorithm)
{
    // The test keeps its own pointer to the object that it passes to secureEnclaveP256, which is
    // how it can lock the device later.
    auto hardware = std::make_shared<SoftwareHardwareKey>();
    // The hardware key has to stay last: the checks after the loop reach it as keys[4].
    const std::vector<std::pair<RendoSSHPrivateKey, std::string>> keys = {
        {RendoSSHPrivateKey(Ed25519PrivateKey::generate()), "ssh-ed25519"},
        {RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256)), "ecdsa-sha2-nistp256"},
        {RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384)), "ecdsa-sha2-nistp384"},
        {RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p521)), "ecdsa-sha2-nistp521"},
        {RendoSSHPrivateKey::secureEnclaveP256(hardware), "ecdsa-sha2-nistp256"},
    };
    // All kinds sign the same 48-byte SHA-384 digest, whatever the size of their curve.
    const auto hash = digest(SHA2Algorithm::sha384, std::vector<std::uint8_t>{1, 2, 3});
    for (const auto& [key, name] : keys) {
        SCOPED_TRACE(name);
        EXPECT_EQ(key.hostKeyAlgorithms(), std::vector<std::string>{name});
        EXPECT_EQ(key.publicKey().keyPrefix(), name);
        auto signature = key.sign(hash);
        EXPECT_EQ(signature.algorithmName(), name);
        EXPECT_TRUE(key.publicKey().isValidSignature(signature, hash));
    }
    // The hardware key's public key is an ordinary P-256 key of the same point.
    EXPECT_TRUE(keys[4].first.publicKey() ==
                RendoSSHPublicKey(ECDSAPublicKey(ECDSACurve::p256, hardware->publicKeyX963Representation())));
    // Its failures pass through unchanged.
    hardware->locked = true;
    EXPECT_THROW(keys[4].first.sign(hash), std::runtime_error);
}

TEST(PrivateKey, KeysFromFixedBytesMatchRFC8032)
{
    // RFC 8032 section 7.1, test 1.
    auto key = Ed25519PrivateKey::fromSeed(
        fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(toHex(key.publicKey().rawRepresentation()),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_EQ(toHex(key.signature({})), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                        "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // A seed must be exactly 32 bytes. A P-256 scalar must lie between 1 and the group order minus
    // 1, so both zero and 32 bytes of FF, which exceeds the order, are refused.
    EXPECT_THROW(Ed25519PrivateKey::fromSeed(std::vector<std::uint8_t>(31)), CryptographyError);
    EXPECT_THROW(ECDSAPrivateKey::fromScalar(ECDSACurve::p256, std::vector<std::uint8_t>(32, 0)),
                 CryptographyError);
    EXPECT_THROW(ECDSAPrivateKey::fromScalar(ECDSACurve::p256, std::vector<std::uint8_t>(32, 0xFF)),
                 CryptographyError);
    auto ec = ECDSAPrivateKey::fromScalar(ECDSACurve::p256, std::vector<std::uint8_t>(32, 0x42));
    // ECDSA signatures can differ from run to run, so this one is verified with the matching
    // public key and not compared with fixed bytes.
    auto sig = ec.signature(std::vector<std::uint8_t>{9});
    EXPECT_TRUE(ec.publicKey().isValidSignature(sig, std::vector<std::uint8_t>{9}));
}
