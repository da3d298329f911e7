#include "Tavik/Features/Sites/SSHConfigImporter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavik;
using Entry = SSHConfigImporter::Entry;

namespace {

// A home of its own: "~" and the SSH folder of relative Include paths lie in it.
class ConfigHome {
public:
    ConfigHome() { QDir(dir.path()).mkpath(QStringLiteral(".ssh")); }

    SSHClientConfig::Context context() const
    {
        SSHClientConfig::Context context;
        context.home = dir.path();
        context.localUser = QStringLiteral("me");
        context.localHostName = QStringLiteral("box.example");
        return context;
    }
    QString ssh(const QString& relative = QString()) const
    {
        return dir.path() + QStringLiteral("/.ssh") + (relative.isEmpty() ? QString() : u'/' + relative);
    }
    QString write(const QString& relative, const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(ssh(relative)).absolutePath());
        QFile f(ssh(relative));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return ssh(relative);
    }
    SSHConfigImporter::Reading read(const QByteArray& text) const
    {
        return SSHConfigImporter::read(write(QStringLiteral("config"), text), context());
    }
    // The host-key rule of a name the file says nothing of it for: the client's default files.
    HostKeyRule defaultRule() const
    {
        HostKeyRule rule;
        rule.userFiles = {ssh(QStringLiteral("known_hosts")), ssh(QStringLiteral("known_hosts2"))};
        rule.globalFiles = {QStringLiteral("/etc/ssh/ssh_known_hosts"),
                            QStringLiteral("/etc/ssh/ssh_known_hosts2")};
        return rule;
    }
    QStringList aliases(const QByteArray& text) const
    {
        QStringList out;
        for (const Entry& e : read(text).entries)
            out.append(e.alias);
        return out;
    }

    QTemporaryDir dir;
};

Entry entry(const QString& alias, const QString& host)
{
    Entry e;
    e.alias = alias;
    e.hostName = host;
    return e;
}

} // namespace

// Lines are split as the SSH client splits them. A tab after "Host" once made the line unreadable,
// so the lab block's address, user and host-key skip landed on the web block above it.
TEST(SSHConfigImporter, BlanksEqualsAndQuotesSeparateAsTheClientReadsThem)
{
    Entry lab = entry("lab", "192.168.7.20");
    lab.user = QStringLiteral("ops");
    lab.strictHostKeyChecking = false;
    Entry labPort = lab;
    labPort.port = 2202;
    // "my lab" is one name, which the client will not connect to (a blank): only lab is made.
    Entry spaced = entry("lab", "lab");
    spaced.identityFiles = {QStringLiteral("/keys/my key")};
    Entry escaped = entry("lab", "lab");
    escaped.identityFiles = {QStringLiteral("/keys/my key \"2\"")};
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
        {"quoted arguments keep blanks", "Host \"my lab\" lab\n  IdentityFile \"/keys/my key\"\n", {spaced}},
        {"single quotes and the equals form", "Host='my lab' lab\n  IdentityFile = '/keys/my key'\n", {spaced}},
        {"quotes inside an argument and escapes",
         "Host lab\n  IdentityFile /keys/\"my key\"\\ \\\"2\\\"\n",
         {escaped}},
        {"a comment after the patterns",
         "Host lab # the rack\n  HostName 192.168.7.20\n",
         {entry("lab", "192.168.7.20")}},
        {"quoted keyword", "\"Host\" lab\n  HostName 192.168.7.20\n", {entry("lab", "192.168.7.20")}},
        {"a keyword the catalogue has no use for",
         "Host lab\n  LocalForward 8080 localhost:80\n",
         {entry("lab", "lab")}},
    };
    ConfigHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = home.read("Host web\n    HostName 10.0.0.5\n" + c.block);
        EXPECT_EQ(reading.refusal, QString());
        QList<Entry> expected = QList<Entry>{entry("web", "10.0.0.5")} + c.after;
        for (Entry& e : expected)
            e.hostKeyRule = home.defaultRule();
        EXPECT_EQ(reading.entries, expected);
    }
}

