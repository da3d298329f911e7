// known_hosts files written and read by OpenSSH's ssh-keygen.
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Tavik/Embedded/KnownHosts.h"

#include <gtest/gtest.h>

#include <QFile>

using rendossh::RendoSSHPublicKey;
using tavik::KnownHosts;
namespace tt = tavik::test;

namespace {

// Succeeds just when the exit status is zero and the output holds the word "found", so a run that
// fails and one that prints no match both count as a miss.
bool keygenFinds(const std::string& file, const std::string& name)
{
    const auto result = tt::runProcess({"ssh-keygen", "-F", name, "-f", file});
    return result.exitCode == 0 && result.out.find("found") != std::string::npos;
}

TEST(KnownHostsInterop, RememberedEntriesAreFoundByKeygen)
{
    tt::TempDir dir;
    const std::string file = dir.file("known_hosts");
    const auto first = tt::newEd25519Key();
    const auto second = tt::newP256Key();
    KnownHosts::remember("alpha.lan", 22, first, QString::fromStdString(file));
    KnownHosts::remember("127.0.0.1", 2222, second, QString::fromStdString(file));
    EXPECT_TRUE(keygenFinds(file, "alpha.lan"));
    EXPECT_TRUE(keygenFinds(file, "[127.0.0.1]:2222"));
    // Off port 22 the entry is stored under the bracketed name with its port, so the bare address
    // must not match it.
    EXPECT_FALSE(keygenFinds(file, "127.0.0.1"));

    KnownHosts::forget("alpha.lan", 22, QString::fromStdString(file));
    EXPECT_FALSE(keygenFinds(file, "alpha.lan"));
    EXPECT_TRUE(keygenFinds(file, "[127.0.0.1]:2222"));
}

// ssh-keygen -H hashes every name the way OpenSSH looks it up; a hashed name matches that name
// (lower-cased, as ssh looks it up), and off port 22 the bare name's entry lends its key alone.
TEST(KnownHostsInterop, KeygenHashedEntriesMatchTheirOwnName)
{
    tt::TempDir dir;
    const std::string file = dir.file("known_hosts");
    const auto plain = tt::newEd25519Key();
    const auto ported = tt::newP256Key();
    tt::writeFile(file,
                  "alpha " + plain.openSSHPublicKey() + "\n[alpha]:2222 " + ported.openSSHPublicKey() + "\n",
                  0600);
    // Hashing rewrites the file in place. An ASSERT, since the verdicts below would say nothing
    // about hashed names if this step failed.
    ASSERT_EQ(tt::runProcess({"ssh-keygen", "-H", "-f", file}).exitCode, 0);
    const QString path = QString::fromStdString(file);
    ASSERT_FALSE(QString::fromStdString(tt::readFile(file)).contains("alpha"));

    struct Case {
        const char* host;
        int port;
        const RendoSSHPublicKey& key;
        KnownHosts::Verdict expected;
    };
    // Port 2222 has an entry of its own, so there the key of plain "alpha" is changed. Port 2200
    // has none and falls back to the bare name: the bare name's key is trusted, but a different
    // key is merely unknown, not changed.
    const Case cases[] = {
        {"alpha", 22, plain, KnownHosts::Verdict::trusted},
        {"alpha", 2222, ported, KnownHosts::Verdict::trusted},
        {"alpha", 2222, plain, KnownHosts::Verdict::changed},
        {"alpha", 22, ported, KnownHosts::Verdict::changed},
        {"alpha", 2200, plain, KnownHosts::Verdict::trusted},
        {"alpha", 2200, ported, KnownHosts::Verdict::unknown},
        {"ALPHA", 22, plain, KnownHosts::Verdict::trusted},
        {"beta", 22, plain, KnownHosts::Verdict::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KnownHosts::verdict(c.host, c.port, c.key, path), c.expected) << c.host << ":" << c.port;
}

TEST(KnownHostsInterop, FingerprintsMatchKeygen)
{
    tt::TempDir dir;
    for (const auto& key : {tt::newEd25519Key(), tt::newP256Key()}) {
        const std::string pub = dir.file("key.pub");
        tt::writeFile(pub, key.openSSHPublicKey() + " test\n", 0644);
        const auto result = tt::runProcess({"ssh-keygen", "-l", "-E", "sha256", "-f", pub});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // "256 SHA256:xxxx test (ED25519)"
        const std::string listed = result.out.substr(result.out.find(' ') + 1);
        // Takes the text between the first and second space: the line above gives "SHA256:xxxx",
        // the bit count, comment and key type being cut off.
        EXPECT_EQ(KnownHosts::fingerprint(key).toStdString(), listed.substr(0, listed.find(' ')));
    }
}

} // namespace
