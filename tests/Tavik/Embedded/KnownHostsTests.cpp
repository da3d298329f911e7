/*
 * Checks KnownHosts on files written to a temporary folder: how it judges a presented key, which
 * keys it lists, how it matches patterns, and what forget and remember leave behind byte for byte.
 * Most tests share a fixture with two keys of different types and expand short templates, where
 * {K} is the presented key and {O} the other one, into file contents. The last tests run remember
 * and forget against each other, first from several threads and then from two processes, and
 * afterwards look up each appended host to show that none was lost.
 */
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Embedded/KnownHostsCases.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/RSAHostPublicKey.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using rendossh::RendoSSHPublicKey;
using tavik::KnownHosts;
using Verdict = KnownHosts::Verdict;
namespace tt = tavik::test;

namespace {

// Each test gets its own folder and keys. The path is only a name at first: no file exists until a
// test writes one, which the tests on missing files rely on.
struct KnownHostsFile : ::testing::Test {
    tt::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    QString path = QString::fromStdString(dir.file("known_hosts"));
    RendoSSHPublicKey presented = tt::newEd25519Key();
    RendoSSHPublicKey other = tt::newP256Key();

    // File texts as the shared cases write them (KnownHostsCases.h); bytes, since a file may hold
    // lines that are not UTF-8.
    QByteArray expand(const char* text) const { return tt::expandKnownHosts(text, presented, other, 2222); }
    void write(const char* text) const { writeBytes(expand(text)); }
    void writeBytes(const QByteArray& bytes) const
    {
        tt::writeFile(path.toStdString(), bytes.toStdString(), 0600);
    }
    // Raw bytes, so that carriage returns, missing final line feeds and bytes that are not UTF-8
    // take part in the comparisons.
    QByteArray contents(const QString& file) const
    {
        return QByteArray::fromStdString(tt::readFile(file.toStdString()));
    }
};

// The port that stands for "not 22" in the shared cases.
constexpr int otherPort = 2222;

class KnownHostsVerdict : public KnownHostsFile, public ::testing::WithParamInterface<tt::KnownHostsCase> {};

TEST_P(KnownHostsVerdict, JudgesThePresentedKey)
{
    const auto& c = GetParam();
    const QByteArray file = tt::expandKnownHosts(c.file, presented, other, otherPort);
    writeBytes(file);
    // The shared table marks "some port other than 22" with its own constant. It becomes 2222
    // here, the same port the file text was expanded with, so bracketed names in the file and the
    // port asked for agree.
    const int port = c.port == tt::KnownHostsCase::otherPort ? otherPort : c.port;
    EXPECT_EQ(KnownHosts::verdict(QString::fromUtf8(c.host), port, presented, path), c.expected)
        << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, KnownHostsVerdict, ::testing::ValuesIn(tt::knownHostsCases),
                         [](const auto& info) { return tt::knownHostsCaseName(info.param); });

TEST_F(KnownHostsFile, MissingFilesAreUnknownAndHaveNoKeys)
{
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, presented, path), Verdict::unknown);
    EXPECT_TRUE(KnownHosts::existingKeys("alpha", 22, path).empty());
    EXPECT_TRUE(KnownHosts::knownKeyTypes("alpha", 22, path).isEmpty());
}

TEST_F(KnownHostsFile, RegisteredRsaHostKeysAreRead)
{
    // Registration comes before the ssh-rsa line is parsed, both here and by KnownHosts when it
    // reads the file.
    tavik::RSAHostPublicKey::registerWithEngine();
    const std::string line = tt::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/id_rsa_plain.pub");
    const auto rsa = RendoSSHPublicKey::fromOpenSSHPublicKey(line);
    writeBytes("alpha " + QByteArray::fromStdString(line));
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, rsa, path), Verdict::trusted);
    // The host is known only by an RSA key, and a key of another type still counts as changed
    // rather than unknown.
    EXPECT_EQ(KnownHosts::verdict("alpha", 22, presented, path), Verdict::changed);
    EXPECT_EQ(KnownHosts::keyType(rsa), "ssh-rsa");
}

