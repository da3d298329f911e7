// Sites imported from an SSH client configuration connect where `ssh NAME` would: each imported
// site's connection, built as a session builds it, set beside what the installed OpenSSH client
// says of the same name and the same file (`ssh -G`, and `ssh -v` for the key files it would read),
// with the client's account database pointed at the test's own home so that nothing of the
// machine's configuration leaks in.
#include "AppStateFixture.h"

#include "Tavik/Sessions/SessionConnectionSettings.h"

#include <QFile>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

#include <map>

using namespace tavik;
using namespace tavik::test;

namespace {

// What OpenSSH says of one host: ssh -G's lines, and the key files ssh -v reports it would read.
struct Said {
    QString hostName;
    int port = 0;
    QString user;
    QStringList identityFiles;
    QString strict;
    std::optional<QString> proxyJump;
};

struct Hop {
    QString host;
    int port = 0;
    QString user;
    QStringList identityFiles;
    bool skipsHostKeyCheck = false;
    bool operator==(const Hop&) const = default;
};

void PrintTo(const Hop& hop, std::ostream* os)
{
    *os << hop.user.toStdString() << "@" << hop.host.toStdString() << ":" << hop.port << " keys "
        << hop.identityFiles.join(',').toStdString() << (hop.skipsHostKeyCheck ? " unchecked" : " checked");
}

class ImportedSSHConfigOracle : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        const passwd* me = ::getpwuid(::getuid());
        ASSERT_NE(me, nullptr);
        login = QString::fromLocal8Bit(me->pw_name);
        sshHome = homeDir() + QStringLiteral("/account");
        QDir().mkpath(sshHome + QStringLiteral("/.ssh/conf.d"));
        // The client's account database: this account, its home the test's own.
        writeFile(home.file("passwd"), login.toStdString() + ":x:" + std::to_string(::getuid()) + ":" +
                                           std::to_string(::getgid()) + "::" + sshHome.toStdString() +
                                           ":/bin/sh\n");
        writeFile(home.file("group"), "g:x:" + std::to_string(::getgid()) + ":\n");
    }

    QString configPath() const { return sshHome + QStringLiteral("/.ssh/config"); }

    void write(const QString& relative, const QByteArray& text)
    {
        writeFile((sshHome + QStringLiteral("/.ssh/") + relative).toStdString(), text.toStdString(), 0600);
    }

    AppStateEnvironment oracleEnvironment()
    {
        AppStateEnvironment env = makeEnvironment();
        env.sessions.sshConfigPath = configPath();
        env.sessions.sshHome = sshHome;
        env.sessions.loginName = login;
        return env;
    }

    ProcessResult ssh(std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{"ssh", "-F", configPath().toStdString()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ProcessOptions options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", home.file("passwd")},
                       {"NSS_WRAPPER_GROUP", home.file("group")},
                       {"HOME", sshHome.toStdString()}};
        options.timeout = std::chrono::seconds(60);
        return runProcess(argv, options);
    }

    // `ssh -G` for a name, as `ssh -J` would ask for a hop (its user, port and further hops given).
    Said oracle(const QString& name, const std::optional<QString>& user = {},
                const std::optional<int>& port = {}, const std::optional<QString>& jumps = {})
    {
        std::vector<std::string> common;
        if (user)
            common.insert(common.end(), {"-l", user->toStdString()});
        if (port)
            common.insert(common.end(), {"-p", std::to_string(*port)});
        std::vector<std::string> printed{"-G"};
        printed.insert(printed.end(), common.begin(), common.end());
        if (jumps)
            printed.insert(printed.end(), {"-J", jumps->toStdString()});
        printed.push_back(name.toStdString());
        const ProcessResult shown = ssh(printed);
        EXPECT_EQ(shown.exitCode, 0) << name.toStdString() << ": " << shown.err;
        Said said;
        for (const QString& line : QString::fromStdString(shown.out).split(u'\n')) {
            const QString key = line.section(u' ', 0, 0);
            const QString value = line.section(u' ', 1);
            if (key == u"hostname")
                said.hostName = value;
            else if (key == u"port")
                said.port = value.toInt();
            else if (key == u"user")
                said.user = value;
            else if (key == u"stricthostkeychecking")
                said.strict = value;
            else if (key == u"proxyjump")
                said.proxyJump = value;
        }
        // The key files as ssh expands them when it uses them: it reads them once it is connected,
        // which a proxy command that ends at once lets it be.
        std::vector<std::string> verbose{"-v", "-o", "ProxyCommand=true", "-o", "BatchMode=yes"};
        verbose.insert(verbose.end(), common.begin(), common.end());
        verbose.insert(verbose.end(), {name.toStdString(), "true"});
        static const QRegularExpression keyLine(QStringLiteral("^debug1: identity file (.*) type -?\\d+$"));
        for (const QString& line : QString::fromStdString(ssh(verbose).err).split(u'\n')) {
            const auto match = keyLine.match(line.trimmed());
            if (match.hasMatch() && !match.captured(1).endsWith(QLatin1String("-cert")))
                said.identityFiles.append(match.captured(1));
        }
        return said;
    }

    // The client's keys when the file names none.
    QStringList defaultKeys() const
    {
        QStringList keys;
        for (const char* name :
             {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss", "id_dsa"})
            keys.append(sshHome + QStringLiteral("/.ssh/") + QLatin1String(name));
        return keys;
    }

    // The hops OpenSSH dials for a ProxyJump as `ssh -G` printed it: the last one named, reached
    // through the ones before it (given to it as its own jump hosts), and the first through whatever
    // the file says of it.
    std::vector<Hop> oracleHops(const std::optional<QString>& proxyJump, int depth = 0)
    {
        if (!proxyJump || depth > 8)
            return {};
        const qsizetype comma = proxyJump->lastIndexOf(u',');
        QString last = comma < 0 ? *proxyJump : proxyJump->mid(comma + 1);
        std::optional<QString> user;
        std::optional<int> port;
        if (const qsizetype at = last.lastIndexOf(u'@'); at >= 0) {
            user = last.left(at);
            last = last.mid(at + 1);
        }
        QString host = last;
        if (last.startsWith(u'[')) {
            host = last.mid(1, last.indexOf(u']') - 1);
            if (const qsizetype colon = last.indexOf(QLatin1String("]:")); colon >= 0)
                port = last.mid(colon + 2).toInt();
        } else if (const qsizetype colon = last.indexOf(u':'); colon >= 0) {
            host = last.left(colon);
            port = last.mid(colon + 1).toInt();
        }
        const std::optional<QString> before =
            comma < 0 ? std::nullopt : std::optional<QString>(proxyJump->left(comma));
        const Said said = oracle(host, user, port, before);
        std::vector<Hop> hops = oracleHops(said.proxyJump, depth + 1);
        hops.push_back(Hop{said.hostName, said.port, said.user,
                           said.identityFiles == defaultKeys() ? QStringList() : said.identityFiles,
                           said.strict == u"false"});
        return hops;
    }

    QString login;
    QString sshHome;
};

QStringList keysOf(const EmbeddedTransportConfig& config)
{
    QStringList keys;
    if (config.identityFile)
        keys.append(*config.identityFile);
    return keys + config.moreIdentityFiles;
}

} // namespace

