#include "Common/TestSupport.h"
#include "Korvane/Keys/SSHKeyDetection.h"
#include "Korvane/Keys/SSHKeyDetectionError.h"
#include "RendoSSH/Base64.h"
#include "Support/OpenSSHContainerBuilder.h"

#include <gtest/gtest.h>

using korvane::SSHKeyDetection;
using korvane::SSHKeyDetectionError;
using korvane::SSHKeyType;
using korvane::test::OpenSSHContainerBuilder;

namespace {

std::string keyFixture(const std::string& name)
{
    return tavik::test::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/" + name);
}

// "ok:<raw value>" or the error's description.
template <class F> std::string detect(F&& f)
{
    try {
        return "ok:" + std::string(f().rawValue());
    } catch (const SSHKeyDetectionError& e) {
        return e.errorDescription();
    }
}

const std::string noMatch = "The key string is not in a valid SSH-key format: The key string does not match "
                            "any known SSH public key format.";
const std::string badPrivate = "The private key format is invalid or corrupted";

TEST(SSHKeyType, NamesAndDescriptions)
{
    struct {
        SSHKeyType type;
        const char* raw;
        const char* description;
    } const cases[] = {
        {SSHKeyType::rsa, "ssh-rsa", "RSA"},
        {SSHKeyType::ed25519, "ssh-ed25519", "ED25519"},
        {SSHKeyType::ecdsaP256, "ecdsa-sha2-nistp256", "ECDSA P-256"},
        {SSHKeyType::ecdsaP384, "ecdsa-sha2-nistp384", "ECDSA P-384"},
        {SSHKeyType::ecdsaP521, "ecdsa-sha2-nistp521", "ECDSA P-521"},
    };
    size_t i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.rawValue(), c.raw);
        EXPECT_EQ(c.type.description(), c.description);
        EXPECT_EQ(SSHKeyType::fromRawValue(c.raw), c.type);
        EXPECT_EQ(SSHKeyType::allCases[i++], c.type);
    }
    EXPECT_FALSE(SSHKeyType::fromRawValue("SSH-RSA"));
    EXPECT_FALSE(SSHKeyType::fromRawValue("ssh-dss"));
}

TEST(SSHKeyDetection, PublicKeyLines)
{
    struct {
        const char* what;
        std::string text;
        std::string result;
    } const cases[] = {
        {"ed25519 from ssh-keygen", keyFixture("id_ed25519_plain.pub"), "ok:ssh-ed25519"},
        {"rsa from ssh-keygen", keyFixture("id_rsa_plain.pub"), "ok:ssh-rsa"},
        {"ecdsa P-256", keyFixture("id_ecdsa256_plain.pub"), "ok:ecdsa-sha2-nistp256"},
        {"ecdsa P-384", keyFixture("id_ecdsa384_plain.pub"), "ok:ecdsa-sha2-nistp384"},
        {"ecdsa P-521", keyFixture("id_ecdsa521_aes256_a16.pub"), "ok:ecdsa-sha2-nistp521"},
        {"blank lines and spaces around", "\n\n  ssh-ed25519 AAAAC3Nza comment \n\n", "ok:ssh-ed25519"},
        {"Base64 nonsense is not looked at", "ssh-rsa !!!not-base64!!!", "ok:ssh-rsa"},
        {"name alone", "ssh-ed25519", noMatch},
        {"name and spaces", "ssh-ed25519    ", noMatch},
        {"tab instead of space", "ssh-ed25519\tAAAAC3Nza", noMatch},
        {"DSA", keyFixture("id_dsa_plain.pub"), noMatch},
        {"upper case", "SSH-RSA AAAAB3", noMatch},
        {"empty", "", noMatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect([&] { return SSHKeyDetection::detectPublicKeyType(c.text); }), c.result) << c.what;
    }
}

std::string armour(const std::vector<uint8_t>& bytes)
{
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + rendossh::base64Encode(bytes) +
           "\n-----END OPENSSH PRIVATE KEY-----\n";
}

