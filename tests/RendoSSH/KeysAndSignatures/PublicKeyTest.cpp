/*
 * Checks RendoSSH public keys from three sides: their OpenSSH text form, their binary wire blob
 * and the signatures they accept. Keys made by ssh-keygen go through the library and back, and
 * parseSshSig turns ssh-keygen's signatures into the exact bytes that isValidSignature must check.
 * The remaining tests generate keys in process and alter one detail at a time, so that a failure
 * has a single cause. Blob reads follow one contract: incomplete input gives no key, wrong input
 * throws, and the reader index is expected back at the start. The interoperability test needs
 * ssh-keygen to be runnable by name.
 */
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/SHA2.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

#include "Common/TestSupport.h"
#include "Support/WireTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace rendossh;
using rendossh::test::bufferOf;
using rendossh::test::expectError;
using rendossh::test::firstTwoSections;

namespace {

// Expects `fn` to throw a RendoSSHError of `kind` with exactly `diagnostics`.
struct KeygenCase {
    std::string type; // as the test support names it
    // Expected twice per case: as the name at the start of the key's text form and as the
    // algorithm name of signatures made with that key.
    std::string prefix;
};

// One entry per key type the interoperability test runs. The type also becomes part of the key's
// file name, so two entries with the same type would write to the same path.
const std::vector<KeygenCase> keygenCases = {
    {"ed25519", "ssh-ed25519"},
    {"ecdsa", "ecdsa-sha2-nistp256"},
    {"ecdsa384", "ecdsa-sha2-nistp384"},
    {"ecdsa521", "ecdsa-sha2-nistp521"},
};

// Parses an armored SSHSIG signature made by `ssh-keygen -Y sign` and returns the signed data the
// signature covers, the embedded public key and the signature itself.
struct SshSig {
    // Not the message itself but the SSHSIG envelope around the message's hash. This is what has
    // to be handed to isValidSignature.
    ByteBuffer signedData;
    RendoSSHPublicKey key;
    RendoSSHSignature signature;
};

// The armored file holds no message, so the caller passes it in and the signed bytes are rebuilt
// here from the file's fields and a fresh hash. Unreadable base64 or a wrong magic throws
// std::runtime_error. The fields after the magic are read strictly in file order, since each read
// starts where the last one ended.
SshSig parseSshSig(const std::string& armored, const std::string& message)
{
    std::string b64;
    std::istringstream lines(armored);
    // Drops the BEGIN and END lines, which start with five dashes, and joins the rest, because the
    // base64 text is wrapped over several lines.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0)
            b64 += line;
    auto raw = base64Decode(b64);
    if (!raw)
        throw std::runtime_error("bad armor");
    ByteBuffer b(*raw);
    auto magic = b.readBytes(6);
    if (!magic || std::string(magic->begin(), magic->end()) != "SSHSIG")
        throw std::runtime_error("bad magic");
    // The format version is read only to move past it; its value is not checked.
    b.readInteger<std::uint32_t>();
    auto keyBlob = b.readSSHString();
    auto ns = b.readSSHString();
    auto reserved = b.readSSHString();
    auto hashAlg = b.readSSHString();
    auto sigBlob = b.readSSHString();
    auto key = readSSHHostKey(*keyBlob);
    auto signature = readSSHSignature(*sigBlob);
    // The signer records which hash it used. "sha256" selects SHA-256 and any other name is taken
    // as SHA-512.
    const auto hashName = hashAlg->readableString();
    auto h = digest(
        hashName == "sha256" ? SHA2Algorithm::sha256 : SHA2Algorithm::sha512,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    // The signed form differs from the file: it has no version, key or signature, and it ends with
    // the message hash. The magic goes in as six raw bytes without a length, while the other
    // fields are length-prefixed. A change in order or framing would make a genuine signature
    // fail.
    ByteBuffer signedData;
    signedData.writeString("SSHSIG");
    signedData.writeSSHString(*ns);
    signedData.writeSSHString(*reserved);
    signedData.writeSSHString(*hashAlg);
    signedData.writeSSHString(std::span<const std::uint8_t>(h));
    return {signedData, *key, *signature};
}

} // namespace

TEST(PublicKey, SshKeygenKeysParseAndReserialiseByteForByte)
{
    tavik::test::TempDir dir;
    for (const auto& c : keygenCases) {
        SCOPED_TRACE(c.type);
        const auto path = dir.file("id_" + c.type);
        tavik::test::generateKey(c.type, path);
        const std::string line = tavik::test::readFile(path + ".pub");
        // The file line carries a comment; it is ignored.
        auto key = RendoSSHPublicKey::fromOpenSSHPublicKey(line);
        EXPECT_EQ(key.keyPrefix(), c.prefix);
        // The comment is not kept by the key, so only the first two sections of the file's line
        // can be compared.
        EXPECT_EQ(key.openSSHPublicKey(), firstTwoSections(line));

        auto again = RendoSSHPublicKey::fromOpenSSHPublicKey(key.openSSHPublicKey());
        EXPECT_TRUE(again == key);
        EXPECT_EQ(again.hashValue(), key.hashValue());

        // A signature OpenSSH made with the private half verifies; a changed message does not.
        const std::string message = "signed by OpenSSH for " + c.type;
        tavik::test::writeFile(dir.file("msg"), message);
        // ssh-keygen writes its result beside the input as msg.sig. The namespace "file" ends up
        // in the signed data, and parseSshSig takes it from there.
        auto signed_ = tavik::test::runProcess(
            {"ssh-keygen", "-q", "-Y", "sign", "-f", path, "-n", "file", dir.file("msg")});
        ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
        auto sig = parseSshSig(tavik::test::readFile(dir.file("msg.sig")), message);
        EXPECT_TRUE(sig.key == key);
        EXPECT_EQ(sig.signature.algorithmName(), c.prefix);
        EXPECT_TRUE(key.isValidSignature(sig.signature, sig.signedData));
        // The last byte belongs to the message hash, so flipping one bit stands for a different
        // message while the rest of the envelope stays valid.
        auto tampered = sig.signedData.readableBytesVector();
        tampered.back() ^= 1;
        EXPECT_FALSE(key.isValidSignature(sig.signature, std::span<const std::uint8_t>(tampered)));
        // The cases share the name msg, so the old signature is removed before the next key's run
        // writes its own msg.sig.
        std::remove(dir.file("msg.sig").c_str());

        // And OpenSSH accepts what we write: our text form of the key checks out in ssh-keygen.
        tavik::test::writeFile(dir.file("ours.pub"), key.openSSHPublicKey() + "\n");
        auto fp = tavik::test::runProcess({"ssh-keygen", "-l", "-f", dir.file("ours.pub")});
        auto fpTheirs = tavik::test::runProcess({"ssh-keygen", "-l", "-f", path + ".pub"});
        EXPECT_EQ(fp.exitCode, 0) << fp.err;
        // Compares the text up to the second space, which is the key size and fingerprint: "256
        // SHA256:abc note (ED25519)" is cut to "256 SHA256:abc". What follows is the comment,
        // which our file does not have.
        EXPECT_EQ(fp.out.substr(0, fp.out.find(' ', fp.out.find(' ') + 1)),
                  fpTheirs.out.substr(0, fpTheirs.out.find(' ', fpTheirs.out.find(' ') + 1)));
    }
}

TEST(PublicKey, TextFormErrors)
{
    auto ed = RendoSSHPrivateKey(Ed25519PrivateKey::generate()).publicKey();
    auto ec = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256)).publicKey();
    // Cuts off the name and the space after it: 11 + 1 characters for "ssh-ed25519", and 19 + 1
    // for "ecdsa-sha2-nistp256" below.
    const std::string edB64 = ed.openSSHPublicKey().substr(12);
    const std::string ecB64 = ec.openSSHPublicKey().substr(20);
    // Valid base64 of a blob that stops after the key name, so decoding succeeds and the error has
    // to come from the missing key bytes.
    ByteBuffer nameOnly;
    nameOnly.writeSSHString(std::string_view("ssh-ed25519"));
    const std::string truncated = base64Encode(nameOnly.readableBytesView());
    // A whole key with bytes after it, and the P-256 text (one "=" of padding) with the bits that
    // padding leaves over set.
    ByteBuffer withTail;
    writeSSHHostKey(withTail, ed);
    withTail.writeInteger<std::uint32_t>(0);
    const std::string tailed = base64Encode(withTail.readableBytesView());
    std::string ecLooseBits = ecB64;
    ASSERT_EQ(ecLooseBits.back(), '=');
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The P-256 blob is 4+19+4+8+4+65 = 104 bytes, two more than a multiple of three, so the last
    // digit carries four data bits and two unused zero bits. Flipping the lowest bit of its
    // alphabet index, for example 'E' (4) to 'F' (5), leaves the decoded bytes alone and makes
    // only the encoding non-canonical.
    char& lastDigit = ecLooseBits[ecLooseBits.size() - 2];
    lastDigit = alphabet[alphabet.find(lastDigit) ^ 1];

    // Sections are split at spaces only. A tab therefore leaves one section, and a newline
    // straight after the data becomes part of the base64 and spoils it. Dropping the first of the
    // 68 Ed25519 digits leaves 67, which is no multiple of four. The last two rows decode well,
    // but the name in the text disagrees with the one inside the blob.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"ssh-ed25519", "invalid number of sections"},
        {"", "invalid number of sections"},
        {"ssh-ed25519\t" + edB64, "invalid number of sections"},
        {"ssh-ed25519 " + edB64 + "\n", "could not base64-decode string"},
        {"ssh-ed25519 " + edB64.substr(1), "could not base64-decode string"},
        {"ssh-ed25519 " + truncated, "incomplete key data"},
        {"ssh-ed25519 " + tailed, "trailing data after the key"},
        {"ecdsa-sha2-nistp256 " + ecLooseBits, "could not base64-decode string"},
        {"ssh-ed25519 " + ecB64, "inconsistent key type within openssh key format"},
        {"ecdsa-sha2-nistp384 " + ecB64, "inconsistent key type within openssh key format"},
    };
    for (const auto& [text, reason] : failures)
        expectError([&key = text] { RendoSSHPublicKey::fromOpenSSHPublicKey(key); },
                    RendoSSHError::ErrorType::invalidOpenSSHPublicKey, reason);

    // Repeated and leading spaces create no empty sections, and everything after the second
    // section counts as comment, even with spaces in it.
    const std::vector<std::string> accepted = {
        "ssh-ed25519 " + edB64,
        "ssh-ed25519  " + edB64,
        "   ssh-ed25519 " + edB64 + " a comment with spaces  ",
    };
    for (const auto& text : accepted)
        EXPECT_TRUE(RendoSSHPublicKey::fromOpenSSHPublicKey(text) == ed) << text;
}

