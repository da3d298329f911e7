#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/RSAHostPublicKey.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using rendossh::RendoSSHPublicKey;
using tavik::KnownHosts;
using Verdict = KnownHosts::Verdict;
namespace tt = tavik::test;

namespace {

struct KnownHostsFile : ::testing::Test {
    tt::TempDir dir;
    QString path = QString::fromStdString(dir.file("known_hosts"));
    RendoSSHPublicKey presented = tt::newEd25519Key();
    RendoSSHPublicKey other = tt::newP256Key();

    // K stands for the presented key's "type base64", O for another key's.
    QString expand(QString text) const
    {
        text.replace(QLatin1String("{K}"), tt::keyText(presented));
        text.replace(QLatin1String("{O}"), tt::keyText(other));
        text.replace(QLatin1String("{Kb64}"), tt::keyText(presented).section(QLatin1Char(' '), 1));
        text.replace(QLatin1String("{H:alpha}"), tt::hashedName(QStringLiteral("alpha")));
        text.replace(QLatin1String("{H:[alpha]:2222}"), tt::hashedName(QStringLiteral("[alpha]:2222")));
        return text;
    }
    void write(const QString& text) const { writeBytes(expand(text).toUtf8()); }
    void writeBytes(const QByteArray& bytes) const
    {
        tt::writeFile(path.toStdString(), bytes.toStdString(), 0600);
    }
    QByteArray contents(const QString& file) const
    {
        return QByteArray::fromStdString(tt::readFile(file.toStdString()));
    }
};

struct VerdictCase {
    const char* name;
    const char* file;
    const char* host;
    int port;
    Verdict expected;
};

const VerdictCase verdictCases[] = {
    {"plain name on port 22", "alpha {K}\n", "alpha", 22, Verdict::trusted},
    {"plain name is not another port", "alpha {K}\n", "alpha", 2222, Verdict::unknown},
    {"bracketed name and port", "[alpha]:2222 {K}\n", "alpha", 2222, Verdict::trusted},
    {"bracketed name is not port 22", "[alpha]:2222 {K}\n", "alpha", 22, Verdict::unknown},
    {"hashed bare name on port 22", "{H:alpha} {K}\n", "alpha", 22, Verdict::trusted},
    {"hashed bare name is not another port", "{H:alpha} {K}\n", "alpha", 2222, Verdict::unknown},
    {"hashed bracketed name", "{H:[alpha]:2222} {K}\n", "alpha", 2222, Verdict::trusted},
    {"hashed bracketed name is not port 22", "{H:[alpha]:2222} {K}\n", "alpha", 22, Verdict::unknown},
    {"hashed with a trailing bar", "{H:alpha}| {K}\n", "alpha", 22, Verdict::trusted},
    {"hashed with a fourth piece", "{H:alpha}|x {K}\n", "alpha", 22, Verdict::unknown},
    {"hashed with a bad salt", "|1|%%%|AAAA {K}\n", "alpha", 22, Verdict::unknown},
    {"hashed name keeps letter case", "{H:alpha} {K}\n", "ALPHA", 22, Verdict::unknown},
    {"upper-case pattern", "ALPHA {K}\n", "alpha", 22, Verdict::trusted},
    {"upper-case host", "alpha {K}\n", "ALPHA", 22, Verdict::trusted},
    {"star pattern", "*.lan {K}\n", "alpha.lan", 22, Verdict::trusted},
    {"star pattern needs the whole name", "*.lan {K}\n", "alpha.lan.x", 22, Verdict::unknown},
    {"question mark is one character", "alpha? {K}\n", "alpha1", 22, Verdict::trusted},
    {"question mark needs a character", "alpha? {K}\n", "alpha", 22, Verdict::unknown},
    {"question mark is only one character", "alpha? {K}\n", "alpha12", 22, Verdict::unknown},
    {"negation first rejects", "!beta,*a {K}\n", "beta", 22, Verdict::unknown},
    {"negation first leaves others", "!beta,*a {K}\n", "alpha", 22, Verdict::trusted},
    {"negation after a match is too late", "*a,!beta {K}\n", "beta", 22, Verdict::trusted},
    {"pattern list", "gamma,alpha {K}\n", "alpha", 22, Verdict::trusted},
    {"another key alone", "alpha {O}\n", "alpha", 22, Verdict::changed},
    {"another key, then ours", "alpha {O}\nalpha {K}\n", "alpha", 22, Verdict::trusted},
    {"key text that does not parse", "alpha ssh-ed25519 AAAAnotakey\n", "alpha", 22, Verdict::changed},
    {"another server's key", "beta {O}\n", "alpha", 22, Verdict::unknown},
    {"comment after the key", "alpha {K} root@alpha and more\n", "alpha", 22, Verdict::trusted},
    {"several spaces between fields", "alpha   ssh-ed25519    {Kb64}\n", "alpha", 22, Verdict::trusted},
    {"indented entry", "   alpha {K}   \n", "alpha", 22, Verdict::trusted},
    {"tab is no separator", "alpha\tssh-ed25519 {Kb64}\n", "alpha", 22, Verdict::unknown},
    {"two fields are no entry", "alpha ssh-ed25519\n", "alpha", 22, Verdict::unknown},
    {"comment line", "# alpha {K}\n", "alpha", 22, Verdict::unknown},
    {"indented comment line", "   # alpha {O}\n", "alpha", 22, Verdict::unknown},
    {"cert-authority line neither trusts nor refuses", "@cert-authority alpha {O}\n", "alpha", 22,
     Verdict::unknown},
    {"cert-authority line beside ours", "@cert-authority alpha {O}\nalpha {K}\n", "alpha", 22,
     Verdict::trusted},
    {"revoked key outranks a trusting entry", "alpha {K}\n@revoked alpha {K}\n", "alpha", 22,
     Verdict::revoked},
    {"revoked by wildcard", "@revoked * {K}\n", "alpha", 22, Verdict::revoked},
    {"indented revoked line", "  @revoked alpha {K}\n", "alpha", 22, Verdict::revoked},
    {"revoked for another server only", "@revoked beta {K}\nalpha {K}\n", "alpha", 22, Verdict::trusted},
    {"another key revoked", "@revoked alpha {O}\nalpha {K}\n", "alpha", 22, Verdict::trusted},
    {"carriage returns and line feeds", "beta {O}\r\nalpha {K}\r\n", "alpha", 22, Verdict::trusted},
    {"carriage returns alone", "beta {O}\ralpha {K}\r", "alpha", 22, Verdict::trusted},
    {"no final line feed", "beta {O}\nalpha {K}", "alpha", 22, Verdict::trusted},
    {"blank lines", "\n\n  \nalpha {K}\n\n", "alpha", 22, Verdict::trusted},
    {"empty file", "", "alpha", 22, Verdict::unknown},
};

class KnownHostsVerdict : public KnownHostsFile, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(KnownHostsVerdict, JudgesThePresentedKey)
{
    const auto& c = GetParam();
    write(QString::fromUtf8(c.file));
    EXPECT_EQ(KnownHosts::verdict(QString::fromUtf8(c.host), c.port, presented, path), c.expected)
        << expand(QString::fromUtf8(c.file)).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, KnownHostsVerdict, ::testing::ValuesIn(verdictCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST_F(KnownHostsFile, UnreadableFilesAreUnknownAndHaveNoKeys)
{
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, presented, path), Verdict::unknown);
    EXPECT_TRUE(KnownHosts::existingKeys("alpha", 22, path).empty());