// A line the SSH client cannot read makes it refuse the whole file, for every name: so does the
// import, naming the line, instead of taking some blocks and dropping others.
TEST(SSHConfigImporter, ALineTheClientRefusesRefusesTheFileNamingIt)
{
    const struct {
        const char* name;
        QByteArray text;
        const char* line;
    } cases[] = {
        {"unclosed quote in Host", "Host web\nHost \"lab\n  HostName 192.168.7.20\n", "config 2번째 줄"},
        {"Host without a pattern", "Host web\nHost\n", "config 2번째 줄"},
        {"Host with only a comment", "Host web\nHost #lab\n", "config 2번째 줄"},
        {"an empty quoted pattern", "Host \"\" real ''\n  User u\n", "config 1번째 줄"},
        {"quote inside the keyword", "Host\"lab\"\n", "config 1번째 줄"},
        {"ideographic space after Host", "Host web\nHost\u3000lab\n", "config 2번째 줄"},
        {"keyword without argument", "Host lab\n  HostName 192.168.7.20\n  ProxyJump\n", "config 3번째 줄"},
        {"two host names", "Host lab\n  HostName a b\n", "config 2번째 줄"},
        {"a port that is no number, in a block of no name", "Host x-*\n  Port abc\nHost lab\n",
         "config 2번째 줄"},
        {"port 65536", "Host lab\n  Port 65536\n", "config 2번째 줄"},
        {"Match all with another condition", "Match all host lab\n", "config 1번째 줄"},
        {"Match host without patterns", "Match host\n", "config 1번째 줄"},
    };
    ConfigHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = home.read(c.text);
        EXPECT_TRUE(reading.entries.isEmpty());
        EXPECT_TRUE(reading.refusal.contains(QString::fromUtf8(c.line))) << reading.refusal.toStdString();
    }
    EXPECT_EQ(home.read("Host lab\n  Port ssh\n").entries.value(0).port, 22) << "a service name is a port";
}

