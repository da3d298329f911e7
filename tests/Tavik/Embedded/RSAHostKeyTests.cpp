/*
 * Checks how an RSA host key and its signatures are read, written, size-limited, verified and
 * registered with the SSH engine. Synthetic keys run from modulusOf through fieldsOf into a
 * ByteBuffer that RSAHostPublicKey::read consumes, so sizes and padding can be chosen freely. The
 * verification tests instead read a fixture's public line, sign with the matching private fixture
 * and hand the raw bytes to the key. Engine registration is state shared by the whole process, so
 * tests that parse through the engine register first, and repeating that call must change nothing.
 */
#include "Common/TestSupport.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "Tavik/Embedded/RSAHostKeyBuffer.h"
#include "Tavik/Embedded/RSAHostKeyError.h"
#include "Tavik/Embedded/RSAHostPublicKey.h"

#include <gtest/gtest.h>

#include <algorithm>

using rendossh::ByteBuffer;
using tavik::RSAHostPublicKey;
using tavik::RSAHostSignature;

namespace {

// Spaces are dropped before the digits are paired, so "00000001 7f" gives five bytes and "" gives
// an empty vector. A lone last digit would be ignored.
std::vector<uint8_t> hex(std::string_view text)
{
    std::vector<uint8_t> out;
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string fixture(const std::string& name)
{
    return tavik::test::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/" + name);
}

// The fields after the name in a one-line public key.
ByteBuffer keyFields(const std::string& pubLine)
{
    // The base64 lies between the first and second space. With no second space, find returns npos
    // and the huge count makes substr take the rest of the line.
    const auto start = pubLine.find(' ') + 1;
    ByteBuffer blob(*rendossh::base64Decode(pubLine.substr(start, pubLine.find(' ', start) - start)));
    // Moves past the key name, because RSAHostPublicKey::read starts at e.
    blob.readSSHString();
    return blob;
}

// A modulus of exactly `bits` bits (odd, its top bit the highest), as big-endian bytes.
std::vector<uint8_t> modulusOf(int bits)
{
    // The byte count rounds up: 1023 and 1024 bits both give 128 bytes, and just the first byte
    // differs, 0x41 against 0x81.
    std::vector<uint8_t> n(static_cast<std::size_t>((bits + 7) / 8), 0x02);
    n[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8)) | 0x01;
    n.back() |= 0x01;
    return n;
}

// The fields of a key: mpint e = 65537, then mpint n with `zeros` extra zero bytes in front.
std::vector<uint8_t> fieldsOf(const std::vector<uint8_t>& n, std::size_t zeros = 0)
{
    ByteBuffer b;
    b.writeSSHString(std::span<const uint8_t>(hex("010001")));
    // An mpint whose first byte has its top bit set would read as negative, so such a modulus gets
    // one zero byte besides the requested ones. n must not be empty, since its first byte is
    // inspected.
    std::vector<uint8_t> body(zeros + ((n[0] & 0x80) ? 1 : 0), 0);
    body.insert(body.end(), n.begin(), n.end());
    b.writeSSHString(std::span<const uint8_t>(body));
    return b.readableBytesVector();
}

TEST(RSAHostPublicKey, MinimalBlobIsWrittenBackAsRead)
{
    auto n = modulusOf(1024);
    // Still 1024 bits, as the top bit stays set. The blob is therefore 7 bytes for e plus 4 + 1 +
    // 128 for n, 140 in all.
    n[0] = 0xc0;
    const auto fields = fieldsOf(n);
    ByteBuffer in(fields);
    const auto key = RSAHostPublicKey::read(in);
    EXPECT_EQ(in.readableBytes(), 0u);
    EXPECT_EQ(key->e(), hex("010001"));
    EXPECT_EQ(key->n(), n);
    EXPECT_EQ(key->rawRepresentation(), fields);
    ByteBuffer out;
    EXPECT_EQ(key->write(out), fields.size());
    EXPECT_EQ(out.readableBytesVector(), fields);

    // Here n arrives with three leading zeros, two extra and the sign byte. The representation
    // must come out minimal again, so that one key has one blob.
    ByteBuffer padded(fieldsOf(n, 2));
    EXPECT_EQ(RSAHostPublicKey::read(padded)->rawRepresentation(), fields);
}

// As OpenSSH ("Invalid key length"): a host key under 1024 bits is refused, naming its size, also
// when it comes as an "ssh-rsa" line of known_hosts.
TEST(RSAHostPublicKey, KeysUnder1024BitsAreRefusedNamingTheirSize)
{
    // 1023 and 1024 fill the same number of bytes, so this pair fails if the limit is counted in
    // bytes rather than bits.
    for (int bits : {512, 768, 1023, 1024, 3072}) {
        SCOPED_TRACE(bits);
        ByteBuffer in(fieldsOf(modulusOf(bits)));
        try {
            // For a short key read throws before the comparison, so each size ends in exactly one
            // branch, and both a limit too lax and one too strict fail.
            EXPECT_EQ(RSAHostPublicKey::read(in)->n(), modulusOf(bits));
            EXPECT_GE(bits, 1024);
        } catch (const korvane::RSAKeyTooShort& e) {
            EXPECT_LT(bits, 1024);
            EXPECT_EQ(e.bits(), bits);
        }
    }
    RSAHostPublicKey::registerWithEngine();
    ByteBuffer blob;
    blob.writeSSHString(std::string_view("ssh-rsa"));
    // Appended without a length of its own, since the fields already carry theirs.
    blob.writeBytes(fieldsOf(modulusOf(768)));
    const std::string line = "ssh-rsa " + rendossh::base64Encode(blob.readableBytesView());
    EXPECT_THROW(rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line), korvane::RSAKeyTooShort);
}

