// Key files made now by ssh-keygen are read, and ssh-keygen reads the files we write.
#include "Common/TestSupport.h"
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Keys/OpenSSHPrivateKey.h"
#include "Korvane/Keys/SSHKeyDetection.h"
#include "RendoSSH/Base64.h"
#include "Support/Hex.h"

#include <gtest/gtest.h>

namespace {

using korvane::Curve25519SigningPrivateKey;
using tavik::test::runProcess;

std::string blobText(const rendossh::Ed25519PublicKey& key)
{
    rendossh::ByteBuffer b;
    b.writeSSHString(std::string_view("ssh-ed25519"));
    b.writeSSHString(std::span<const uint8_t>(key.rawRepresentation()));
    return "ssh-ed25519 " + rendossh::base64Encode(b.readableBytesView());
}

TEST(OpenSSHKeyFileInterop, SshKeygenReadsOurEd25519Files)
{
    tavik::test::TempDir dir;
    for (const std::string comment : {"", "operator@tavik"}) {
        const auto key = Curve25519SigningPrivateKey::generate();
        const std::string path = dir.file("written");
        tavik::test::writeFile(path, key.makeSSHRepresentation(comment), 0600);
        const auto result = runProcess({"ssh-keygen", "-y", "-f", path});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, blobText(key.publicKey()) + (comment.empty() ? "" : " " + comment) + "\n");
    }
}

TEST(OpenSSHKeyFileInterop, FreshSshKeygenFilesOpen)
{
    tavik::test::TempDir dir;
    const std::string pass = "fresh passphrase";
    const std::vector<uint8_t> passBytes(pass.begin(), pass.end());
    struct {
        const char* type;
        const char* cipher;
        const char* rounds;
    } const cases[] = {{"ed25519", "aes256-ctr", "16"},
                       {"ed25519", "aes128-ctr", "1"},
                       {"rsa", "aes256-ctr", "1"},
                       {"rsa", "aes128-ctr", "16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.cipher + " -a " + c.rounds);
        const std::string path = dir.file(std::string(c.type) + c.cipher + c.rounds);
        const auto made = runProcess({"ssh-keygen", "-q", "-t", c.type, "-N", pass, "-Z", c.cipher, "-a",
                                      c.rounds, "-C", "fresh", "-f", path});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string text = tavik::test::readFile(path);
        const std::string pubLine = tavik::test::readFile(path + ".pub");
        const std::string expected = pubLine.substr(0, pubLine.rfind(' '));
        if (std::string(c.type) == "ed25519") {
            const auto key =
                Curve25519SigningPrivateKey::fromSSHEd25519(text, std::span<const uint8_t>(passBytes));
            EXPECT_EQ(blobText(key.publicKey()), expected);
            EXPECT_EQ(korvane::SSHKeyDetection::detectPrivateKeyType(text), korvane::SSHKeyType::ed25519);
        } else {
            const auto key =
                korvane::Insecure::RSA::PrivateKey::fromSSHRsa(text, std::span<const uint8_t>(passBytes));
            rendossh::ByteBuffer b;
            b.writeSSHString(std::string_view("ssh-rsa"));
            key->rsaPublicKey()->write(b);
            EXPECT_EQ("ssh-rsa " + rendossh::base64Encode(b.readableBytesView()), expected);
            EXPECT_EQ(korvane::SSHKeyDetection::detectPrivateKeyType(text), korvane::SSHKeyType::rsa);
        }
        EXPECT_EQ(korvane::SSHKeyDetection::detectPublicKeyType(pubLine).rawValue(),
                  pubLine.substr(0, pubLine.find(' ')));
    }
}

} // namespace