    writeBytes(expand("alpha {K}\n").toUtf8() + "\xff\xfe\n");
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, presented, path), Verdict::unknown) << "not UTF-8";
    EXPECT_TRUE(KnownHosts::existingKeys("alpha", 22, path).empty());
}

TEST_F(KnownHostsFile, RegisteredRsaHostKeysAreRead)
{
    tavik::RSAHostPublicKey::registerWithEngine();
    const std::string line = tt::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/id_rsa_plain.pub");
    const auto rsa = RendoSSHPublicKey::fromOpenSSHPublicKey(line);
    write(QStringLiteral("alpha ") + QString::fromStdString(line));
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, rsa, path), Verdict::trusted);
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, presented, path), Verdict::changed);
    EXPECT_EQ(KnownHosts::keyType(rsa), "ssh-rsa");
}

TEST_F(KnownHostsFile, ExistingKeysAreTheServersReadableKeysInFileOrder)
{
    write("alpha {O}\n"
          "alpha ssh-ed25519 AAAAnotakey\n"
          "@revoked alpha {O}\n"
          "beta {O}\n"
          "# alpha {K}\n"
          "*a {K}\n");
    const auto keys = KnownHosts::existingKeys("alpha", 22, path);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], other);
    EXPECT_EQ(keys[1], presented);
    EXPECT_TRUE(KnownHosts::existingKeys("alpha", 2222, path).empty());
}