TEST_F(KnownHostsFile, ExistingKeysAreTheServersReadableKeysInFileOrder)
{
    // Three of the eight lines count for alpha: the first gives other, "*a {K}" gives presented
    // and the hashed name gives other again. The unreadable key, the marker line, beta, the
    // comment and the line whose "!alph?" rules alpha out give nothing.
    write("alpha {O}\n"
          "alpha ssh-ed25519 AAAAnotakey\n"
          "@revoked alpha {O}\n"
          "beta {O}\n"
          "# alpha {K}\n"
          "*a,!alph? {O}\n"
          "*a {K}\n"
          "{H:alpha} {O}\n");
    const auto keys = KnownHosts::existingKeys("alpha", 22, path);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], other);
    EXPECT_EQ(keys[1], presented);
    EXPECT_EQ(keys[2], other);
    // Types keep the order of first appearance and drop repeats, so three keys yield two types.
    EXPECT_EQ(KnownHosts::knownKeyTypes("alpha", 22, path),
              QStringList({"ecdsa-sha2-nistp256", "ssh-ed25519"}));
    // The bare host's keys are no keys of another port's name: they never make a key "changed".
    EXPECT_TRUE(KnownHosts::existingKeys("alpha", 2222, path).empty());
    EXPECT_EQ(KnownHosts::check("alpha", 22, presented, path).existingKeys.size(), 3u);
}