TEST(RSAHostPublicKey, CutBlobsAreMalformed)
{
    // In order: nothing at all, a length cut short, e shorter than its length, n absent, and n
    // announcing nine bytes but holding two.
    for (const char* blob :
         {"", "000000", "00000003 0100", "00000003 010001", "00000003 010001 00000009 00c0"}) {
        ByteBuffer in(hex(blob));
        EXPECT_THROW(RSAHostPublicKey::read(in), tavik::RSAHostKeyError) << blob;
    }
    // Announces 256 signature bytes and holds two.
    ByteBuffer noSignature(hex("00000100 0102"));
    EXPECT_THROW(RSAHostSignature::read(noSignature), tavik::RSAHostKeyError);
}

TEST(RSAHostPublicKey, MPIntWriterAndStripping)
{
    // Zero in any width becomes an empty mpint. 0000ff01 loses both zeros and regains one as sign
    // byte, hence length 3.
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"", "00000000"},      {"00", "00000000"},      {"000000", "00000000"},
        {"7f", "00000001 7f"}, {"80", "00000002 0080"}, {"0000ff01", "00000003 00ff01"},
    };
    for (const auto& c : cases) {
        ByteBuffer out;
        const auto written = tavik::writeSSHPositiveMPInt(out, hex(c.in));
        EXPECT_EQ(out.readableBytesVector(), hex(c.out)) << c.in;
        // The returned count includes the four length bytes: 6 for input 80.
        EXPECT_EQ(written, hex(c.out).size());
    }
    // Unlike the mpint writer, stripping keeps one zero byte of an all-zero value.
    EXPECT_EQ(tavik::stripLeadingZeros(hex("000000")), hex("00"));
    EXPECT_EQ(tavik::stripLeadingZeros(hex("")), hex(""));
}

TEST(RSAHostPublicKey, VerifiesSHA1SignaturesOfTheMatchingKeyOnly)
{
    auto fields = keyFields(fixture("id_rsa_plain.pub"));
    const auto key = RSAHostPublicKey::read(fields);
    const auto signer = korvane::Insecure::RSA::PrivateKey::fromSSHRsa(fixture("id_rsa_plain"));
    const std::vector<uint8_t> exchangeHash(32, 0x5a);
    // No algorithm name is given to the signer or the signature here, so their defaults have to
    // agree.
    const RSAHostSignature signature(signer->signature(exchangeHash)->rawRepresentation());

    EXPECT_TRUE(key->isValidSignature(signature, exchangeHash));
    auto otherHash = exchangeHash;
    otherHash[31] ^= 1;
    EXPECT_FALSE(key->isValidSignature(signature, otherHash));
    auto bytes = signature.bytes();
    bytes[0] ^= 0x80;
    EXPECT_FALSE(key->isValidSignature(RSAHostSignature(bytes), exchangeHash));

    auto otherFields = keyFields(fixture("id_rsa_aes256_a16.pub"));
    EXPECT_FALSE(RSAHostPublicKey::read(otherFields)->isValidSignature(signature, exchangeHash));
    // A signature of another type is never valid.
    EXPECT_FALSE(key->isValidSignature(*signer->signature(exchangeHash), exchangeHash));

    ByteBuffer wire;
    // The signature writes its length and bytes without an algorithm name, and read expects that
    // same form.
    EXPECT_EQ(signature.write(wire), 4 + signature.bytes().size());
    EXPECT_EQ(RSAHostSignature::read(wire)->bytes(), signature.bytes());
}

