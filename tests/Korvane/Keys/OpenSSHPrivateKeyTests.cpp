#include "Common/TestSupport.h"
#include "Korvane/Algorithms/RSAError.h"
#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHKeyError.h"
#include "Korvane/Keys/OpenSSHPrivateKey.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "Support/Hex.h"
#include "Support/OpenSSHContainerBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using korvane::Curve25519SigningPrivateKey;
using korvane::InvalidOpenSSHKey;
using korvane::OpenSSH::KeyError;
using korvane::test::bytesOf;
using korvane::test::OpenSSHContainerBuilder;
using rendossh::ByteBuffer;
namespace InsecureRSA = korvane::Insecure::RSA;

namespace {

const std::string passphrase = "correct horse";

std::vector<uint8_t> pass(const std::string& text = passphrase)
{
    return bytesOf(text);
}

std::string fixture(const std::string& name)
{
    return tavik::test::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/" + name);
}

// The key blob of a one-line public key file.
std::vector<uint8_t> publicBlob(const std::string& pubLine)
{
    const auto start = pubLine.find(' ') + 1;
    return *rendossh::base64Decode(pubLine.substr(start, pubLine.find(' ', start) - start));
}

std::vector<uint8_t> ed25519Blob(const rendossh::Ed25519PublicKey& key)
{
    ByteBuffer b;
    b.writeSSHString(std::string_view("ssh-ed25519"));
    b.writeSSHString(std::span<const uint8_t>(key.rawRepresentation()));
    return b.readableBytesVector();
}

std::vector<uint8_t> rsaBlob(const InsecureRSA::PublicKey& key)
{
    ByteBuffer b;
    b.writeSSHString(std::string_view("ssh-rsa"));
    key.write(b);
    return b.readableBytesVector();
}

// What a decoding attempt ended with: "ok", an InvalidOpenSSHKey reason, or the error type's name.
std::string outcome(const std::function<void()>& attempt)
{
    try {
        attempt();
        return "ok";
    } catch (const InvalidOpenSSHKey& e) {
        return e.reason();
    } catch (const KeyError& e) {
        return std::string("KeyError.") + e.what();
    } catch (const korvane::KorvaneError& e) {
        return std::string("KorvaneError.") + e.what();
    } catch (const korvane::RSAError& e) {
        return "RSAError: " + e.message();
    } catch (const rendossh::CryptographyError&) {
        return "CryptographyError";
    }
}

std::string ed25519Outcome(const std::string& text,
                           std::optional<std::vector<uint8_t>> passphrase = std::nullopt)
{
    return outcome([&] {
        if (passphrase) {
            Curve25519SigningPrivateKey::fromSSHEd25519(text, std::span<const uint8_t>(*passphrase));
        } else {
            Curve25519SigningPrivateKey::fromSSHEd25519(text);
        }
    });
}

std::string rsaOutcome(const std::string& text, std::optional<std::vector<uint8_t>> passphrase = std::nullopt)
{
    return outcome([&] {
        if (passphrase) {
            InsecureRSA::PrivateKey::fromSSHRsa(text, std::span<const uint8_t>(*passphrase));
        } else {
            InsecureRSA::PrivateKey::fromSSHRsa(text);
        }
    });
}

TEST(OpenSSHPrivateKey, KeyFilesFromSshKeygenOpenWithTheRightPassphraseOnly)
{
    struct {
        const char* name;
        bool protectedFile;
        const char* cipher;
    } const cases[] = {
        {"id_ed25519_plain", false, "none"},          {"id_ed25519_aes256_a16", true, "aes256-ctr"},
        {"id_ed25519_aes256_a1", true, "aes256-ctr"}, {"id_ed25519_aes128_a16", true, "aes128-ctr"},
        {"id_ed25519_aes128_a1", true, "aes128-ctr"}, {"id_rsa_plain", false, "none"},
        {"id_rsa_aes256_a16", true, "aes256-ctr"},    {"id_rsa_aes128_a1", true, "aes128-ctr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = fixture(c.name);
        const auto expectedBlob = publicBlob(fixture(std::string(c.name) + ".pub"));
        const std::string comment = std::string(c.name) + "@tavik.test";
        const bool rsa = std::string(c.name).starts_with("id_rsa");
        // A plain key opens with or without a passphrase; a protected one only with the right one.
        const std::optional<std::vector<uint8_t>> right =
            c.protectedFile ? std::optional(pass()) : std::nullopt;
        if (rsa) {
            const auto file = korvane::OpenSSH::RSAPrivateKeyFile::decode(
                text, right ? std::optional(std::span<const uint8_t>(*right)) : std::nullopt);
            EXPECT_EQ(korvane::OpenSSH::rawValue(file.cipher), c.cipher);
            EXPECT_EQ(file.comment, comment);
            EXPECT_EQ(rsaBlob(*file.publicKey), expectedBlob);
            EXPECT_EQ(rsaBlob(*file.privateKey->rsaPublicKey()), expectedBlob);
            const auto key = InsecureRSA::PrivateKey::fromSSHRsa(
                text, right ? std::optional(std::span<const uint8_t>(*right)) : std::nullopt);
            EXPECT_EQ(rsaBlob(*key->rsaPublicKey()), expectedBlob);
            EXPECT_NE(key.get(), file.privateKey.get());
            EXPECT_EQ(BN_cmp(key->privateExponent(), file.privateKey->privateExponent()), 0);
        } else {
            const auto file = korvane::OpenSSH::Ed25519PrivateKeyFile::decode(
                text, right ? std::optional(std::span<const uint8_t>(*right)) : std::nullopt);
            EXPECT_EQ(korvane::OpenSSH::rawValue(file.cipher), c.cipher);
            EXPECT_EQ(file.comment, comment);
            EXPECT_EQ(ed25519Blob(file.publicKey), expectedBlob);
            EXPECT_EQ(ed25519Blob(file.privateKey.publicKey()), expectedBlob);
            EXPECT_EQ(file.kdf.kind == korvane::OpenSSH::KDF::Kind::bcrypt, c.protectedFile);
        }
        const auto attempt = rsa ? rsaOutcome : ed25519Outcome;
        if (c.protectedFile) {
            EXPECT_EQ(attempt(text, std::nullopt), "KeyError.missingDecryptionKey");
            EXPECT_EQ(attempt(text, pass("")), "KeyError.cryptoError");
            EXPECT_EQ(attempt(text, pass("wrong horse")), "invalidCheck");
        } else {
            EXPECT_EQ(attempt(text, pass("anything")), "ok");
        }
        // Each kind's entry point refuses the other kind, so callers can try one after the other.
        const auto other = rsa ? ed25519Outcome : rsaOutcome;
        EXPECT_EQ(other(text, right), rsa ? "invalidPublicKeyPrefix" : "invalidPublicKeyPrefix");
    }
}

std::string rewrapped(const std::string& text, size_t width)
{
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const std::string end = "-----END OPENSSH PRIVATE KEY-----\n";
    std::string base64;
    for (char c : text.substr(begin.size(), text.size() - begin.size() - end.size())) {
        if (c != '\n') {
            base64 += c;
        }
    }
    std::string out = begin;
    for (size_t i = 0; i < base64.size(); i += width) {
        out += base64.substr(i, width) + "\n";
    }
    return out + end;
}

std::string withCRLF(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

TEST(OpenSSHPrivateKey, ArmourVariants)
{
    const std::string text = fixture("id_ed25519_plain");
    const auto expected = Curve25519SigningPrivateKey::fromSSHEd25519(text).rawRepresentation();
    std::string noFinalNewline = text.substr(0, text.size() - 1);
    std::string crlfNoFinal = withCRLF(noFinalNewline);
    struct {
        const char* what;
        std::string text;
        const char* outcome;
    } const cases[] = {
        {"one line", rewrapped(text, 100000), "ok"},
        {"64 columns", rewrapped(text, 64), "ok"},
        {"70 columns", rewrapped(text, 70), "ok"},
        {"no final line feed", noFinalNewline, "ok"},
        {"several final line feeds", text + "\n\n", "ok"},
        {"trailing space", text + " ", "invalidOpenSSHBoundary"},
        {"trailing carriage return", noFinalNewline + "\r", "invalidOpenSSHBoundary"},
        {"leading space", " " + text, "invalidOpenSSHBoundary"},
        {"CRLF ending in a line break", withCRLF(text), "invalidOpenSSHBoundary"},
        {"CRLF without a final line break", crlfNoFinal, "invalidBase64Payload"},
        {"cut off inside the Base64 text", text.substr(0, text.size() / 2), "invalidOpenSSHBoundary"},
        {"begin and end lines overlapping", "-----BEGIN OPENSSH PRIVATE KEY-----END OPENSSH PRIVATE KEY-----",
         "invalidOpenSSHBoundary"},
        {"nothing between the lines",
         "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n", "invalidOpenSSHPrefix"},
        {"a space inside the Base64 text", rewrapped(text, 64).insert(60, " "), "invalidBase64Payload"},
        {"traditional PEM armour", fixture("id_rsa_pem"), "invalidOpenSSHBoundary"},
        {"an ECDSA key", fixture("id_ecdsa384_plain"), "UnsupportedFeature: unsupportedPublicKeyType"},
        {"an DSA key", fixture("id_dsa_plain"), "UnsupportedFeature: unsupportedPublicKeyType"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ed25519Outcome(c.text), c.outcome) << c.what;
        if (std::string(c.outcome) == "ok") {
            EXPECT_EQ(Curve25519SigningPrivateKey::fromSSHEd25519(c.text).rawRepresentation(), expected)
                << c.what;
        }
    }
}

TEST(OpenSSHPrivateKey, BytesMustBeUTF8)
{
    const std::string text = fixture("id_ed25519_plain");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_NO_THROW(Curve25519SigningPrivateKey::fromSSHEd25519(std::span<const uint8_t>(bytes)));
    bytes.push_back(0xff);
    EXPECT_EQ(outcome([&] { Curve25519SigningPrivateKey::fromSSHEd25519(std::span<const uint8_t>(bytes)); }),
              "invalidUTF8String");
    EXPECT_EQ(outcome([&] { InsecureRSA::PrivateKey::fromSSHRsa(std::span<const uint8_t>(bytes)); }),
              "invalidUTF8String");
}

// One container per refusal: each is a valid key file but for the one field named.
TEST(OpenSSHPrivateKey, EveryRefusalReasonFromABuiltContainer)
{
    using B = OpenSSHContainerBuilder;
    using std::nullopt;
    auto ed = [](auto change) {
        B b = B::ed25519();
        change(b);
        return b;
    };
    auto section = [](auto change, size_t block = 8) {
        auto s = B::ed25519Section();
        change(s);
        return s.build(block);
    };
    auto rsaSection = [](auto change) {
        auto s = B::rsaSection();
        change(s);
        return s.build(8);
    };
    ByteBuffer ed25519Fields31, ed25519Mismatch, rsaShort;
    {
        auto full = B::ed25519Section().keyFields;
        auto pub = *full.readSSHString();
        ed25519Fields31.writeSSHString(pub);
        ed25519Fields31.writeSSHString(std::span<const uint8_t>(std::vector<uint8_t>(31, 1)));
        ed25519Mismatch.writeSSHString(pub);
        std::vector<uint8_t> secret(64, 0x42);
        ed25519Mismatch.writeSSHString(std::span<const uint8_t>(secret));
        auto rsaFields = B::rsaSection().keyFields;
        for (int i = 0; i < 5; ++i) { // n, e, d, iqmp, p
            rsaShort.writeSSHString(*rsaFields.readSSHString());
        }
    }
    ByteBuffer shortRsaBlob;
    shortRsaBlob.writeSSHString(std::string_view("ssh-rsa"));
    shortRsaBlob.writeSSHString(std::string_view("\x01\x00\x01"));
    ByteBuffer shortEdBlob;
    shortEdBlob.writeSSHString(std::string_view("ssh-ed25519"));
    shortEdBlob.writeSSHString(std::span<const uint8_t>(std::vector<uint8_t>(31, 7)));
    ByteBuffer dssBlob;
    dssBlob.writeSSHString(std::string_view("ssh-dss"));
    ByteBuffer optionsWithoutRounds;
    optionsWithoutRounds.writeSSHString(std::string_view("salt"));

    struct Case {
        const char* what;
        B container;
        const char* outcome;
        bool rsa = false;
        std::optional<std::string> passphrase = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"valid Ed25519", B::ed25519(), "ok"},
        {"valid RSA", B::rsa(), "ok", true},
        {"wrong magic", ed([](B& b) { b.magic = "openssh-key-v2"; }), "invalidOpenSSHPrefix"},
        {"terminator not zero", ed([](B& b) { b.terminator = 1; }), "invalidOpenSSHPrefix"},
        {"magic only", ed([](B& b) {
             b = B();
             b.magic = "openssh-key-v1";
             b.terminator = nullopt;
             b.cipher = nullopt;
             b.kdfName = nullopt;
             b.kdfOptions = nullopt;
             b.numberOfKeys = nullopt;
         }),
         "invalidOpenSSHPrefix"},
        {"unknown cipher", ed([](B& b) { b.cipher = "aes256-gcm@openssh.com"; }),
         "UnsupportedFeature: unsupportedCipher"},
        {"cipher missing", ed([](B& b) {
             b.cipher = nullopt;
             b.kdfName = nullopt;
             b.kdfOptions = nullopt;
             b.numberOfKeys = nullopt;
             b.publicBlob = nullopt;
             b.privateSection = nullopt;
         }),
         "UnsupportedFeature: unsupportedCipher"},
        {"unknown KDF", ed([](B& b) { b.kdfName = "scrypt"; }), "UnsupportedFeature: unsupportedKDF"},
        {"KDF options missing", ed([](B& b) {
             b.kdfOptions = nullopt;
             b.numberOfKeys = nullopt;
             b.publicBlob = nullopt;
             b.privateSection = nullopt;
         }),
         "UnsupportedFeature: unsupportedKDF"},
        {"KDF none with options", ed([](B& b) { b.kdfOptions = ByteBuffer::fromString("x"); }),
         "unexpectedKDFNoneOptions"},
        {"bcrypt without rounds", ed([&](B& b) {
             b.kdfName = "bcrypt";
             b.kdfOptions = optionsWithoutRounds;
         }),
         "invalidOrUnsupportedBCryptConfig"},
        // ssh-keygen writes any count a user asks for; only one beyond every real key is refused,
        // before anything is derived.
        {"bcrypt with more rounds than the bound", ed([](B& b) {
             b.kdfName = "bcrypt";
             b.kdfOptions = B::bcryptOptions("salt", korvane::OpenSSH::KDF::maximumRounds + 1);
         }),
         "invalidOrUnsupportedBCryptConfig", false, passphrase},
        {"bcrypt with the most rounds a 32-bit field holds", ed([](B& b) {
             b.kdfName = "bcrypt";
             b.kdfOptions = B::bcryptOptions("salt", 0xFFFFFFFFu);
         }),
         "invalidOrUnsupportedBCryptConfig", false, passphrase},
        {"no keys", ed([](B& b) { b.numberOfKeys = 0; }), "UnsupportedFeature: multipleKeys"},
        {"two keys", ed([](B& b) { b.numberOfKeys = 2; }), "UnsupportedFeature: multipleKeys"},
        {"public blob missing", ed([](B& b) {
             b.publicBlob = nullopt;
             b.privateSection = nullopt;
         }),
         "missingPublicKeyBuffer"},
        {"DSA public blob", ed([&](B& b) { b.publicBlob = dssBlob; }),
         "UnsupportedFeature: unsupportedPublicKeyType"},
        {"RSA blob in the Ed25519 reader", ed([](B& b) { b.publicBlob = B::rsaBlob(); }),
         "invalidPublicKeyPrefix"},
        {"Ed25519 blob in the RSA reader", B::ed25519(), "invalidPublicKeyPrefix", true},
        {"Ed25519 public key of 31 bytes", ed([&](B& b) { b.publicBlob = shortEdBlob; }),
         "CryptographyError"},
        {"RSA blob without n", ed([&](B& b) { b.publicBlob = shortRsaBlob; }),
         "RSAError: Invalid signature format", true},
        {"private section missing", ed([](B& b) { b.privateSection = nullopt; }), "missingPrivateKeyBuffer"},
        {"check integers differ",
         ed([&](B& b) { b.privateSection = section([](auto& s) { s.check2 = 1; }); }), "invalidCheck"},
        {"second check integer missing", ed([&](B& b) {
             b.privateSection = section([](auto& s) {
                 s.check2 = nullopt;
                 s.keyType = nullopt;
                 s.keyFields = ByteBuffer();
                 s.comment = nullopt;
                 s.padding = std::vector<uint8_t>();
             });
         }),
         "invalidCheck"},
        {"DSA key type in the section",
         ed([&](B& b) { b.privateSection = section([](auto& s) { s.keyType = "ssh-dss"; }); }),
         "UnsupportedFeature: unsupportedPublicKeyType"},
        {"RSA key type in an Ed25519 section",
         ed([&](B& b) { b.privateSection = section([](auto& s) { s.keyType = "ssh-rsa"; }); }),
         "invalidPublicKeyInPrivateKey"},
        {"Ed25519 private string of 31 bytes",
         ed([&](B& b) { b.privateSection = section([&](auto& s) { s.keyFields = ed25519Fields31; }); }),
         "missingPublicKeyInPrivateKey"},
        {"Ed25519 private string with another public key",
         ed([&](B& b) { b.privateSection = section([&](auto& s) { s.keyFields = ed25519Mismatch; }); }),
         "invalidPublicKeyInPrivateKey"},
        {"Ed25519 private string missing", ed([&](B& b) {
             b.privateSection = section([&](auto& s) {
                 ByteBuffer onlyPublic;
                 onlyPublic.writeSSHString(*s.keyFields.readSSHString());
                 s.keyFields = onlyPublic;
                 s.comment = nullopt;
                 s.padding = std::vector<uint8_t>();
             });
         }),
         "missingPrivateKeyBuffer"},
        {"RSA section ending after p",
         [&] {
             B b = B::rsa();
             b.privateSection = rsaSection([&](auto& s) {
                 s.keyFields = rsaShort;
                 s.comment = nullopt;
                 s.padding = std::vector<uint8_t>();
             });
             return b;
         }(),
         "invalidLayout", true},
        {"comment missing", ed([&](B& b) {
             b.privateSection = section([](auto& s) {
                 s.comment = nullopt;
                 s.padding = std::vector<uint8_t>();
             });
         }),
         "missingComment"},
        {"padding of 7 bytes", ed([&](B& b) {
             b.privateSection = section([](auto& s) {
                 s.comment = "c";
                 s.padding = {{1, 2, 3, 4, 5, 6, 7}};
             });
         }),
         "ok"},
        {"padding of 8 bytes", ed([&](B& b) {
             b.privateSection = section([](auto& s) { s.padding = {{1, 2, 3, 4, 5, 6, 7, 8}}; });
         }),
         "invalidPadding"},
        {"padding out of sequence", ed([&](B& b) {
             b.privateSection = section([](auto& s) { s.padding = {{1, 2, 4}}; });
         }),
         "invalidPadding"},
        {"no padding",
         ed([&](B& b) { b.privateSection = section([](auto& s) { s.padding = std::vector<uint8_t>(); }); }),
         "ok"},
        {"enciphered section with KDF none", ed([](B& b) {
             b.cipher = "aes256-ctr";
             b.privateSection = B::ed25519Section().build(16);
         }),
         "UnsupportedFeature: unsupportedKDF"},
        {"bcrypt with cipher none", ed([](B& b) {
             b.kdfName = "bcrypt";
             b.kdfOptions = B::bcryptOptions("salt", 2);
         }),
         "KeyError.cryptoError", false, passphrase},
        {"bcrypt with 0 rounds", ed([](B& b) {
             b.encrypt("aes128-ctr", passphrase, "salt", 1);
             b.kdfOptions = B::bcryptOptions("salt", 0);
         }),
         "KeyError.cryptoError", false, passphrase},
        {"bcrypt with an empty salt", ed([](B& b) {
             b.encrypt("aes128-ctr", passphrase, "salt", 1);
             b.kdfOptions = B::bcryptOptions("", 1);
         }),
         "KeyError.cryptoError", false, passphrase},
        {"enciphered section of 100 bytes", ed([](B& b) {
             b.encrypt("aes256-ctr", passphrase, "salt", 1);
             auto bytes = b.privateSection->readableBytesVector();
             bytes.resize(100);
             b.privateSection = ByteBuffer(bytes);
         }),
         "invalidPadding", false, passphrase},
        {"aes128-ctr, 1 round", ed([](B& b) {
             b.privateSection = B::ed25519Section().build(16);
             b.encrypt("aes128-ctr", passphrase, "0123456789abcdef", 1);
         }),
         "ok", false, passphrase},
        {"aes256-ctr, 31 rounds", ed([](B& b) {
             b.privateSection = B::ed25519Section().build(16);
             b.encrypt("aes256-ctr", passphrase, "0123456789abcdef", 31);
         }),
         "ok", false, passphrase},
        {"aes256-ctr, 32 rounds", ed([](B& b) {
             b.privateSection = B::ed25519Section().build(16);
             b.encrypt("aes256-ctr", passphrase, "0123456789abcdef", 32);
         }),
         "ok", false, passphrase},
        {"aes padding of 15 bytes", ed([](B& b) {
             auto s = B::ed25519Section();
             s.comment = std::string(14, 'c'); // 131 + 14 bytes, so 15 bytes of padding fill the block
             s.padding = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
             b.privateSection = s.build(16);
             b.encrypt("aes256-ctr", passphrase, "salt", 1);
         }),
         "ok", false, passphrase},
    };
    for (const auto& c : cases) {
        const std::string text = c.container.text();
        const auto key = c.passphrase ? std::optional(pass(*c.passphrase)) : std::nullopt;
        EXPECT_EQ(c.rsa ? rsaOutcome(text, key) : ed25519Outcome(text, key), c.outcome) << c.what;
    }
}

TEST(OpenSSHPrivateKey, WrittenKeysReadBackWithTheirComment)
{
    const auto key = Curve25519SigningPrivateKey::generate();
    struct {
        std::string comment;
        size_t sectionLength;
        std::vector<uint8_t> padding;
    } const cases[] = {
        {"hello", 136, {}},
        {"", 136, {1, 2, 3, 4, 5}},
        {"사용자@호스트", 152, {1, 2}},
    };
    for (const auto& c : cases) {
        const std::string text = key.makeSSHRepresentation(c.comment);
        ASSERT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << text;
        ASSERT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

        const auto file = korvane::OpenSSH::Ed25519PrivateKeyFile::decode(text);
        EXPECT_EQ(file.comment, c.comment);
        EXPECT_EQ(file.privateKey.rawRepresentation(), key.rawRepresentation());
        EXPECT_EQ(file.publicKey.rawRepresentation(), key.publicKey().rawRepresentation());
        EXPECT_EQ(Curve25519SigningPrivateKey::fromSSHEd25519(text).rawRepresentation(),
                  key.rawRepresentation());

        // The private section is the last string of the container.
        ByteBuffer container(*rendossh::base64Decode(text.substr(36, text.size() - 36 - 35)));
        container.moveReaderIndexForwardBy(15);
        for (int i = 0; i < 3; ++i) {
            container.readSSHString();
        }
        container.readInteger<uint32_t>();
        container.readSSHString();
        const auto section = container.readSSHString()->readableBytesVector();
        const size_t unpadded = 131 + c.comment.size();
        EXPECT_EQ(section.size(), c.sectionLength);
        EXPECT_EQ(std::vector<uint8_t>(section.begin() + static_cast<long>(unpadded), section.end()),
                  c.padding);
        // Two writes differ only in their random check integers.
        EXPECT_NE(key.makeSSHRepresentation(c.comment), text);
    }
}

} // namespace
