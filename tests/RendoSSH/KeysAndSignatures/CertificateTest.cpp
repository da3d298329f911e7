/*
 * Checks certificate handling against real OpenSSH output: ssh-keygen signs fresh keys, and the
 * results are parsed, validated, written back and compared. The fixture keeps two authorities in
 * one temporary directory for the whole suite, and each test asks it for newly certified keys.
 * Broken certificates are made by taking a good one apart and writing its fields again with one of
 * them altered. Two rules run through the parsing tests: refused or incomplete input leaves the
 * reader index where it was, and a certificate may neither contain nor be signed by another
 * certificate.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/RendoSSHError.h"

#include "Common/TestSupport.h"
#include "Support/WireTestSupport.h"

#include <gtest/gtest.h>

using namespace rendossh;
using rendossh::test::expectError;
using rendossh::test::firstTwoSections;
using CertType = RendoSSHCertifiedPublicKey::CertificateType;

namespace {

// Turns a certificate's seconds since the epoch into a clock value. The milliseconds allow steps
// finer than the certificate's own unit: at(n - 1, 999) is one millisecond before n.
std::chrono::system_clock::time_point at(std::uint64_t seconds, int millis = 0)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) +
                                                 std::chrono::milliseconds(millis));
}

// An authority and certificates made by OpenSSH's ssh-keygen -s, shared by the tests below.
class CertificateFixture : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share the same two authorities. other_ca exists to be
    // an authority that did not sign.
    static void SetUpTestSuite()
    {
        dir = new tavik::test::TempDir();
        tavik::test::generateKey("ed25519", dir->file("ca"));
        tavik::test::generateKey("ecdsa", dir->file("other_ca"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        // Cleared so that no pointer to the removed directory is left in the static member.
        dir = nullptr;
    }

    // Certifies a fresh key of `type` with extra ssh-keygen arguments; returns the cert line.
    static std::string certify(const std::string& type, const std::vector<std::string>& args,
                               const std::string& ca = "ca")
    {
        // Gives each key its own file name, such as key1_ed25519 and then key2_ed25519, so that
        // repeated calls within the suite do not collide in the shared directory.
        static int counter = 0;
        const auto path = dir->file("key" + std::to_string(++counter) + "_" + type);
        tavik::test::generateKey(type, path);
        std::vector<std::string> argv = {"ssh-keygen", "-q", "-s", dir->file(ca)};
        // The extra arguments go ahead of the key file, which ssh-keygen expects last.
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path + ".pub");
        auto r = tavik::test::runProcess(argv);
        // A non-fatal check, since gtest's fatal assertions cannot be used in a function that
        // returns a value. The tool's error output is added to the message.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // ssh-keygen writes its result beside the key: key1_ed25519.pub becomes
        // key1_ed25519-cert.pub.
        return tavik::test::readFile(path + "-cert.pub");
    }

    static RendoSSHPublicKey caKey(const std::string& name = "ca")
    {
        return RendoSSHPublicKey::fromOpenSSHPublicKey(tavik::test::readFile(dir->file(name + ".pub")));
    }

    // A pointer rather than an object, so that the directory is created and removed with the suite
    // and not with the program.
    static inline tavik::test::TempDir* dir = nullptr;
};

} // namespace

TEST_F(CertificateFixture, OpenSSHCertificatesParseValidateAndReserialise)
{
    // The arguments for ssh-keygen together with what the parsed certificate must then report.
    struct Case {
        std::string keyType;
        std::string certName;
        std::vector<std::string> args;
        CertType type;
        std::vector<std::string> principals;
        RendoSSHCertifiedPublicKey::OptionMap critical;
    };
    const std::vector<Case> cases = {
        {"ed25519",
         "ssh-ed25519-cert-v01@openssh.com",
         {"-I", "alice@example", "-n", "alice,deploy", "-V", "20200101:20991231", "-z", "42", "-O",
          "force-command=/usr/bin/true", "-O", "source-address=127.0.0.1/32"},
         CertType::user,
         {"alice", "deploy"},
         {{"force-command", "/usr/bin/true"}, {"source-address", "127.0.0.1/32"}}},
        {"ecdsa",
         "ecdsa-sha2-nistp256-cert-v01@openssh.com",
         {"-h", "-I", "web1", "-n", "web1.example,10.0.0.1", "-V", "always:forever"},
         CertType::host,
         {"web1.example", "10.0.0.1"},
         {}},
        {"ecdsa384", "ecdsa-sha2-nistp384-cert-v01@openssh.com", {"-I", "any"}, CertType::user, {}, {}},
        {"ecdsa521",
         "ecdsa-sha2-nistp521-cert-v01@openssh.com",
         {"-I", "clear", "-O", "clear", "-n", "bob"},
         CertType::user,
         {"bob"},
         {}},
    };
    const auto ca = caKey();
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certName);
        const auto line = certify(c.keyType, c.args);
        auto key = RendoSSHPublicKey::fromOpenSSHPublicKey(line);
        EXPECT_EQ(key.kind(), RendoSSHPublicKey::Kind::certified);
        EXPECT_EQ(key.keyPrefix(), c.certName);
        // The line from ssh-keygen ends with a comment, which the key does not reproduce, so only
        // the type name and the base64 text are compared.
        EXPECT_EQ(key.openSSHPublicKey(), firstTwoSections(line)); // byte for byte
        auto cert = *RendoSSHCertifiedPublicKey::from(key);
        EXPECT_TRUE(cert.type() == c.type);
        EXPECT_EQ(cert.validPrincipals(), c.principals);
        EXPECT_EQ(cert.criticalOptions(), c.critical);
        EXPECT_TRUE(cert.signatureKey() == ca);
        // A certificate without principals is valid for any name, so the empty string does for
        // that case. For the others the last name is taken, which shows that the search goes
        // beyond the first entry.
        const std::string principal = c.principals.empty() ? "" : c.principals.back();
        // The list of option names says which critical options the caller can enforce. On success
        // validate() returns the options found, and the caller has to apply them.
        auto options = cert.validate(principal, c.type, {ca}, {"force-command", "source-address"}, now);
        EXPECT_EQ(options, c.critical);
        // Copies compare and hash alike; the certified key verifies its holder's signatures.
        auto copy = RendoSSHPublicKey::fromOpenSSHPublicKey(key.openSSHPublicKey());
        EXPECT_TRUE(copy == key);
        EXPECT_EQ(copy.hashValue(), key.hashValue());
    }
    // A user certificate made without -O clear carries OpenSSH's default extensions, in order.
    auto withDefaults =
        *RendoSSHPublicKey::fromOpenSSHPublicKey(certify("ed25519", {"-I", "x"})).certifiedKey();
    EXPECT_EQ(withDefaults.extensions().count("permit-pty"), 1u);
    // A flag extension has no data. It is present with an empty value, so its presence is the
    // information and not its content.
    EXPECT_EQ(withDefaults.extensions().at("permit-pty"), "");
}

// Fixes the order of the checks: authority, signature, type, principal, validity window, critical
// options. Apart from the first case, each one spoils a single thing, so its text can only come
// from the check it is named after.
TEST_F(CertificateFixture, ValidationFailuresComeInOrderWithTheirTexts)
{
    const auto ca = caKey();
    const auto otherCA = caKey("other_ca");
    auto cert = *RendoSSHPublicKey::fromOpenSSHPublicKey(
                     certify("ed25519", {"-I", "id", "-n", "Alice", "-V", "20300101000000:20300102000000",
                                         "-O", "force-command=ls"}))
                     .certifiedKey();
    // Taken from the certificate instead of the dates above, because ssh-keygen reads -V times in
    // the local time zone and a fixed instant would depend on the machine.
    const auto inside = at(cert.validAfter() + 10);
    const std::vector<std::string> okOptions = {"force-command"};
    auto tamperedSerial = cert;
    // The serial is among the signed fields, so changing it in this copy breaks the signature
    // while the signing authority stays the right one.
    tamperedSerial.setSerial(cert.serial() + 1);

    struct Case {
        std::string name;
        RendoSSHCertifiedPublicKey certificate;
        std::string principal;
        CertType type;
        std::vector<RendoSSHPublicKey> authorities;
        std::vector<std::string> options;
        std::chrono::system_clock::time_point now;
        std::string expected;
    };
    // The window includes validAfter and excludes validBefore: one millisecond before the start
    // fails, and so does the exact end. The "principal case" entry shows that names are compared
    // with regard to upper and lower case.
    const std::vector<Case> cases = {
        // The wrong authority wins even when everything else is wrong too.
        {"authority",
         tamperedSerial,
         "bob",
         CertType::host,
         {otherCA},
         {},
         at(0),
         "Certificate was not signed by one of the allowed principals"},
        {"signature",
         tamperedSerial,
         "Alice",
         CertType::user,
         {ca},
         okOptions,
         inside,
         "Signature is not valid for this certificate"},
        {"type", cert, "Alice", CertType::host, {ca}, okOptions, inside, "Certificate is of unexpected type"},
        {"principal case",
         cert,
         "alice",
         CertType::user,
         {ca},
         okOptions,
         inside,
         "Certificate is not valid for this principal"},
        {"not yet",
         cert,
         "Alice",
         CertType::user,
         {ca},
         okOptions,
         at(cert.validAfter() - 1, 999),
         "Certificate is no longer valid"},
        {"expired",
         cert,
         "Alice",
         CertType::user,
         {ca},
         okOptions,
         at(cert.validBefore()),
         "Certificate is no longer valid"},
        {"critical option",
         cert,
         "Alice",
         CertType::user,
         {ca},
         {},
         inside,
         "Unsupported critical option present"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectError([&] { c.certificate.validate(c.principal, c.type, c.authorities, c.options, c.now); },
                    RendoSSHError::ErrorType::invalidCertificate, c.expected);
    }
    // The window's edges: valid at the first instant of validAfter and up to just before validBefore.
    EXPECT_NO_THROW(cert.validate("Alice", CertType::user, {otherCA, ca}, okOptions, at(cert.validAfter())));
    // One second less plus 999 milliseconds is one millisecond before the end, which still counts
    // as valid.
    EXPECT_NO_THROW(cert.validate("Alice", CertType::user, {ca}, okOptions, at(cert.validBefore() - 1, 999)));
}

TEST_F(CertificateFixture, ForeverCertificatesAndEmptyPrincipals)
{
    const auto ca = caKey();
    auto cert =
        *RendoSSHPublicKey::fromOpenSSHPublicKey(certify("ed25519", {"-I", "id", "-V", "always:forever"}))
             .certifiedKey();
    // "forever" is stored as the largest 64-bit number. That many seconds do not fit into a usual
    // system_clock time point, so a validity check must not convert this limit to one.
    EXPECT_EQ(cert.validBefore(), UINT64_MAX);
    EXPECT_EQ(cert.validAfter(), 0u);
    // With no principals listed, the certificate places no limit on the name, and even an empty
    // one passes.
    for (const char* principal : {"", "anyone", "root"})
        EXPECT_NO_THROW(cert.validate(principal, CertType::user, {ca}, {}, at(4102444800ull)));
}

TEST_F(CertificateFixture, ConstructionRefusesNestedCertificatesAndOrdersMapsOnWrite)
{
    auto certKey = RendoSSHPublicKey::fromOpenSSHPublicKey(certify("ed25519", {"-I", "id"}));
    auto cert = *certKey.certifiedKey();
    auto plain = cert.key();
    // Varies only the subject key and the signer. The borrowed signature does not belong to these
    // fields, yet construction succeeds below with plain keys: the signature is left for
    // validate() to check.
    auto make = [&](RendoSSHPublicKey key, RendoSSHPublicKey signer) {
        return RendoSSHCertifiedPublicKey(ByteBuffer::fromString("nonce"), 1, CertType::user, key, "id", {},
                                          0, 1, {}, {}, signer, cert.signature());
    };
    expectError([&] { make(certKey, plain); }, RendoSSHError::ErrorType::invalidCertificate,
                "Certificate may not use certified key as public key");
    expectError([&] { make(plain, certKey); }, RendoSSHError::ErrorType::invalidCertificate,
                "Certificate may not be signed by certified key");

    // Extensions are written sorted by name whatever order they were added in, flags with empty data.
    auto c = make(plain, cert.signatureKey());
    RendoSSHCertifiedPublicKey::OptionMap ext;
    ext["permit-pty"] = "";
    ext["permit-X11-forwarding"] = "";
    c.setExtensions(ext);
    ByteBuffer out;
    writeCertifiedKey(out, c);
    auto text = out.readableString();
    // Sorting goes by byte value, so the capital X comes before the small p, even though
    // "permit-pty" was added first.
    EXPECT_LT(text.find("permit-X11-forwarding"), text.find("permit-pty"));
    ByteBuffer reread = out;
    // Skips the type name in front, because the reader called next expects to start right after it
    // and gets the name as an argument.
    reread.readSSHString();
    auto back = readCertifiedKeyWithoutKeyPrefix(reread, "ssh-ed25519-cert-v01@openssh.com");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == c);

    // Setters copy before changing: the original is untouched.
    auto copy = c;
    // The copy may share its storage with the original until a setter runs, so a setter that wrote
    // in place would change both.
    copy.setKeyID("changed");
    EXPECT_EQ(c.keyID(), "id");
    EXPECT_FALSE(copy == c);
    // A type number without a name is kept and shown as it is, not refused or mapped to one of the
    // known types.
    EXPECT_EQ(CertType(7).description(), "RendoSSHCertifiedPublicKey.CertificateType(rawValue: 7)");
    EXPECT_EQ(CertType::host.description(), "RendoSSHCertifiedPublicKey.CertificateType.host");
}

TEST_F(CertificateFixture, MalformedBodiesGiveTheirErrors)
{
    auto cert = *RendoSSHPublicKey::fromOpenSSHPublicKey(certify("ed25519", {"-I", "id", "-n", "p1,p2"}))
                     .certifiedKey();
    // Rebuild the blob with one inner field replaced.
    auto blobWith = [&](std::function<void(ByteBuffer&)> principals,
                        std::function<void(ByteBuffer&)> critical, std::uint32_t type) {
        ByteBuffer b;
        b.writeSSHString(std::string_view(cert.keyPrefix()));
        b.writeSSHString(cert.nonce());
        writePublicKeyWithoutPrefix(b, cert.key());
        b.writeInteger<std::uint64_t>(cert.serial());
        b.writeInteger<std::uint32_t>(type);
        b.writeSSHString(std::string_view(cert.keyID()));
        b.writeCompositeSSHString([&](ByteBuffer& x) {
            // The callback must return how many bytes it wrote, which becomes the length prefix.
            // The outer field is therefore always correct here, even when its content is broken.
            auto w = x.writerIndex();
            principals(x);
            return x.writerIndex() - w;
        });
        b.writeInteger<std::uint64_t>(cert.validAfter());
        b.writeInteger<std::uint64_t>(cert.validBefore());
        b.writeCompositeSSHString([&](ByteBuffer& x) {
            auto w = x.writerIndex();
            critical(x);
            return x.writerIndex() - w;
        });
        // Extensions and the reserved field, both empty.
        b.writeSSHString(std::string_view());
        b.writeSSHString(std::string_view());
        b.writeCompositeSSHString([&](ByteBuffer& x) { return writeSSHHostKey(x, cert.signatureKey()); });
        b.writeCompositeSSHString([&](ByteBuffer& x) { return writeSSHSignature(x, cert.signature()); });
        return b;
    };
    auto none = [](ByteBuffer&) {};
    auto goodPrincipals = [](ByteBuffer& x) { x.writeSSHString(std::string_view("p1")); };

    // An unknown type still parses. Validation then stops at the signature, because the rebuilt
    // bytes are not the ones the authority signed, and that check comes before the one on the
    // type.
    auto seven = blobWith(goodPrincipals, none, 7);
    auto sevenKey = readSSHHostKey(seven);
    ASSERT_TRUE(sevenKey);
    expectError([&] { sevenKey->certifiedKey()->validate("p1", CertType::user, {cert.signatureKey()}, {}); },
                RendoSSHError::ErrorType::invalidCertificate, "Signature is not valid for this certificate");

    // Each blob has sound outer fields with a fault inside one. A principal claims 9 bytes and has
    // 3, a map value of 3 bytes is too short for the 4-byte length it must start with, and a name
    // claims 50 bytes and has none.
    const std::vector<std::tuple<std::string, ByteBuffer, std::string>> failures = {
        {"principal cut short",
         blobWith([](ByteBuffer& x) { x.writeInteger<std::uint32_t>(9), x.writeString("abc"); }, none, 1),
         "invalid encoding of certified key"},
        {"map data length 3",
         blobWith(
             goodPrincipals,
             [](ByteBuffer& x) {
                 x.writeSSHString(std::string_view("force-command"));
                 x.writeSSHString(std::string_view("abc"));
             },
             1),
         "Invalid encoding of certificate map"},
        {"map name cut short",
         blobWith(
             goodPrincipals, [](ByteBuffer& x) { x.writeInteger<std::uint32_t>(50); }, 1),
         "invalid encoding of certified key"},
    };
    for (const auto& [name, blob, text] : failures) {
        SCOPED_TRACE(name);
        // Reads from a copy, since the table is constant and reading moves the reader index.
        ByteBuffer b = blob;
        expectError([&] { readSSHHostKey(b); }, RendoSSHError::ErrorType::invalidSSHMessage, text);
        EXPECT_EQ(b.readerIndex(), 0u);
    }

    // Ending early anywhere in the outer fields gives no key, not an error.
    ByteBuffer full;
    writeSSHHostKey(full, RendoSSHPublicKey(cert));
    // Starts with an empty buffer and grows it in steps of 7 bytes, so the cuts fall both inside
    // fields and inside their length prefixes. Missing bytes count as incomplete, which is kept
    // apart from malformed.
    for (std::size_t cut = 0; cut < full.readableBytes(); cut += 7) {
        auto part = *full.getSlice(0, cut);
        EXPECT_FALSE(readSSHHostKey(part)) << cut;
        EXPECT_EQ(part.readerIndex(), 0u);
    }

    ByteBuffer unknownCert;
    unknownCert.writeSSHString(std::string_view("ssh-dss-cert-v01@openssh.com"));
    unknownCert.writeSSHString(std::string_view("x"));
    // The name alone decides: a certificate type that is not supported is an error carrying that
    // name, and the string after it plays no part.
    expectError([&] { readSSHHostKey(unknownCert); }, RendoSSHError::ErrorType::unknownPublicKey,
                "ssh-dss-cert-v01@openssh.com");
}

TEST_F(CertificateFixture, ACertificateSignedByACertificateIsRefusedBeforeTheSignerIsRead)
{
    // The signer's blob names a certificate type: refused on that name alone, so its content is
    // never read (a garbled one gives the same refusal), and certificates nested as deep as a
    // blob allows take no deeper calls than one.
    auto cert = *RendoSSHPublicKey::fromOpenSSHPublicKey(certify("ed25519", {"-I", "id"})).certifiedKey();
    // Everything in a certificate that precedes its signer. Together with the trailer it can be
    // repeated for each level, since the levels differ only in the signer's length.
    ByteBuffer header;
    header.writeSSHString(std::string_view(cert.keyPrefix()));
    header.writeSSHString(cert.nonce());
    writePublicKeyWithoutPrefix(header, cert.key());
    header.writeInteger<std::uint64_t>(cert.serial());
    header.writeInteger<std::uint32_t>(1);
    header.writeSSHString(std::string_view(cert.keyID()));
    header.writeSSHString(std::string_view()); // principals
    header.writeInteger<std::uint64_t>(cert.validAfter());
    header.writeInteger<std::uint64_t>(cert.validBefore());
    for (int emptyFields = 0; emptyFields < 3; ++emptyFields)
        header.writeSSHString(std::string_view()); // critical options, extensions, reserved
    ByteBuffer trailer;
    trailer.writeCompositeSSHString([&](ByteBuffer& x) { return writeSSHSignature(x, cert.signature()); });

    // `depth` certificates, each the signer of the one around it, around `innermost`.
    auto nested = [&](std::size_t depth, const ByteBuffer& innermost) {
        // Lengths are worked out from the inside. The first is the innermost blob, and each
        // further one is a whole certificate around the previous: header, 4 length bytes, the
        // previous length and trailer.
        std::vector<std::uint32_t> lengths{static_cast<std::uint32_t>(innermost.readableBytes())};
        for (std::size_t level = 1; level < depth; ++level)
            lengths.push_back(static_cast<std::uint32_t>(header.readableBytes() + 4 + lengths.back() +
                                                         trailer.readableBytes()));
        ByteBuffer blob;
        // Written from the outside in, so the longest length comes first. For a depth of 2 the
        // result is header, lengths[1], header, lengths[0], innermost, trailer, trailer. Being
        // flat, the builder needs no recursion and does not copy the inner levels again for each
        // outer one.
        for (std::size_t level = depth; level-- > 0;) {
            blob.writeBuffer(header);
            blob.writeInteger<std::uint32_t>(lengths[level]);
        }
        blob.writeBuffer(innermost);
        for (std::size_t level = 0; level < depth; ++level)
            blob.writeBuffer(trailer);
        return blob;
    };
    ByteBuffer authority;
    writeSSHHostKey(authority, cert.signatureKey());
    ByteBuffer garbled;
    // Starts with a proper certificate type name, followed by bytes that are not a certificate. A
    // parser that looked past the name would report a different error.
    garbled.writeSSHString(std::string_view("ssh-ed25519-cert-v01@openssh.com"));
    garbled.writeString("not a certificate");

    // The plain case reads back: the builder makes what the parser takes.
    auto single = nested(1, authority);
    // Guards the cases below: if the builder wrote the fields wrongly, they could fail for that
    // reason instead of the nesting.
    auto read = readSSHHostKey(single);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->certifiedKey()->signatureKey(), cert.signatureKey());

    struct Case {
        const char* name;
        ByteBuffer blob;
    };
    const std::vector<Case> cases{
        {"signed by a certificate", nested(2, authority)},
        {"signed by a garbled certificate", nested(1, garbled)},
        {"fifty thousand certificates deep", nested(50'000, authority)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b = c.blob;
        // Type and text are the same as when the constructor is handed a certified signer, so
        // callers see one error for this rule whichever way the certificate came about.
        expectError([&] { readSSHHostKey(b); }, RendoSSHError::ErrorType::invalidCertificate,
                    "Certificate may not be signed by certified key");
        // The refusal happens deep inside the blob, yet the reader index is back at the start.
        EXPECT_EQ(b.readerIndex(), 0u);
    }
}