TEST(SSHKeyDetection, PrivateKeyFiles)
{
    auto builder = OpenSSHContainerBuilder::ed25519();
    builder.numberOfKeys = 2;
    const std::string twoKeys = builder.text();
    rendossh::ByteBuffer dssBlob;
    dssBlob.writeSSHString(std::string_view("ssh-dss"));
    builder = OpenSSHContainerBuilder::ed25519();
    builder.publicBlob = dssBlob;
    const std::string dss = builder.text();
    // Lengths near 2^32 must neither wrap the offset nor read past the data.
    std::vector<uint8_t> hugeLength(std::begin("openssh-key-v1"), std::end("openssh-key-v1"));
    for (uint8_t b : {0xff, 0xff, 0xff, 0xfc, 0, 0, 0, 1}) {
        hugeLength.push_back(b);
    }
    builder = OpenSSHContainerBuilder::ed25519();
    auto nameRunsOver = builder.bytes();
    nameRunsOver.resize(nameRunsOver.size() - builder.privateSection->readableBytes() - 4 -
                        builder.publicBlob->readableBytes() + 6); // blob length, name length, 2 name bytes
    rendossh::ByteBuffer notUTF8Blob;
    notUTF8Blob.writeSSHString(std::string_view("ssh-\xff"));
    builder.publicBlob = notUTF8Blob;
    const std::string notUTF8 = builder.text();
    const std::string plain = keyFixture("id_ed25519_plain");
    std::string crInside = plain;
    crInside.insert(crInside.find('\n', 40), "\r");

    struct {
        const char* what;
        std::string text;
        std::string result;
    } const cases[] = {
        {"ed25519", keyFixture("id_ed25519_plain"), "ok:ssh-ed25519"},
        {"encrypted ed25519, no passphrase needed", keyFixture("id_ed25519_aes256_a16"), "ok:ssh-ed25519"},
        {"rsa", keyFixture("id_rsa_plain"), "ok:ssh-rsa"},
        {"encrypted rsa", keyFixture("id_rsa_aes128_a1"), "ok:ssh-rsa"},
        {"ecdsa P-256", keyFixture("id_ecdsa256_plain"), "ok:ecdsa-sha2-nistp256"},
        {"ecdsa P-384", keyFixture("id_ecdsa384_plain"), "ok:ecdsa-sha2-nistp384"},
        {"encrypted ecdsa P-521", keyFixture("id_ecdsa521_aes256_a16"), "ok:ecdsa-sha2-nistp521"},
        {"dsa", keyFixture("id_dsa_plain"), "The key type is not supported (raw value: ssh-dss)"},
        {"dsa built", dss, "The key type is not supported (raw value: ssh-dss)"},
        {"surrounded by white space and CRLF", " \r\n" + plain + "\r\n\t", "ok:ssh-ed25519"},
        {"carriage return inside the Base64", crInside, badPrivate},
        {"traditional PEM", keyFixture("id_rsa_pem"), badPrivate},
        {"a public key", keyFixture("id_ed25519_plain.pub"), badPrivate},
        {"two keys", twoKeys, badPrivate},
        {"overlapping armour lines", "-----BEGIN OPENSSH PRIVATE KEY-----END OPENSSH PRIVATE KEY-----",
         badPrivate},
        {"end line missing", plain.substr(0, plain.size() - 20), badPrivate},
        {"wrong magic", armour(std::vector<uint8_t>(40, 'A')), badPrivate},
        {"string length near 2^32", armour(hugeLength), badPrivate},
        {"name running past the data", armour(nameRunsOver), badPrivate},
        {"name not UTF-8", notUTF8, badPrivate},
        {"empty", "", badPrivate},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect([&] { return SSHKeyDetection::detectPrivateKeyType(c.text); }), c.result) << c.what;
    }
}

TEST(SSHKeyDetection, ErrorsCompareByCaseAndPayloadWithTheirTexts)
{
    using E = SSHKeyDetectionError;
    EXPECT_EQ(E::unsupportedKeyType("x"), E::unsupportedKeyType("x"));
    EXPECT_FALSE(E::unsupportedKeyType("x") == E::unsupportedKeyType("y"));
    EXPECT_FALSE(E::invalidKeyFormat(std::nullopt) == E::unsupportedKeyType(std::nullopt));
    struct {
        E error;
        const char* text;
    } const cases[] = {
        {E::invalidKeyFormat(std::nullopt), "The key string is not in a valid SSH-key format"},
        {E::unsupportedKeyType(std::nullopt), "The key type is not supported"},
        {E::malformedKey(), "The key string is malformed"},
        {E::encryptedPrivateKey(), "The private key is encrypted"},
        {E::passphraseRequired(), "A passphrase is required to decrypt the private key"},
        {E::incorrectPassphrase(), "The provided passphrase is incorrect"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(SSHKeyDetection, ReadUInt32StopsAtTheEnd)
{
    const std::vector<uint8_t> data{0, 0, 1, 2, 3};
    size_t offset = 0;
    EXPECT_EQ(SSHKeyDetection::readUInt32(data, offset), 0x0102u);
    EXPECT_EQ(offset, 4u);
    EXPECT_FALSE(SSHKeyDetection::readUInt32(data, offset));
    EXPECT_EQ(offset, 4u);
    offset = 100;
    EXPECT_FALSE(SSHKeyDetection::readUInt32(data, offset));
}

} // namespace