TEST_F(KnownHostsFile, KeyTypeAndFingerprint)
{
    EXPECT_EQ(KnownHosts::keyType(presented), "ssh-ed25519");
    EXPECT_EQ(KnownHosts::keyType(other), "ecdsa-sha2-nistp256");
    for (const auto& key : {presented, other}) {
        const QString fingerprint = KnownHosts::fingerprint(key);
        // "SHA256:" is 7 characters, and a 32-byte digest in base64 is 43 once its single "=" of
        // padding is left off: 50 in all.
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
    // Only "*" and "?" are special: brackets and backslashes stand for themselves, and case
    // counts. The pattern with five stars ends in a "b" that the text lacks, a case where a
    // matcher that retries every split of the text would take very long.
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
        // Bytes, as OpenSSH matches them: "?" is one byte of a name's UTF-8.
        {"h?st", "hést", false},
        {"h??st", "hést", true},
        {"h?st", "he\u0301st", false},
        {"*.lan", ".lan", true},
        {"ab", "abc", false},
        {"ALPHA", "alpha", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KnownHosts::glob(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.expected)
            << c.pattern << " / " << c.text;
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
    // A line goes as a whole even if it names other hosts too, as "alpha,beta" does, and so does
    // "alpha ssh-ed25519", which has no key. Comments, blank lines and marker lines stay with
    // their exact spacing.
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
        {"nothing to drop", "beta {O}\n", "alpha", 22, "beta {O}\n"},
        {"empty file", "", "alpha", 22, ""},
        {"negated lines are not the server's", "*a,!alpha {O}\nalpha {K}\n*a {O}\n", "alpha", 22,
         "*a,!alpha {O}\n"},
        {"lines that are not UTF-8", "# caf\xe9\nalpha {K} caf\xe9\nbeta {O} caf\xe9\n", "alpha", 22,
         "# caf\xe9\nbeta {O} caf\xe9\n"},
        {"tab-separated entry", "alpha\t{K}\nbeta\t{O}\n", "alpha", 22, "beta\t{O}\n"},
        // A file of carriage returns alone: each keeps its line end, and nothing else of it goes.
        {"lone carriage returns", "beta {O}\ralpha {K}\rgamma {O}\r", "alpha", 22, "beta {O}\rgamma {O}\r"},
        {"carriage returns only, the server's entry first", "alpha {O}\rbeta {O}\rgamma {O}", "alpha", 22,
         "beta {O}\rgamma {O}"},
        {"mixed line ends", "beta {O}\nalpha {K}\rgamma {O}\r\nalpha {O}\x0b", "alpha", 22,
         "beta {O}\ngamma {O}\r\n"},
        // Other control characters end no line, for ssh or here.
        {"form feed inside a line", "alpha {K}\fbeta {O}\nbeta\falpha {O}\n", "alpha", 22,
         "beta\falpha {O}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Expanded once and kept, so the backup is compared with the very bytes that were written.
        const QByteArray before = expand(c.before);
        writeBytes(before);
        KnownHosts::forget(QString::fromUtf8(c.host), c.port, path);
        EXPECT_EQ(contents(path), expand(c.after));
        // The backup holds the previous contents in every case, also when nothing was dropped or
        // the file was empty.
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
    // The mask drops the file type bits from st_mode and keeps the permission bits; the fixture
    // wrote the file as 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(KnownHostsFile, RememberAppendsOnePlainEntry)
{
    struct Case {
        const char* name;
        // No value and "" are different cases: the first leaves the file absent, the second
        // creates an empty one.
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
        // Clears what the previous case left, otherwise "no file" could not be told from a file
        // with entries.
        QFile::remove(path);
        if (c.before)
            write(*c.before);
        // A missing final line feed is added first, so the new entry cannot run into the last
        // line. The new line ends in a plain line feed even after lines ending in carriage return
        // and line feed.
        KnownHosts::remember("alpha", c.port, presented, path);
        EXPECT_EQ(contents(path), expand(c.after));
        EXPECT_EQ(KnownHosts::verdict("alpha", c.port, presented, path), Verdict::trusted);
    }
}

TEST_F(KnownHostsFile, RememberCreatesMissingFoldersPrivately)
{
    const QString nested = QString::fromStdString(dir.file("a/b/.ssh/known_hosts"));
    KnownHosts::remember("alpha", 22, presented, nested);
    EXPECT_EQ(contents(nested), expand("alpha {K}\n"));
    struct stat info {};
    // Each level that had to be created is checked, not just the innermost folder.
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
    const QByteArray before = expand("beta {O}\nalpha {O}\n");
    writeBytes(before);
    ::chmod(path.toUtf8().constData(), 0444);
    // The folder stays writable, so replacing the file would be possible.
    ::chmod(dir.path().c_str(), 0777);
    // Permission bits do not hold root back, so when the tests run as root the folder and the file
    // get another owner and the calls below run unprivileged.
    if (::geteuid() == 0) {
        ::chown(dir.path().c_str(), 65534, 65534);
        ::chown(path.toUtf8().constData(), 65534, 65534);
    }
    const auto key = presented;
    const QString file = path;
    // True only if both calls throw std::runtime_error; a call that returns normally ends the
    // lambda with false.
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
    // The missing final line feed is deliberate input: whichever append comes first has to end the
    // zeta line before adding its own.
    write("# kept\r\nzeta {O}");
    constexpr int writers = 4;
    constexpr int perWriter = 20;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    // Counts the appending threads still at work. Each lowers it once when done, and the rewriters
    // stop at zero.
    std::atomic<int> writing{writers};
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // Threads wait here until all have been started, so that appends and rewrites overlap
            // instead of running one after another.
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
            // The name matches no entry, so each call may rewrite the file but must drop nothing.
            while (writing > 0)
                KnownHosts::forget(QStringLiteral("nobody-here"), 22, path);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    writing = 0;
    for (auto& t : rewriters)
        t.join();
    // All 4 × 20 = 80 appended hosts must be found, besides the zeta entry that was there at the
    // start.
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(KnownHosts::verdict(QStringLiteral("host-%1-%2").arg(w).arg(i), 22, presented, path),
                      Verdict::trusted)
                << w << "/" << i;
    EXPECT_EQ(KnownHosts::verdict("zeta", 22, other, path), Verdict::trusted);
    EXPECT_TRUE(contents(path).startsWith("# kept\r\nzeta "));
}

// A second instance of the application appends while this one rewrites: the lock they share
// keeps every entry. The two start each round together, an append against a rewrite, and the next
// round waits for both; how the two meet in a round is left to the scheduler.
TEST_F(KnownHostsFile, AnotherProcesssAppendsSurviveRewrites)
{
    write("# kept\nzeta {O}\n");
    constexpr int entries = 200;
    // One pipe for each direction: the parent starts a round through go, and the child reports its
    // append through done.
    int go[2] = {-1, -1};
    int done[2] = {-1, -1};
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path, so it never returns into the test framework or
    // runs the fixture's destructors. Status 1 means an exception, 2 a broken pipe exchange, 0
    // that all appends went through.
    if (child == 0) {
        ::close(go[1]);
        ::close(done[0]);
        try {
            char round = 0;
            for (int i = 0; i < entries; ++i) {
                // Yields 0 at end of file, once the parent has closed its end. That works only
                // because the child closed its own copy of go[1] above.
                if (::read(go[0], &round, 1) != 1)
                    ::_exit(2);
                KnownHosts::remember(QStringLiteral("host-%1").arg(i), 22, presented, path);
                if (::write(done[1], &round, 1) != 1)
                    ::_exit(2);
            }
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    int rounds = 0;
    for (char round = 0; rounds < entries; ++rounds) {
        // The byte goes out before forget is called, so the child's append can overlap the
        // rewrite.
        if (::write(go[1], &round, 1) != 1)
            break;
        KnownHosts::forget(QStringLiteral("nobody-here"), 22, path);
        // Waits for the append of this round. If the child has exited, the read meets end of file
        // and the loop stops with rounds below 200.
        if (::read(done[0], &round, 1) != 1)
            break;
    }
    ::close(go[1]);
    ::close(done[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before the entries, so a child that failed is reported by its status and not as a
    // list of missing hosts.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rounds, entries);
    for (int i = 0; i < entries; ++i)
        EXPECT_EQ(KnownHosts::verdict(QStringLiteral("host-%1").arg(i), 22, presented, path),
                  Verdict::trusted)
            << i;
    EXPECT_EQ(KnownHosts::verdict("zeta", 22, other, path), Verdict::trusted);
}

} // namespace