TEST(PublicKey, BlobReadingStopsCleanlyOrFailsWithTheRightKind)
{
    auto ec = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256)).publicKey();
    ByteBuffer full;
    writeSSHHostKey(full, ec);

    // Cut anywhere: no key and the reader index is back at the name.
    for (std::size_t cut = 0; cut < full.readableBytes(); ++cut) {
        auto part = *full.getSlice(0, cut);
        EXPECT_FALSE(readSSHHostKey(part)) << cut;
        EXPECT_EQ(part.readerIndex(), 0u);
    }

    // The point is a genuine P-256 point and the outer name is P-256 too, so only the inner curve
    // name can cause the error, and that name is what the diagnostics carry.
    ByteBuffer wrongCurve;
    wrongCurve.writeSSHString(std::string_view("ecdsa-sha2-nistp256"));
    wrongCurve.writeSSHString(std::string_view("nistp384"));
    wrongCurve.writeSSHString(
        std::span<const std::uint8_t>(std::get<ECDSAPublicKey>(ec.backingKey()).x963Representation()));
    expectError([&] { readSSHHostKey(wrongCurve); }, RendoSSHError::ErrorType::invalidDomainParametersForKey,
                "nistp384");
    EXPECT_EQ(wrongCurve.readerIndex(), 0u);

    ByteBuffer unknown;
    unknown.writeSSHString(std::string_view("ssh-dss"));
    unknown.writeSSHString(std::string_view("whatever"));
    expectError([&] { readSSHHostKey(unknown); }, RendoSSHError::ErrorType::unknownPublicKey, "ssh-dss");
    EXPECT_EQ(unknown.readerIndex(), 0u);

    // Key bytes the cryptography layer refuses: a 31-byte Ed25519 key, a point off the curve.
    ByteBuffer shortEd;
    shortEd.writeSSHString(std::string_view("ssh-ed25519"));
    shortEd.writeSSHString(std::vector<std::uint8_t>(31, 7));
    EXPECT_THROW(readSSHHostKey(shortEd), CryptographyError);
    auto offCurve = std::get<ECDSAPublicKey>(ec.backingKey()).x963Representation();
    // The form is one lead byte, 32 bytes of X and 32 of Y, so index 40 lies in Y. For a given X
    // the only other valid Y is p - Y, which this single bit flip cannot produce: the two values
    // would add up to an even number, and p is odd.
    offCurve[40] ^= 0x01;
    ByteBuffer badPoint;
    badPoint.writeSSHString(std::string_view("ecdsa-sha2-nistp256"));
    badPoint.writeSSHString(std::string_view("nistp256"));
    badPoint.writeSSHString(std::span<const std::uint8_t>(offCurve));
    EXPECT_THROW(readSSHHostKey(badPoint), CryptographyError);
    EXPECT_EQ(badPoint.readerIndex(), 0u);
}

