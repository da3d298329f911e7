#include "Common/TestSupport.h"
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
    const auto start = pubLine.find(' ') + 1;
    ByteBuffer blob(*rendossh::base64Decode(pubLine.substr(start, pubLine.find(' ', start) - start)));
    blob.readSSHString();
    return blob;
}

TEST(RSAHostPublicKey, MinimalBlobIsWrittenBackAsRead)
{
    const auto fields = hex("00000003 010001 00000009 00 c0 01 02 03 04 05 06 07");
    ByteBuffer in(fields);
    const auto key = RSAHostPublicKey::read(in);
    EXPECT_EQ(in.readableBytes(), 0u);
    EXPECT_EQ(key->e(), hex("010001"));
    EXPECT_EQ(key->n(), hex("c0 01 02 03 04 05 06 07"));
    EXPECT_EQ(key->rawRepresentation(), fields);
    ByteBuffer out;
    EXPECT_EQ(key->write(out), fields.size());
    EXPECT_EQ(out.readableBytesVector(), fields);

    ByteBuffer padded(hex("00000004 00010001 0000000b 0000 00 c0 01 02 03 04 05 06 07"));
    EXPECT_EQ(RSAHostPublicKey::read(padded)->rawRepresentation(), fields);
}

TEST(RSAHostPublicKey, CutBlobsAreMalformed)
{
    for (const char* blob :
         {"", "000000", "00000003 0100", "00000003 010001", "00000003 010001 00000009 00c0"}) {
        ByteBuffer in(hex(blob));
        EXPECT_THROW(RSAHostPublicKey::read(in), tavik::RSAHostKeyError) << blob;
    }
    ByteBuffer noSignature(hex("00000100 0102"));
    EXPECT_THROW(RSAHostSignature::read(noSignature), tavik::RSAHostKeyError);
}

TEST(RSAHostPublicKey, MPIntWriterAndStripping)
{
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
        EXPECT_EQ(written, hex(c.out).size());
    }
    EXPECT_EQ(tavik::stripLeadingZeros(hex("000000")), hex("00"));
    EXPECT_EQ(tavik::stripLeadingZeros(hex("")), hex(""));
}

TEST(RSAHostPublicKey, VerifiesSHA1SignaturesOfTheMatchingKeyOnly)
{
    auto fields = keyFields(fixture("id_rsa_plain.pub"));
    const auto key = RSAHostPublicKey::read(fields);
    const auto signer = korvane::Insecure::RSA::PrivateKey::fromSSHRsa(fixture("id_rsa_plain"));
    const std::vector<uint8_t> exchangeHash(32, 0x5a);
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
    EXPECT_EQ(signature.write(wire), 4 + signature.bytes().size());
    EXPECT_EQ(RSAHostSignature::read(wire)->bytes(), signature.bytes());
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
    std::vector<std::string> signatureNames;
    for (const auto& s : rendossh::RendoSSHAlgorithms::signatures())
        if (s.type == std::type_index(typeid(RSAHostSignature)))
            signatureNames.push_back(s.signaturePrefix);
    EXPECT_EQ(signatureNames, (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));

    const std::string line = fixture("id_rsa_plain.pub");
    const auto parsed = rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line);
    EXPECT_EQ(parsed.keyPrefix(), "ssh-rsa");
    EXPECT_EQ(parsed.openSSHPublicKey(), line.substr(0, line.rfind(' ')));
    EXPECT_EQ(parsed, rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line));
}

} // namespace
