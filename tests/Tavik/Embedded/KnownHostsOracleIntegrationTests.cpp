// known_hosts files read by KnownHosts and by OpenSSH itself: ssh decides whether it trusts the
// server's key, ssh-keygen -F which lines name the server, and ssh appends while KnownHosts rewrites.
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Embedded/KnownHostsCases.h"
#include "Tavik/Embedded/KnownHosts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <set>
#include <thread>

using rendossh::RendoSSHPublicKey;
using tavik::KnownHosts;
using Verdict = KnownHosts::Verdict;
namespace tt = tavik::test;

namespace {

struct KnownHostsOracle : ::testing::Test {
    static void SetUpTestSuite()
    {
        server = std::make_unique<tt::SshdServer>(tt::SshdOptions{{"ed25519"}, {"ed25519"}, {}, ""});
    }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<tt::SshdServer> server;

    tt::TempDir dir;
    std::string file = dir.file("known_hosts");
    RendoSSHPublicKey presented =
        RendoSSHPublicKey::fromOpenSSHPublicKey(server->hostPublicKeyLine("ed25519"));
    RendoSSHPublicKey other = tt::newP256Key();

    static int portOf(const tt::KnownHostsCase& c) { return c.port == 22 ? 22 : server->port(); }

    // ssh to the server with this file as its known_hosts, checking host keys as `checking` says;
    // `options` come before the destination ("-o", "HostKeyAlias=…", …).
    tt::ProcessResult runSsh(const std::string& checking, const std::vector<std::string>& options) const
    {
        std::vector<std::string> args{"ssh",
                                      "-F",
                                      "/dev/null",
                                      "-p",
                                      std::to_string(server->port()),
                                      "-i",
                                      server->clientKeyPath("ed25519"),
                                      "-o",
                                      "IdentitiesOnly=yes",
                                      "-o",
                                      "BatchMode=yes",
                                      "-o",
                                      "StrictHostKeyChecking=" + checking,
                                      "-o",
                                      "UpdateHostKeys=no",
                                      "-o",
                                      "GlobalKnownHostsFile=/dev/null",
                                      "-o",
                                      "UserKnownHostsFile=" + file};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(server->user() + "@127.0.0.1");
        args.push_back("true");
        return tt::runProcess(args);
    }

    // What ssh, told to check strictly, makes of the server's ed25519 key with this file. A case on
    // port 22 is looked up under its host as an alias, which ssh takes as the whole name.
    Verdict sshVerdict(const tt::KnownHostsCase& c) const
    {
        std::vector<std::string> options{"-o", "HostKeyAlgorithms=ssh-ed25519"};
        if (c.port == 22) {
            options.push_back("-o");
            options.push_back(std::string("HostKeyAlias=") + c.host);
        }
        const auto result = runSsh("yes", options);
        if (result.err.find("REVOKED HOST KEY") != std::string::npos)
            return Verdict::revoked;
        if (result.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos)
            return Verdict::changed;
        if (result.err.find("Host key verification failed") != std::string::npos)
            return Verdict::unknown;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return Verdict::trusted;
    }

    // The numbers of the plain lines that ssh-keygen -F finds for the name ssh looks up.
    std::set<int> keygenFinds(const tt::KnownHostsCase& c) const
    {
        const QString name = KnownHosts::serverName(QString::fromUtf8(c.host), portOf(c)).toLower();
        const auto result = tt::runProcess({"ssh-keygen", "-F", name.toStdString(), "-f", file});
        std::set<int> lines;
        static const QRegularExpression found(QStringLiteral("^# Host .* found: line (\\d+) *$"),
                                              QRegularExpression::MultilineOption);
        for (auto it = found.globalMatch(QString::fromLatin1(result.out)); it.hasNext();)
            lines.insert(it.next().captured(1).toInt());
        return lines;
    }

    // The numbers of the lines KnownHosts::forget drops, in a file whose lines end in line feeds.
    std::set<int> forgetDrops(const tt::KnownHostsCase& c, const QByteArray& before) const
    {
        KnownHosts::forget(QString::fromUtf8(c.host), portOf(c), QString::fromStdString(file));
        const QByteArray after = QByteArray::fromStdString(tt::readFile(file));
        std::set<int> dropped;
        qsizetype kept = 0;
        int number = 0;
        for (const QByteArray& line : before.split('\n')) {
            ++number;
            const QByteArray withEnd = line + (number <= before.count('\n') ? "\n" : "");
            if (after.mid(kept, withEnd.size()) == withEnd && !withEnd.isEmpty())
                kept += withEnd.size();
            else if (!withEnd.isEmpty())
                dropped.insert(number);
        }
        EXPECT_EQ(kept, after.size()) << "forget kept only whole lines";
        return dropped;
    }
};

TEST_F(KnownHostsOracle, EveryCaseIsJudgedAsSshJudgesIt)
{
    for (const auto& c : tt::knownHostsCases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = tt::expandKnownHosts(c.file, presented, other, server->port());
        tt::writeFile(file, text.toStdString(), 0600);
        EXPECT_EQ(KnownHosts::verdict(QString::fromUtf8(c.host), portOf(c), presented,
                                      QString::fromStdString(file)),
                  c.expected);
        if (c.sshAgrees) {
            EXPECT_EQ(sshVerdict(c), c.expected) << text.toStdString();
        }
    }
}

// forget drops exactly the lines that ssh-keygen -F finds for the server (its plain ones: marker
// lines stay), whatever patterns, hashes, negations and bytes they hold.
TEST_F(KnownHostsOracle, ForgetDropsTheLinesKeygenFinds)
{
    for (const auto& c : tt::knownHostsCases) {
        const QByteArray text = tt::expandKnownHosts(c.file, presented, other, server->port());
        // Lines of a file of lone carriage returns are kept apart by forget, one by one; and forget
        // also drops a line for the server that is too short to be an entry, which ssh-keygen skips.
        if (QRegularExpression(QStringLiteral("\r(?!\n)")).match(QString::fromLatin1(text)).hasMatch() ||
            QByteArrayView(c.name) == QByteArrayView("two fields are no entry"))
            continue;
        SCOPED_TRACE(c.name);
        tt::writeFile(file, text.toStdString(), 0600);
        const auto found = keygenFinds(c);
        EXPECT_EQ(forgetDrops(c, text), found) << text.toStdString();
    }
}

// ssh appends an accepted key without any lock; a rewrite running meanwhile keeps every line it
// appended, before the rewrite takes the file's name and after.
TEST_F(KnownHostsOracle, ForgetLosesNoLineSshAppendsMeanwhile)
{
    tt::writeFile(file, "# kept\nzeta " + tt::keyText(other).toStdString() + "\n", 0600);
    constexpr int appends = 40;
    std::atomic<bool> appending{true};
    std::thread rewriter([&] {
        while (appending)
            KnownHosts::forget(QStringLiteral("nobody-here"), 22, QString::fromStdString(file));
    });
    for (int i = 0; i < appends; ++i) {
        const auto result = runSsh("accept-new", {"-o", "HostKeyAlias=host-" + std::to_string(i)});
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    appending = false;
    rewriter.join();
    for (int i = 0; i < appends; ++i)
        EXPECT_EQ(KnownHosts::verdict(QStringLiteral("host-%1").arg(i), 22, presented,
                                      QString::fromStdString(file)),
                  Verdict::trusted)
            << i;
    EXPECT_EQ(KnownHosts::verdict("zeta", 22, other, QString::fromStdString(file)), Verdict::trusted);
}

} // namespace