// A server that sends its signature without the leading zero byte (about one in 256 of its
// signatures) is taken as OpenSSH takes it; one longer than the modulus is not.
TEST(RSAHostPublicKey, ASignatureShortOfItsLeadingZeroVerifies)
{
    auto fields = keyFields(fixture("id_rsa_plain.pub"));
    const auto key = RSAHostPublicKey::read(fields);
    const auto signer = korvane::Insecure::RSA::PrivateKey::fromSSHRsa(fixture("id_rsa_plain"));
    std::vector<uint8_t> exchangeHash, raw;
    // This signature scheme is deterministic, so signing one hash again would never change the
    // first byte; the hash has to vary.
    for (std::uint32_t i = 0; i < 100000; ++i) {
        // The low byte of i fills the hash and the next two bytes overwrite its start, so every
        // round signs a different hash: i = 258 gives 01 00 02 02 and so on.
        exchangeHash.assign(32, static_cast<uint8_t>(i));
        exchangeHash[0] = static_cast<uint8_t>(i >> 8);
        exchangeHash[1] = static_cast<uint8_t>(i >> 16);
        raw = signer->signature(exchangeHash, "rsa-sha2-512")->rawRepresentation();
        if (raw[0] == 0)
            break;
    }
    // Stops here otherwise, because the stripped copy below would lose a significant byte.
    ASSERT_EQ(raw[0], 0) << "no signature with a leading zero among 100000";
    EXPECT_TRUE(key->isValidSignature(RSAHostSignature(raw, "rsa-sha2-512"), exchangeHash));
    const std::vector<uint8_t> stripped(raw.begin() + 1, raw.end());
    EXPECT_TRUE(key->isValidSignature(RSAHostSignature(stripped, "rsa-sha2-512"), exchangeHash));
    auto longer = raw;
    // The number is unchanged, so length alone can be the reason for refusal.
    longer.insert(longer.begin(), 0);
    EXPECT_FALSE(key->isValidSignature(RSAHostSignature(longer, "rsa-sha2-512"), exchangeHash));
}

// A server's signature over the exchange hash under each name: read from its blob under the name
// it was sent with, verified with that name's digest, and refused under any other name.
TEST(RSAHostPublicKey, VerifiesEachNameWithItsOwnDigest)
{
    RSAHostPublicKey::registerWithEngine();
    auto fields = keyFields(fixture("id_rsa_plain.pub"));
    const auto key = rendossh::RendoSSHPublicKey::custom(RSAHostPublicKey::read(fields));
    const auto signer = korvane::Insecure::RSA::PrivateKey::fromSSHRsa(fixture("id_rsa_plain"));
    const std::vector<uint8_t> exchangeHash(32, 0x5a);
    for (const std::string name : {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}) {
        SCOPED_TRACE(name);
        ByteBuffer blob;
        blob.writeSSHString(std::string_view(name));
        blob.writeSSHString(signer->signature(exchangeHash, name)->rawRepresentation());
        const auto signature = rendossh::readSSHSignature(blob);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->algorithmName(), name);
        EXPECT_TRUE(key.isValidSignature(*signature, exchangeHash));
        for (const std::string other : {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"})
            if (other != name) {
                // The same bytes are relabelled with another name, so the digest chosen by that
                // name is what must make verification fail.
                const auto raw = std::get<rendossh::RendoSSHSignature::Custom>(signature->backingSignature())
                                     .value->rawRepresentation();
                EXPECT_FALSE(key.isValidSignature(
                    rendossh::RendoSSHSignature::custom(std::make_shared<RSAHostSignature>(raw, other)),
                    exchangeHash))
                    << other;
            }
    }
}

TEST(RSAHostPublicKey, RegisteredOnceAndUsedForSshRsaLines)
{
    RSAHostPublicKey::registerWithEngine();
    // The second call must add nothing. The count of one below also holds when an earlier test in
    // this process has already registered.
    RSAHostPublicKey::registerWithEngine();
    const auto keys = rendossh::RendoSSHAlgorithms::publicKeyAlgorithms();
    EXPECT_EQ(
        std::count_if(keys.begin(), keys.end(),
                      [](const auto& k) { return k.type == std::type_index(typeid(RSAHostPublicKey)); }),
        1);
    // One key type, "ssh-rsa", negotiated and signing under the SHA-2 names of RFC 8332 first.
    for (const auto& k : keys) {
        EXPECT_NE(k.publicKeyPrefix, "rsa-sha2-256");
        EXPECT_NE(k.publicKeyPrefix, "rsa-sha2-512");
        if (k.type == std::type_index(typeid(RSAHostPublicKey))) {
            EXPECT_EQ(k.signatureAlgorithms,
                      (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
        }
    }
    // One signature type is listed once per name; comparing the whole list checks the order and
    // catches duplicates from the second registration.
    std::vector<std::string> signatureNames;
    for (const auto& s : rendossh::RendoSSHAlgorithms::signatures())
        if (s.type == std::type_index(typeid(RSAHostSignature)))
            signatureNames.push_back(s.signaturePrefix);
    EXPECT_EQ(signatureNames, (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));

    const std::string line = fixture("id_rsa_plain.pub");
    const auto parsed = rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line);
    EXPECT_EQ(parsed.keyPrefix(), "ssh-rsa");
    // Cuts the fixture's trailing comment at the last space, which works as long as that comment
    // contains no space itself.
    EXPECT_EQ(parsed.openSSHPublicKey(), line.substr(0, line.rfind(' ')));
    EXPECT_EQ(parsed, rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line));
}

} // namespace