TEST(PublicKey, SignaturesVerifyOnlyWithTheMatchingKindAndBytes)
{
    std::vector<RendoSSHPrivateKey> keys = {
        RendoSSHPrivateKey(Ed25519PrivateKey::generate()),
        RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256)),
        RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384)),
        RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p521)),
    };
    const std::vector<std::uint8_t> digest(32, 0xAB);
    std::vector<RendoSSHSignature> signatures;
    for (const auto& k : keys)
        signatures.push_back(k.sign(digest));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Tries each key against each signature, 16 pairs in all, with only the diagonal valid. A
        // signature of another kind or curve must give false rather than throw.
        for (std::size_t j = 0; j < keys.size(); ++j)
            EXPECT_EQ(keys[i].publicKey().isValidSignature(signatures[j], digest), i == j) << i << "," << j;
        auto other = digest;
        other[0] ^= 1;
        EXPECT_FALSE(keys[i].publicKey().isValidSignature(signatures[i], other));
    }
    // Ed25519 signatures are exactly 64 bytes.
    EXPECT_EQ(std::get<RendoSSHSignature::Ed25519>(signatures[0].backingSignature())
                  .rawRepresentation.readableBytes(),
              64u);
}

TEST(PublicKey, SignablePayloadLayoutAndSignature)
{
    auto key = RendoSSHPrivateKey(Ed25519PrivateKey::generate());
    auto pub = key.publicKey();
    ByteBuffer sessionID = ByteBuffer::fromString("0123456789abcdef0123456789abcdef");
    UserAuthSignablePayload payload(sessionID, "alice", "ssh-connection", pub);
    ByteBuffer blob;
    writeSSHHostKey(blob, pub);
    // Terms in wire order: session ID, message number, user, service, "publickey", a flag byte,
    // algorithm name and key blob, each string with a 4-byte length. That is 97 bytes plus the
    // 51-byte Ed25519 blob, 148 in total.
    const std::size_t expected = 4 + 32 + 1 + 4 + 5 + 4 + 14 + 4 + 9 + 1 + 4 + 11 + 4 + blob.readableBytes();
    EXPECT_EQ(payload.bytes.readableBytes(), expected);

    // Reads from a copy, so the reader index of payload.bytes stays at the start for the signing
    // below.
    ByteBuffer p = payload.bytes;
    EXPECT_EQ(p.readSSHString()->readableString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(p.readInteger<std::uint8_t>(), 50);
    EXPECT_EQ(p.readSSHStringAsString(), "alice");
    EXPECT_EQ(p.readSSHStringAsString(), "ssh-connection");
    EXPECT_EQ(p.readSSHStringAsString(), "publickey");
    EXPECT_EQ(p.readInteger<std::uint8_t>(), 1);
    EXPECT_EQ(p.readSSHStringAsString(), "ssh-ed25519");
    EXPECT_TRUE(*p.readSSHString() == blob);

    auto signature = key.sign(payload);
    EXPECT_TRUE(pub.isValidSignature(signature, payload));
    // Only the user name differs, which shows that the signature is bound to the user it was made
    // for.
    UserAuthSignablePayload otherUser(sessionID, "bob", "ssh-connection", pub);
    EXPECT_FALSE(pub.isValidSignature(signature, otherUser));
}

TEST(PublicKey, EqualityAndHashFollowTheKeyBytes)
{
    auto a = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384)).publicKey();
    auto b = RendoSSHPublicKey::fromOpenSSHPublicKey(a.openSSHPublicKey());
    auto c = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384)).publicKey();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<RendoSSHPublicKey>{}(a), std::hash<RendoSSHPublicKey>{}(b));
    // Only equality is checked for the unrelated key, because unequal keys are still allowed to
    // share a hash.
    EXPECT_FALSE(a == c);
}