// Include reads every path it names, in place, the way the SSH client does: wildcards expand to the
// matching files in sorted order, relative paths lie in the SSH folder, and the lines of an included
// file count only where the Include line stands.
TEST(SSHConfigImporter, IncludeReadsInPlaceFromTheSSHFolder)
{
    ConfigHome home;
    home.write(QStringLiteral("config.d/20-db.conf"), "Host db\n  HostName db.example\n");
    home.write(QStringLiteral("config.d/10-web.conf"), "User from-include\nHost web\n");
    QDir(home.ssh()).mkpath(QStringLiteral("config.d/sub"));
    struct Case {
        const char* name;
        QByteArray text;
        QStringList aliases;
    };
    const Case cases[] = {
        {"sorted, a folder reads as nothing", "Include config.d/*\nHost top\n", {"web", "db", "top"}},
        {"several paths on one line, a missing one adds nothing",
         "Include missing config.d/20-db.conf config.d/10-web.conf\n",
         {"db", "web"}},
        {"no match", "Include config.d/*.none\nHost top\n", {"top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home.aliases(c.text), c.aliases);
    }
    // Lines before an included file's first Host belong where the Include stands: at the top they
    // reach every name, inside a Host block only that block's names.
    const auto top = home.read("Include config.d/10-web.conf\nHost other\n").entries;
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[1].user, QStringLiteral("from-include"));
    const auto inside = home.read("Host inner\nInclude config.d/10-web.conf\nHost other\n").entries;
    ASSERT_EQ(inside.size(), 3);
    EXPECT_EQ(inside[0].alias, QStringLiteral("inner"));
    EXPECT_EQ(inside[0].user, QStringLiteral("from-include"));
    EXPECT_FALSE(inside[2].user.has_value()) << "the Include stands in inner's block, not other's";
}

// The SSH client allows sixteen levels of Include and refuses a file that includes itself; every
// copy of one file was once read again (64 copies of one site).
TEST(SSHConfigImporter, IncludeDepthIsTheClientsAndALoopIsRefused)
{
    ConfigHome home;
    for (int level = 1; level <= 16; ++level)
        home.write(QStringLiteral("l%1").arg(level),
                   level < 16 ? QStringLiteral("Include l%1\n").arg(level + 1).toUtf8() : "Host deepest\n");
    EXPECT_EQ(home.aliases("Include l1\n"), QStringList{"deepest"});
    home.write(QStringLiteral("l16"), "Include l17\n");
    home.write(QStringLiteral("l17"), "Host deeper\n");
    EXPECT_TRUE(home.read("Include l1\n").refusal.contains(QStringLiteral("l16 1번째 줄")));

    const auto loop = home.read("Host loop\nInclude config\nInclude config\n");
    EXPECT_TRUE(loop.entries.isEmpty());
    EXPECT_TRUE(loop.refusal.contains(QStringLiteral("config 2번째 줄"))) << loop.refusal.toStdString();
}

TEST(SSHConfigImporter, UnreadableInputsAndLineEnds)
{
    ConfigHome home;
    const auto missing = SSHConfigImporter::read(home.ssh(QStringLiteral("missing")), home.context());
    EXPECT_TRUE(missing.entries.isEmpty());
    EXPECT_EQ(missing.refusal, QString()) << "no file is no fault";
    EXPECT_TRUE(SSHConfigImporter::read(home.ssh(), home.context()).entries.isEmpty());
    // A name that is no UTF-8 is left out with its reason; the file is read.
    const auto latin1 = home.read("Host caf\xE9\n");
    EXPECT_EQ(latin1.refusal, QString());
    EXPECT_TRUE(latin1.entries.isEmpty());
    EXPECT_EQ(latin1.skipped.size(), 1);

    const QByteArray text = "Host one two\n  User u\n  Port 2222\nHost three\n  StrictHostKeyChecking OFF\n";
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    const auto lf = home.read(text).entries;
    EXPECT_EQ(lf.size(), 3);
    EXPECT_EQ(home.read(crlf).entries, lf);
    EXPECT_EQ(lf[2].strictHostKeyChecking, false);

    // A file another user could change is not followed, as the SSH client refuses it.
    const QString path = home.write(QStringLiteral("config"), "Host one\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
    EXPECT_FALSE(SSHConfigImporter::read(path, home.context()).refusal.isEmpty());
}

// Names the file names but that the SSH client reaches by running a command, or that it cannot
// resolve, are left out with a sentence each; the others come in.
TEST(SSHConfigImporter, NamesThatCannotBeTakenAsTheyAreMeantAreLeftOutSayingWhy)
{
    ConfigHome home;
    const auto reading =
        home.read("Host piped\n  ProxyCommand nc %h %p\n"
                  "Host probed\nMatch originalhost probed exec \"test -e /x\"\n  User x\n"
                  "Host token\n  HostName %h-%p\n"
                  "Host loopy\n  ProxyJump hop1\nHost hop1\n  ProxyJump hop2\nHost hop2\n  ProxyJump hop1\n"
                  "Host fine\n");
    QStringList aliases;
    for (const Entry& e : reading.entries)
        aliases.append(e.alias);
    EXPECT_EQ(aliases, QStringList{"fine"});
    ASSERT_EQ(reading.skipped.size(), 6);
    EXPECT_TRUE(reading.skipped[0].contains(QStringLiteral("ProxyCommand")));
    EXPECT_TRUE(reading.skipped[1].contains(QStringLiteral("exec")));
    EXPECT_TRUE(reading.skipped[2].contains(QStringLiteral("%p")));
    for (int i = 3; i < 6; ++i)
        EXPECT_TRUE(reading.skipped[i].contains(QStringLiteral("점프 호스트")))
            << reading.skipped[i].toStdString();
}

// Forms the client reads otherwise than as a list of lines: "ProxyJump none" sets only the jump
// host, so a later ProxyCommand still runs; after a comment "none" is a host of that name;
// CanonicalizeHostname reads the file again for the host name; "IdentityFile none" offers no key at
// all; %k is the HostKeyAlias; %C the connection's hash; "Port +22" is port 22; a last hop that is the
// host itself is the client's "jumphost loop". Every name left out is named first in its sentence.
TEST(SSHConfigImporter, FormsAreReadAsTheClientReadsThem)
{
    ConfigHome home;
    const auto reading = home.read("Host pjn2\n  ProxyJump none\nHost pjn2\n  ProxyCommand nc %h %p\n"
                                   "Host pjc\n  ProxyJump none # a note\n"
                                   "Host canon\n  HostName canon-real\n  CanonicalizeHostname yes\n"
                                   "Host canon-real\n  Port 2004\n  User canonuser\n"
                                   "Host nokey\n  IdentityFile none\n"
                                   "Host aliased\n  HostKeyAlias gate\n  IdentityFile ~/.ssh/%k\n"
                                   "  UserKnownHostsFile ~/.ssh/kh_%k\n  StrictHostKeyChecking yes\n"
                                   "Host hashed\n  IdentityFile ~/.ssh/%C\n"
                                   "Host plus\n  Port +22\n"
                                   "Host loop\n  ProxyJump loop\n"
                                   "Host viahop\n  ProxyJump pjn2\n");
    EXPECT_EQ(reading.refusal, QString());
    QMap<QString, Entry> by;
    for (const Entry& e : reading.entries)
        by.insert(e.alias, e);
    EXPECT_EQ(by.keys(), (QStringList{"aliased", "canon", "canon-real", "hashed", "nokey", "pjc", "plus"}));
    ASSERT_EQ(reading.skipped.size(), 3);
    EXPECT_TRUE(reading.skipped[0].startsWith(QStringLiteral("pjn2: ")) &&
                reading.skipped[0].contains(QStringLiteral("config 4번째 줄")))
        << reading.skipped[0].toStdString();
    EXPECT_TRUE(reading.skipped[1].startsWith(QStringLiteral("loop: "))) << reading.skipped[1].toStdString();
    EXPECT_TRUE(reading.skipped[2].startsWith(QStringLiteral("viahop: ")) &&
                reading.skipped[2].contains(QStringLiteral("ProxyCommand")))
        << reading.skipped[2].toStdString();

    ASSERT_EQ(by["pjc"].jumps.size(), 1u);
    EXPECT_EQ(by["pjc"].jumps[0].host, QStringLiteral("none"));
    EXPECT_EQ(by["canon"].hostName, QStringLiteral("canon-real"));
    EXPECT_EQ(by["canon"].port, 2004);
    EXPECT_EQ(by["canon"].user, QStringLiteral("canonuser"));
    EXPECT_TRUE(by["nokey"].identityFiles.isEmpty());
    EXPECT_FALSE(by["nokey"].defaultKeys);
    EXPECT_TRUE(by["canon"].defaultKeys);
    EXPECT_EQ(by["aliased"].identityFiles, QStringList{home.ssh(QStringLiteral("gate"))});
    EXPECT_EQ(by["aliased"].hostKeyRule.alias, QStringLiteral("gate"));
    EXPECT_EQ(by["aliased"].hostKeyRule.userFiles, QStringList{home.ssh(QStringLiteral("kh_gate"))});
    EXPECT_TRUE(by["aliased"].hostKeyRule.userFilesNamed);
    EXPECT_EQ(by["aliased"].hostKeyRule.strictness, HostKeyRule::Strictness::refuse);
    EXPECT_EQ(by["plus"].hostKeyRule.userFiles, (QStringList{home.ssh(QStringLiteral("known_hosts")),
                                                             home.ssh(QStringLiteral("known_hosts2"))}));
    EXPECT_FALSE(by["plus"].hostKeyRule.userFilesNamed);
    const QByteArray hash =
        QCryptographicHash::hash("box.examplehashed22me", QCryptographicHash::Sha1).toHex();
    EXPECT_EQ(by["hashed"].identityFiles, QStringList{home.ssh(QString::fromLatin1(hash))});
    EXPECT_EQ(by["plus"].port, 22);
}

// The client reads the file a second time for any "Match final" line, negated or not (OpenSSH 9.2,
// which `ssh -G` on this file confirms): a "Match canonical" block then applies too. A file without
// such a line is read once.
TEST(SSHConfigImporter, AnyFinalLineReadsTheFileAgain)
{
    struct Case {
        const char* name;
        const char* config;
        std::optional<int> port; // unset: the file names none
        const char* user;        // null: the file names none
    };
    const Case cases[] = {
        {"negated final", "Match !final\n  Port 2000\nMatch canonical\n  User deploy\n", 2000, "deploy"},
        {"final", "Match final\n  User deploy\n", std::nullopt, "deploy"},
        {"canonical alone", "Match canonical\n  User deploy\n", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home;
        const auto reading = home.read(QByteArray("Host s3\n  HostName s3.example\n") + c.config);
        ASSERT_EQ(reading.entries.size(), 1u);
        EXPECT_EQ(reading.entries[0].port, c.port);
        EXPECT_EQ(reading.entries[0].user,
                  c.user ? std::optional<QString>(QString::fromUtf8(c.user)) : std::nullopt);
    }
}

TEST(SSHConfigImporter, MakeSitesSkipsTakenNamesCaseSensitively)
{
    Site existing;
    existing.name = QStringLiteral("Caf\u00E9");
    existing.parentID = QUuid::createUuid(); // names in any folder count

    Entry full = entry(QStringLiteral("web"), QStringLiteral("10.0.0.5"));
    full.user = QStringLiteral("deploy");
    full.port = 2222;
    full.identityFiles = {QStringLiteral("/k/id"), QStringLiteral("/k/second")};
    full.proxyJump = QStringLiteral("bastion");
    full.strictHostKeyChecking = false;
    Entry none = entry(QStringLiteral("direct"), QStringLiteral("d.example"));
    none.proxyJump = QString(); // "ProxyJump none"
    const QList<Entry> entries{full, entry(QStringLiteral("Cafe\u0301"), QStringLiteral("x")),
                               entry(QStringLiteral("CAF\u00C9"), QStringLiteral("y")), none};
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
    EXPECT_FALSE(sites[2].settings.jumpHost.has_value()) << "\"none\" is no jump host";
}

// The client reads the file as bytes. One Latin-1 byte in a comment once refused the whole file (and
// every site imported from it stopped connecting); now a byte that is no UTF-8 refuses at most a name
// that uses the value holding it, with the line that holds it, and the file's other names come in as
// before. A name that is no UTF-8 cannot be a site's name; an included file is read the same way.
TEST(SSHConfigImporter, BytesThatAreNoUTF8RefuseOnlyWhereAHostUsesThem)
{
    ConfigHome home;
    home.write(QStringLiteral("more"), "# r\xe9glages\nHost inc\n  HostName inc.example # caf\xe9\n");
    const auto reading = home.read("# caf\xe9 au lait\n"
                                   "Include more\n"
                                   "Host web db odd key\n"
                                   "  # na\xefve\n"
                                   "  SendEnv LANG_\xe9\n"
                                   "  User ops # \xe9t\xe9\n"
                                   "Host odd\n"
                                   "  HostName caf\xe9.example\n"
                                   "Host key\n"
                                   "  IdentityFile ~/.ssh/cl\xe9\n"
                                   "Host caf\xe9 plain\n"
                                   "  Port 2200\n");
    EXPECT_EQ(reading.refusal, QString());
    QStringList made;
    for (const Entry& e : reading.entries)
        made.append(e.alias + u' ' + e.hostName + u' ' + e.user.value_or(QString()));
    EXPECT_EQ(made, (QStringList{"inc inc.example ", "web web ops", "db db ops", "plain plain "}))
        << made.join(u'|').toStdString();
    EXPECT_EQ(reading.skipped,
              (QStringList{QStringLiteral("odd: ~/.ssh/config 8번째 줄: hostname의 값이 UTF-8 글이 아니다"),
                           QStringLiteral("key: ~/.ssh/config 10번째 줄: identityfile의 값이 UTF-8 글이 아니다"),
                           QStringLiteral("caf\\xE9: 이름이 UTF-8 글이 아니다")}));
}