TEST_F(KnownHostsFile, KeyTypeAndFingerprint)
{
    EXPECT_EQ(KnownHosts::keyType(presented), "ssh-ed25519");
    EXPECT_EQ(KnownHosts::keyType(other), "ecdsa-sha2-nistp256");
    for (const auto& key : {presented, other}) {
        const QString fingerprint = KnownHosts::fingerprint(key);
        EXPECT_EQ(fingerprint.size(), 50);
        EXPECT_TRUE(fingerprint.startsWith("SHA256:"));
        EXPECT_FALSE(fingerprint.contains('='));
    }
    EXPECT_NE(KnownHosts::fingerprint(presented), KnownHosts::fingerprint(other));
}

TEST(KnownHostsGlob, MatchesWildcards)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"?", "", false},
        {"a?c", "abc", true},
        {"[a]", "[a]", true},
        {"[a]", "a", false},
        {"a\\*", "a\\x", true},
        {"abc", "abd", false},
        {"h?st", "hést", true},
        {"*.lan", ".lan", true},
        {"ab", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KnownHosts::glob(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.expected)
            << c.pattern << " / " << c.text;
    // A combining accent belongs to its letter: "?" takes both.
    EXPECT_TRUE(KnownHosts::glob("h?st", QString::fromUtf8("he\u0301st")));
}