// One file with every form an OpenSSH configuration takes for host names: defaults under "Host *",
// wildcard blocks, negation, the first value winning across every block that applies, Match blocks,
// "%" tokens and "~", several key files, jump hosts by alias, "none" and chains, an Include relative
// to the SSH folder inside a Host block (lines before the included file's first Host included), and
// a name in two blocks.
TEST_F(ImportedSSHConfigOracle, EveryImportedSiteConnectsWhereSSHWould)
{
    ASSERT_EQ(missingProgram({"ssh"}), "");
    write("config", R"(# lines before the first Host apply to every name
ServerAliveInterval 30
Host h-*
  StrictHostKeyChecking yes
Host h-lab h-lab2
  HostName %h.lab.example
  StrictHostKeyChecking no
  IdentityFile ~/.ssh/%h-%p-%r-%u.key
  IdentityFile %d/.ssh/second
  IdentityFile ~/.ssh/%h-%p-%r-%u.key
  Port 2100
Host web-* !web-older
  User webuser
  ProxyJump bastion
Host web-new web-older web-plain
  HostName %h.example.net
Host bastion
  HostName Bastion.Example.NET
  Port 2223
  User bastionuser
  IdentityFile ~/.ssh/bastion_key
  StrictHostKeyChecking no
  ProxyJump none
Host inner1
  HostName 10.1.0.1
  User inneruser
Host chained
  ProxyJump bastion,ops@inner1:2200
Host direct
  ProxyJump none
Host matchy
  HostName matchy.match.example
Match originalhost matchy
  User matched
Match host *.match.example
  Port 4444
Match all
  StrictHostKeyChecking accept-new
Host inc-*
  Include conf.d/*.conf
Host ta
  Port 2201
Host twice
  HostName first.example
Host twice
  HostName second.example
  User twiceuser
Host pct
  HostName 100%%.example
Host gw
  HostName gw.example.net
  ProxyJump none
Host loner
  HostName LONER.example
Host * !loner
  Port 2022
  User starred
  ProxyJump gw
)");
    write("conf.d/10-inc.conf", R"(User included-user
Host inc-a
  HostName a.inc.example
Host inc-b
  IdentityFile ~/.ssh/inc_b
)");

    AppState state(store, oracleEnvironment());
    const ImportOutcome outcome = state.importSSHConfig();
    EXPECT_EQ(outcome.refusal, QString());
    EXPECT_EQ(outcome.skipped, QStringList());

    // Patterns and negations never become sites; a name in two blocks is one site.
    QStringList names;
    for (const Site& site : store->sites())
        names.append(site.name);
    const QStringList expected{"h-lab",  "h-lab2",  "web-new", "web-older", "web-plain", "bastion",
                               "inner1", "chained", "direct",  "matchy",    "inc-a",     "inc-b",
                               "ta",     "twice",   "pct",     "gw",        "loner"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(outcome.added, expected.size());

    const SessionEnvironment sessions = oracleEnvironment().sessions;
    for (const Site& site : store->sites()) {
        SCOPED_TRACE(site.name.toStdString());
        const EmbeddedTransportConfig config =
            SessionConnectionSettings::make(site, store->resolved(site), sessions);
        const Said said = oracle(site.name);
        EXPECT_FALSE(config.refusal.has_value()) << config.refusal.value_or(QString()).toStdString();
        EXPECT_EQ(config.host, said.hostName);
        EXPECT_EQ(config.port, said.port);
        EXPECT_EQ(config.user, said.user);
        EXPECT_EQ(keysOf(config), said.identityFiles == defaultKeys() ? QStringList() : said.identityFiles);
        EXPECT_EQ(config.skipsHostKeyCheck, said.strict == u"false") << said.strict.toStdString();
        std::vector<Hop> hops;
        for (const JumpHop& hop : config.jumps)
            hops.push_back(Hop{hop.host, hop.port, hop.user, hop.identityFiles, hop.skipsHostKeyCheck});
        const std::vector<Hop> saidHops = oracleHops(said.proxyJump);
        EXPECT_EQ(hops, saidHops);
        // The oracle itself answered, from the test's home.
        EXPECT_FALSE(said.hostName.isEmpty());
        EXPECT_TRUE(said.identityFiles.value(0).startsWith(sshHome))
            << said.identityFiles.join(',').toStdString();
        if (site.name == u"chained")
            EXPECT_EQ(saidHops.size(), 2u);
        if (site.name == u"loner")
            EXPECT_EQ(said.user, login);
    }
}

// What the SSH client refuses is refused whole, with a sentence that names the file and line, and
// the catalogue keeps what it had.
TEST_F(ImportedSSHConfigOracle, WhatSSHRefusesIsRefusedNamingTheLine)
{
    struct Case {
        const char* name;
        QByteArray config;
        QByteArray included;
        QString line; // what the sentence names
    };
    const Case cases[] = {
        {"a port out of range", "Host a\n  HostName a.example\nHost b\n  Port 70000\n", "",
         "config 4번째 줄"},
        {"a port that is no number", "Host a\n  Port twenty\n", "", "config 2번째 줄"},
        {"a port of 0", "Host a\n  Port 0\n", "", "config 2번째 줄"},
        {"a file that includes itself", "Host a\nInclude config\n", "", "config 2번째 줄"},
        {"an include loop through another file", "Host a\nInclude other\n", "Include config\n",
         "config 2번째 줄"},
        {"an unknown host-key rule", "Host a\n  StrictHostKeyChecking maybe\n", "", "config 2번째 줄"},
        {"a jump host that cannot be read", "Host a\n  ProxyJump b1:abc\n", "", "config 2번째 줄"},
        {"an empty pattern", "Host \"\" a\n", "", "config 1번째 줄"},
        {"an unclosed quote", "Host a\n  HostName \"a.example\n", "", "config 2번째 줄"},
        {"an unknown Match condition", "Match colour blue\n", "", "config 1번째 줄"},
    };
    Site present = serverSite(QStringLiteral("present"));
    addSite(present);
    QFile catalogue(dataDir() + QStringLiteral("/sites.json"));
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QByteArray before = catalogue.readAll();
    catalogue.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("config", c.config);
        write("other", c.included);
        EXPECT_NE(ssh({"-G", "a"}).exitCode, 0) << "the client refuses it too";
        AppState state(store, oracleEnvironment());
        const ImportOutcome outcome = state.importSSHConfig();
        EXPECT_EQ(outcome.added, 0);
        EXPECT_TRUE(outcome.refusal.contains(c.line)) << outcome.refusal.toStdString();
        EXPECT_TRUE(outcome.sentence().contains(c.line));
        ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
        EXPECT_EQ(catalogue.readAll(), before);
        catalogue.close();
        // A session of a site that follows the file is refused with the same sentence.
        Site follower = serverSite(QStringLiteral("a"));
        follower.importedFromSSHConfig = true;
        const auto config =
            SessionConnectionSettings::make(follower, ResolvedSettings{}, oracleEnvironment().sessions);
        ASSERT_TRUE(config.refusal.has_value());
        EXPECT_TRUE(config.refusal->contains(c.line)) << config.refusal->toStdString();
    }
}
