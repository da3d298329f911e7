#include "Tavik/Features/Sites/SSHConfigImporter.h"
#include "Tavik/Transport/RealHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavik;
using Entry = SSHConfigImporter::Entry;

namespace {

const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR "/catalogue/ssh/");

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

Entry entry(const QString& alias, const QString& host)
{
    return Entry{alias, host, {}, {}, {}, {}, {}};
}

} // namespace

TEST(SSHConfigImporter, FixtureCoversBlocksQuotesEqualsFormAndIncludes)
{
    const QList<Entry> entries = SSHConfigImporter::parse(kFixtures + QStringLiteral("config"));

    QList<Entry> expected;
    Entry a = entry("a", "a.example");
    a.user = QStringLiteral("early"); // settings before the first Host line
    a.port = 2200;
    expected << a << entry("b", "b");
    Entry web = entry("web", "10.0.0.5");
    web.identityFile = RealHome::path() + QStringLiteral("/.ssh/id_web");
    Entry db = web;
    db.alias = QStringLiteral("db");
    expected << web << db;
    Entry eq = entry("eq", "eq.example");
    eq.port = 2022;
    eq.identityFile = QStringLiteral("/keys/my key"); // quotes removed, the space kept
    eq.user = QStringLiteral("spaced");               // "User = spaced": blanks around "=" are allowed
    expected << eq;
    Entry quoted = entry("quoted", "quoted");
    quoted.identityFile = QStringLiteral("/keys/my key");
    quoted.proxyJump = QStringLiteral("bastion");
    quoted.strictHostKeyChecking = false;
    quoted.port = 22; // the comment after it is no argument
    expected << quoted;
    Entry strict = entry("strict", "strict");
    strict.strictHostKeyChecking = true;
    strict.port = 2300; // "Port abc" gives no port, the later "Port = 2300" replaces that
    expected << strict;
    Entry matchy = entry("matchy", "matchy");
    matchy.user = QStringLiteral("first"); // a Match line ends the block: "User second" is nobody's
    expected << matchy;
    Entry extra = entry("extra", "extra.example");
    extra.user = QStringLiteral("included");
    // Once by name, and once more through the wildcard (a missing first path includes nothing).
    expected << extra << extra;
    // A tab separates a keyword from its argument.
    expected << entry("tabbed", "only-tab") << entry("!neg", "only-tab");

    ASSERT_EQ(entries.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(entries[i], expected[i]) << "entry " << i << " " << expected[i].alias.toStdString();
}

// Lines are split as the SSH client splits them. A tab after "Host" once made the line unreadable,
// so the lab block's address, user and host-key skip landed on the web block above it.
TEST(SSHConfigImporter, BlanksEqualsAndQuotesSeparateAsTheClientReadsThem)
{
    Entry lab = entry("lab", "192.168.7.20");
    lab.user = QStringLiteral("ops");
    lab.strictHostKeyChecking = false;
    Entry labPort = lab;
    labPort.port = 2202;
    Entry spaced = entry("my lab", "my lab");
    spaced.identityFile = QStringLiteral("/keys/my key");
    Entry escaped = entry("lab", "lab");
    escaped.identityFile = QStringLiteral("/keys/my key \"2\"");
    struct Case {
        const char* name;
        QByteArray block; // follows "Host web / HostName 10.0.0.5"
        QList<Entry> after;
    };
    const Case cases[] = {
        {"tab after Host",
         "Host\tlab\n    HostName 192.168.7.20\n    User ops\n    StrictHostKeyChecking no\n",
         {lab}},
        {"tabs only",
         "Host\tlab\n\tHostName\t192.168.7.20\n\tUser\t\tops\n\tStrictHostKeyChecking\tno\n",
         {lab}},
        {"equals with blanks",
         "Host = lab\nHostName\t=\t192.168.7.20\nUser =ops\nStrictHostKeyChecking= no\n",
         {lab}},
        {"equals without blanks",
         "Host=lab\nHostName=192.168.7.20\nUser=ops\nStrictHostKeyChecking=no\nPort=2202\n",
         {labPort}},
        {"quoted arguments keep blanks", "Host \"my lab\"\n  IdentityFile \"/keys/my key\"\n", {spaced}},
        {"single quotes and the equals form", "Host='my lab'\n  IdentityFile = '/keys/my key'\n", {spaced}},
        {"quotes inside an argument and escapes",
         "Host lab\n  IdentityFile /keys/\"my key\"\\ \\\"2\\\"\n",
         {escaped}},
        {"a comment after the patterns",
         "Host lab # the rack\n  HostName 192.168.7.20\n",
         {entry("lab", "192.168.7.20")}},
        {"quoted keyword", "\"Host\" lab\n  HostName 192.168.7.20\n", {entry("lab", "192.168.7.20")}},
        // Lines that still cannot be read: the lines under them reach no host.
        {"unclosed quote in Host", "Host \"lab\n  HostName 192.168.7.20\n  StrictHostKeyChecking no\n", {}},
        {"Host without a pattern", "Host\n  HostName 192.168.7.20\n  StrictHostKeyChecking no\n", {}},
        {"Host with only a comment", "Host #lab\n  HostName 192.168.7.20\n", {}},
        {"quote inside the keyword", "Host\"lab\"\n  HostName 192.168.7.20\n", {}},
        {"ideographic space after Host", "Host\u3000lab\n  HostName 192.168.7.20\n", {}},
        {"no-break space after Host", "Host\u00A0lab\n  HostName 192.168.7.20\n", {}},
        {"unclosed quote spoils its block", "Host lab\n  HostName 192.168.7.20\n  ProxyJump \"bastion\n", {}},
        {"keyword without argument spoils its block", "Host lab\n  HostName 192.168.7.20\n  ProxyJump\n", {}},
        // Conditions of a Match line are not evaluated: what follows it is nobody's.
        {"Match ends the block", "Match host lab\n  HostName 192.168.7.20\n  StrictHostKeyChecking no\n", {}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeTemp(dir, "config", "Host web\n    HostName 10.0.0.5\n" + c.block);
        EXPECT_EQ(SSHConfigImporter::parse(path), QList<Entry>{entry("web", "10.0.0.5")} + c.after);
    }
    // A block that cannot be read leaves the next one whole.
    const QString path = writeTemp(dir, "config",
                                   "Host \"broken\n  User nobody\nHost lab\n  HostName 192.168.7.20\n"
                                   "  User ops\n  StrictHostKeyChecking no\n");
    EXPECT_EQ(SSHConfigImporter::parse(path), QList<Entry>{lab});
}

TEST(SSHConfigImporter, IncludeDepthIsCappedAtSevenNestedLevels)
{
    const auto entries = SSHConfigImporter::parse(kFixtures + QStringLiteral("self-include"));
    EXPECT_EQ(entries.size(), 8);
    for (const Entry& e : entries)
        EXPECT_EQ(e, entry("loop", "loop.example"));
    EXPECT_EQ(SSHConfigImporter::parse(kFixtures + QStringLiteral("self-include"), 7).size(), 1);
    EXPECT_TRUE(SSHConfigImporter::parse(kFixtures + QStringLiteral("self-include"), 8).isEmpty());
}

// Every Include of a file that includes itself several times multiplies the reads by that count
// at each of the eight levels: three such lines meant 3280 reads and entries, ten never ended.
TEST(SSHConfigImporter, OneImportReadsABoundedNumberOfFiles)
{
    QTemporaryDir dir;
    const QString path =
        writeTemp(dir, "config", "Host loop\nInclude config\nInclude config\nInclude config\n");
    const auto entries = SSHConfigImporter::parse(path);
    EXPECT_EQ(entries.size(), SSHConfigImporter::maxFilesRead);
    for (const Entry& e : entries)
        EXPECT_EQ(e, entry("loop", "loop"));

    const QString many = writeTemp(dir, "many", "Host many\n" + QByteArray("Include many\n").repeated(10));
    EXPECT_EQ(SSHConfigImporter::parse(many).size(), SSHConfigImporter::maxFilesRead);
}

TEST(SSHConfigImporter, UnreadableInputsYieldNothingAndLineEndsDoNotMatter)
{
    QTemporaryDir dir;
    EXPECT_TRUE(SSHConfigImporter::parse(dir.filePath("missing")).isEmpty());
    EXPECT_TRUE(SSHConfigImporter::parse(dir.path()).isEmpty());
    EXPECT_TRUE(SSHConfigImporter::parse(writeTemp(dir, "latin1", "Host caf\xE9\n")).isEmpty());

    const QByteArray text = "Host one two\n  User u\n  Port 2222\nHost three\n  StrictHostKeyChecking OFF\n";
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    const auto lf = SSHConfigImporter::parse(writeTemp(dir, "lf", text));
    EXPECT_EQ(lf.size(), 3);
    EXPECT_EQ(SSHConfigImporter::parse(writeTemp(dir, "crlf", crlf)), lf);
    EXPECT_EQ(lf[2].strictHostKeyChecking, false);

    // An Include path relative to the SSH folder, absolute, and with its first value only.
    writeTemp(dir, "inner", "Host inner\n");
    const QString outer = writeTemp(
        dir, "outer", "Include inner\nInclude " + dir.filePath("inner").toUtf8() + " other\nHost outer\n");
    const auto included = SSHConfigImporter::parse(outer);
    ASSERT_EQ(included.size(), 3);
    EXPECT_EQ(included[0].alias, QStringLiteral("inner"));
    EXPECT_EQ(included[2].alias, QStringLiteral("outer"));
}

// Include lines are read as the SSH client reads them: wildcards expand to the matching files in
// sorted order, and a relative path lies in the SSH folder (where the top file is), also when the
// Include line stands in a file of another folder.
TEST(SSHConfigImporter, IncludeExpandsWildcardsInTheSSHFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("config.d/sub"));
    writeTemp(dir, "config.d/20-db.conf", "Host db\n  HostName db.example\n");
    writeTemp(dir, "config.d/10-web.conf", "Host web\n  User deploy\nInclude shared\n");
    writeTemp(dir, "config.d/shared", "Host wrong-folder\n");
    writeTemp(dir, "shared", "Host shared\n");
    writeTemp(dir, "solo", "Host solo\n");
    struct Case {
        const char* include;
        QStringList aliases;
    };
    const Case cases[] = {
        // Sorted; config.d/sub is a folder and reads as nothing. An Include's entries come before
        // those of the block it stands in, so "shared" precedes "web".
        {"config.d/*", {"shared", "web", "db", "wrong-folder"}},
        {"config.d/*.conf", {"shared", "web", "db"}},
        {"config.d/?0-db.conf", {"db"}},
        {"config.d/[12]0-*.conf", {"shared", "web", "db"}},
        {"s*lo", {"solo"}},
        {"config.d/*.none", {}},
        {"solo", {"solo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.include);
        const QString top = writeTemp(dir, "config", QByteArray("Include ") + c.include + "\nHost top\n");
        QStringList aliases;
        for (const Entry& e : SSHConfigImporter::parse(top))
            aliases.append(e.alias);
        EXPECT_EQ(aliases, c.aliases + QStringList{QStringLiteral("top")});
    }
    // The depth and file limits hold for expanded Includes as well: a pattern matching the top file
    // itself stops at the read limit.
    const QString loop = writeTemp(dir, "config", "Host top\nInclude conf*\nInclude conf*\n");
    EXPECT_EQ(SSHConfigImporter::parse(loop).size(), SSHConfigImporter::maxFilesRead);
}

// A quoted empty pattern names no host: importing it made a site without a name or a host.
TEST(SSHConfigImporter, EmptyHostPatternsAreNoEntries)
{
    QTemporaryDir dir;
    const QString path =
        writeTemp(dir, "config", "Host \"\" real ''\n  User u\nHost=\"\"\n  HostName h.example\n");
    const auto entries = SSHConfigImporter::parse(path);
    ASSERT_EQ(entries.size(), 1);
    Entry real = entry("real", "real");
    real.user = QStringLiteral("u");
    EXPECT_EQ(entries[0], real);
}

TEST(SSHConfigImporter, MakeSitesSkipsTakenNamesCaseSensitively)
{
    Site existing;
    existing.name = QStringLiteral("Caf\u00E9");
    existing.parentID = QUuid::createUuid(); // names in any folder count

    Entry full = entry(QStringLiteral("web"), QStringLiteral("10.0.0.5"));
    full.user = QStringLiteral("deploy");
    full.port = 2222;
    full.identityFile = QStringLiteral("/k/id");
    full.proxyJump = QStringLiteral("bastion");
    full.strictHostKeyChecking = false;
    const QList<Entry> entries{full, entry(QStringLiteral("Cafe\u0301"), QStringLiteral("x")),
                               entry(QStringLiteral("CAF\u00C9"), QStringLiteral("y")),
                               entry(QStringLiteral("web"), QStringLiteral("again"))};
    const QUuid parent = QUuid::createUuid();
    const QList<Site> sites = SSHConfigImporter::makeSites(entries, {existing}, parent);
    ASSERT_EQ(sites.size(), 3);
    const Site& s = sites[0];
    EXPECT_EQ(s.name, QStringLiteral("web"));
    EXPECT_EQ(s.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(s.parentID, parent);
    EXPECT_TRUE(s.importedFromSSHConfig);
    EXPECT_EQ(s.sshConfigAlias, QStringLiteral("web"));
    EXPECT_EQ(s.order, 0);
    EXPECT_TRUE(s.tags.isEmpty());
    EXPECT_FALSE(s.kind.has_value());
    InheritableSettings expected;
    expected.username = QStringLiteral("deploy");
    expected.port = 2222;
    expected.identityFile = QStringLiteral("/k/id");
    expected.jumpHost = QStringLiteral("bastion");
    EXPECT_EQ(s.settings, expected) << "nothing else, not even the host-key setting";
    EXPECT_EQ(sites[1].name, QStringLiteral("CAF\u00C9"));
    EXPECT_EQ(sites[2].host, QStringLiteral("again")) << "entries are not compared with each other";
    EXPECT_NE(sites[0].id, sites[2].id);
}