TEST_F(KnownHostsFile, ForgetDropsTheServersEntriesAndKeepsTheRest)
{
    struct Case {
        const char* name;
        const char* before;
        const char* host;
        int port;
        const char* after;
    };
    const Case cases[] = {
        {"mixed file",
         "# comment alpha\n\nalpha {K}\nalpha,beta {O}\nbeta {O}\n  @revoked alpha {O}\nalpha ssh-ed25519\n  "
         " \n",
         "alpha", 22, "# comment alpha\n\nbeta {O}\n  @revoked alpha {O}\n   \n"},
        {"line ends in carriage return and line feed", "beta {O}\r\nalpha {K}\r\ngamma {O}\r\n", "alpha", 22,
         "beta {O}\r\ngamma {O}\r\n"},
        {"first line names the server", "alpha {K}\r\nbeta {O}\r\n", "alpha", 22, "beta {O}\r\n"},
        {"no final line feed", "alpha {K}\nbeta {O}", "alpha", 22, "beta {O}"},
        {"hashed and bracketed", "{H:[alpha]:2222} {K}\n[alpha]:2222 {O}\nalpha {O}\n", "alpha", 2222,
         "alpha {O}\n"},
        // Lines end where the reader ends them; each kept line keeps its own terminator.
        {"lone carriage returns", "beta {O}\ralpha {K}\rgamma {O}\r", "alpha", 22, "beta {O}\rgamma {O}\r"},
        {"mixed line ends", "beta {O}\nalpha {K}\rgamma {O}\r\nalpha {O}\x0b", "alpha", 22,
         "beta {O}\ngamma {O}\r\n"},
        {"nothing to drop", "beta {O}\n", "alpha", 22, "beta {O}\n"},
        {"empty file", "", "alpha", 22, ""},
        // The server named first on a file of carriage returns alone: nothing else may go.
        {"carriage returns only, the server's entry first", "alpha {O}\rbeta {O}\rgamma {O}", "alpha", 22,
         "beta {O}\rgamma {O}"},
        {"every kind of line end kept with its line",
         "alpha {K}\vbeta {O}\fgamma {O}\u2028alpha {O}\u0085delta {O}\u2029# c\r\n\r\nepsilon {O}\n",
         "alpha", 22, "beta {O}\fgamma {O}\u2028delta {O}\u2029# c\r\n\r\nepsilon {O}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = expand(QString::fromUtf8(c.before)).toUtf8();
        writeBytes(before);
        KnownHosts::forget(QString::fromUtf8(c.host), c.port, path);
        EXPECT_EQ(contents(path), expand(QString::fromUtf8(c.after)).toUtf8());
        EXPECT_EQ(contents(path + ".old"), before);
    }
}

TEST_F(KnownHostsFile, ForgetLeavesAMissingFileAlone)
{
    EXPECT_NO_THROW(KnownHosts::forget("alpha", 22, path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + ".old"));
}

TEST_F(KnownHostsFile, ForgetKeepsThePermissions)
{
    write("alpha {K}\nbeta {O}\n");
    KnownHosts::forget("alpha", 22, path);
    struct stat info {};
    ASSERT_EQ(::stat(path.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(KnownHostsFile, RememberAppendsOnePlainEntry)
{
    struct Case {
        const char* name;
        std::optional<const char*> before; // none: no file
        int port;
        const char* after;
    };
    const Case cases[] = {
        {"no file", std::nullopt, 22, "alpha {K}\n"},
        {"empty file", "", 22, "alpha {K}\n"},
        {"file ending in a line feed", "beta {O}\n", 22, "beta {O}\nalpha {K}\n"},
        {"file without a final line feed", "beta {O}", 22, "beta {O}\nalpha {K}\n"},
        {"carriage-return file", "beta {O}\r\n", 22, "beta {O}\r\nalpha {K}\n"},
        {"other port", "beta {O}\n", 2222, "beta {O}\n[alpha]:2222 {K}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.before)
            write(QString::fromUtf8(*c.before));
        KnownHosts::remember("alpha", c.port, presented, path);
        EXPECT_EQ(contents(path), expand(QString::fromUtf8(c.after)).toUtf8());
        EXPECT_EQ(KnownHosts::verdict("alpha", c.port, presented, path), Verdict::trusted);
    }
}

TEST_F(KnownHostsFile, RememberCreatesMissingFoldersPrivately)
{
    const QString nested = QString::fromStdString(dir.file("a/b/.ssh/known_hosts"));
    KnownHosts::remember("alpha", 22, presented, nested);
    EXPECT_EQ(contents(nested), expand("alpha {K}\n").toUtf8());
    struct stat info {};
    for (const char* folder : {"a", "a/b", "a/b/.ssh"}) {
        ASSERT_EQ(::stat(dir.file(folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    ASSERT_EQ(::stat(nested.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // An existing folder keeps its mode.
    ::chmod(dir.file("a").c_str(), 0755);
    KnownHosts::remember("beta", 22, other, QString::fromStdString(dir.file("a/known_hosts")));
    ASSERT_EQ(::stat(dir.file("a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// A known_hosts file that may not be written is reported, never replaced by one holding only
// the new entry, and never rewritten by forget either.
TEST_F(KnownHostsFile, ReadOnlyFileIsNeverReplaced)
{
    const QByteArray before = expand("beta {O}\nalpha {O}\n").toUtf8();
    writeBytes(before);
    ::chmod(path.toUtf8().constData(), 0444);
    // The folder stays writable, so replacing the file would be possible.
    ::chmod(dir.path().c_str(), 0777);
    if (::geteuid() == 0) {
        ::chown(dir.path().c_str(), 65534, 65534);
        ::chown(path.toUtf8().constData(), 65534, 65534);
    }
    const auto key = presented;
    const QString file = path;
    EXPECT_TRUE(tt::runUnprivileged([&] {
        try {
            KnownHosts::remember("alpha", 22, key, file);
            return false;
        } catch (const std::runtime_error&) {
        }
        try {
            KnownHosts::forget("alpha", 22, file);
            return false;
        } catch (const std::runtime_error&) {
        }
        return true;
    }));
    EXPECT_EQ(contents(path), before);
}

// Appends and rewrites from many threads at once: every appended entry survives.
TEST_F(KnownHostsFile, ConcurrentChangesLoseNoEntry)
{
    write("# kept\r\nzeta {O}");
    constexpr int writers = 4;
    constexpr int perWriter = 20;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    std::atomic<int> writing{writers};
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < perWriter; ++i)
                KnownHosts::remember(QStringLiteral("host-%1-%2").arg(w).arg(i), 22, presented, path);
            --writing;
        });
    // Rewrites keep running for as long as anything is appended.
    std::vector<std::thread> rewriters;
    for (int f = 0; f < 2; ++f)
        rewriters.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            while (writing > 0)
                KnownHosts::forget(QStringLiteral("nobody-here"), 22, path);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    writing = 0;
    for (auto& t : rewriters)
        t.join();
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(KnownHosts::verdict(QStringLiteral("host-%1-%2").arg(w).arg(i), 22, presented, path),
                      Verdict::trusted)
                << w << "/" << i;
    EXPECT_EQ(KnownHosts::verdict("zeta", 22, other, path), Verdict::trusted);
    EXPECT_TRUE(contents(path).startsWith("# kept\r\nzeta "));
}

} // namespace
