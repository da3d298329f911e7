// Sites imported from an SSH client configuration connect where `ssh NAME` would: each imported
// site's connection, built as a session builds it, set beside what the installed OpenSSH client
// says of the same name and the same file (`ssh -G`, and `ssh -v` for the key files it would read),
// with the client's account database pointed at the test's own home so that nothing of the
// machine's configuration leaks in.
#include "AppStateFixture.h"

#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/SignInKeyFiles.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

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
    // What else -G prints of the host-key check and the route.
    QString alias;
    QStringList userKnownHosts;
    QStringList globalKnownHosts;
    std::optional<QString> proxyCommand;
    // Why the client would not connect as the application can: -G refuses the name, a proxy
    // command would run, or -v ends on a token it cannot expand.
    QString blocker;
    // A Match exec ran: where it decides a setting the application leaves the name out.
    bool ranCommand = false;
    // A value the connection uses holds bytes that are no UTF-8.
    bool undecodable = false;
};

struct Hop {
    QString host;
    int port = 0;
    QString user;
    QStringList identityFiles;
    bool skipsHostKeyCheck = false;
    // The host-key rule, as -G prints it.
    QString strict;
    QStringList userKnownHosts;
    QStringList globalKnownHosts;
    QString alias;
    // The key files the sign-in offers, in order, each once.
    QStringList offered;
    bool operator==(const Hop&) const = default;
};

void PrintTo(const Hop& hop, std::ostream* os)
{
    *os << hop.user.toStdString() << "@" << hop.host.toStdString() << ":" << hop.port << " keys "
        << hop.identityFiles.join(',').toStdString() << (hop.skipsHostKeyCheck ? " unchecked" : " checked")
        << " strict " << hop.strict.toStdString() << " known " << hop.userKnownHosts.join(',').toStdString()
        << " global " << hop.globalKnownHosts.join(',').toStdString() << " alias " << hop.alias.toStdString()
        << " offered " << hop.offered.join(',').toStdString();
}

// Where the client would connect for a name and through which hops, or why it would not.
struct Reached {
    Hop target;
    std::vector<Hop> hops;
    QString blocker;
    bool ranCommand = false;  // on the way: a Match exec ran
    bool undecodable = false; // on the way: a value of bytes that are no UTF-8
};

QString strictnessOf(bool skips, const HostKeyRule& rule)
{
    if (skips)
        return QStringLiteral("false");
    switch (rule.strictness) {
    case HostKeyRule::Strictness::refuse:
        return QStringLiteral("true");
    case HostKeyRule::Strictness::acceptNew:
        return QStringLiteral("accept-new");
    case HostKeyRule::Strictness::ask:
        break;
    }
    return QStringLiteral("ask");
}

// One machine of an application connection as the oracle's Hop: no key file at all reads "(none)".
Hop hopOf(const QString& host, int port, const QString& user, const QStringList& keys, bool defaultKeys,
          bool skips, const HostKeyRule& rule, const QStringList& offered)
{
    return Hop{host,
               port,
               user,
               keys.isEmpty() && !defaultKeys ? QStringList{QStringLiteral("(none)")} : keys,
               skips,
               strictnessOf(skips, rule),
               rule.userFiles,
               rule.globalFiles,
               rule.alias.value_or(QString()),
               offered};
}

// The route of an application connection as the oracle's hops: each machine with the key files its
// sign-in offers (the transport's own settings of each hop).
std::pair<Hop, std::vector<Hop>> routeOf(const EmbeddedTransportConfig& connection, const QString& home)
{
    const auto offered = [&](const EmbeddedTransportConfig& config) {
        QStringList files;
        for (const QString& file : SignInKeyFiles::of(config, home))
            files.append(SignInKeyFiles::expanded(file, home));
        return files;
    };
    std::vector<Hop> hops;
    const std::vector<EmbeddedTransportConfig> dialled = EmbeddedSSHTransport::jumpConfigs(connection);
    for (std::size_t i = 0; i < connection.jumps.size(); ++i) {
        const JumpHop& hop = connection.jumps[i];
        hops.push_back(hopOf(hop.host, hop.port, hop.user, hop.identityFiles, hop.defaultKeys,
                             hop.skipsHostKeyCheck, hop.hostKeyRule, offered(dialled.at(i))));
    }
    QStringList keys;
    if (connection.identityFile)
        keys.append(*connection.identityFile);
    keys += connection.moreIdentityFiles;
    return {hopOf(connection.host, connection.port, connection.user, keys, connection.defaultKeys,
                  connection.skipsHostKeyCheck, connection.hostKeyRule, offered(connection)),
            hops};
}

// The names of an nss_wrapper hosts file, looked up as it answers the client: a closing dot dropped,
// letter case ignored, the first name of the line the canonical one.
std::function<std::optional<QString>(const QString&)> lookUpIn(const QByteArray& hosts)
{
    QList<QStringList> lines;
    for (const QByteArray& line : hosts.split('\n'))
        if (const QStringList names = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
            names.size() > 1)
            lines.append(names.mid(1));
    return [lines](const QString& name) -> std::optional<QString> {
        const QString wanted = name.endsWith(u'.') ? name.chopped(1) : name;
        for (const QStringList& names : lines)
            for (const QString& known : names)
                if (known.compare(wanted, Qt::CaseInsensitive) == 0)
                    return names.first();
        return std::nullopt;
    };
}

// What the client is asked: a name, and as `ssh -J` asks for a hop, its user, port and further hops.
struct Question {
    QString name;
    std::optional<QString> user;
    std::optional<int> port;
    std::optional<QString> jumps;

    QString key() const
    {
        return name + u'|' + user.value_or(QString()) + u'|' + QString::number(port.value_or(0)) + u'|' +
               jumps.value_or(QString());
    }
    // The last hop of a ProxyJump as -G prints it, the ones before it its own jump hosts.
    static Question lastHopOf(const QString& proxyJump)
    {
        Question hop;
        const qsizetype comma = proxyJump.lastIndexOf(u',');
        QString last = comma < 0 ? proxyJump : proxyJump.mid(comma + 1);
        if (const qsizetype at = last.lastIndexOf(u'@'); at >= 0) {
            hop.user = last.left(at);
            last = last.mid(at + 1);
        }
        if (const qsizetype colon = last.indexOf(u':'); colon >= 0) {
            hop.port = last.mid(colon + 1).toInt();
            last = last.left(colon);
        }
        hop.name = last;
        if (comma >= 0)
            hop.jumps = proxyJump.left(comma);
        return hop;
    }
};

// The installed OpenSSH client, asked about one account's files: its account database (pointed at
// by nss_wrapper) gives the account a home of the test's own. What it said is kept, so that a name
// asked again (a hop of several sites) starts no second process. One object is used by one thread.
class OpenSSHClient {
public:
    OpenSSHClient(QString sshHome, std::string passwd, std::string group, std::string hosts = {})
        : m_sshHome(std::move(sshHome)), m_passwd(std::move(passwd)), m_group(std::move(group)),
          m_hosts(std::move(hosts))
    {}

    QString configPath() const { return m_sshHome + QStringLiteral("/.ssh/config"); }

    ProcessResult ssh(std::vector<std::string> arguments) const
    {
        std::vector<std::string> argv{"ssh", "-F", configPath().toStdString()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProcess(argv, options());
    }

    // The client's answer for a name, what blocks it included.
    Said ask(const QString& name, const std::optional<QString>& user = {},
             const std::optional<int>& port = {}, const std::optional<QString>& jumps = {})
    {
        const Question question{name, user, port, jumps};
        if (const auto known = m_asked.constFind(question.key()); known != m_asked.cend())
            return *known;
        Said said;
        if (takePrinted(said, ssh(printedArguments(question))))
            takeVerbose(said, ssh(verboseArguments(question)).err);
        return m_asked[question.key()] = said;
    }

    // The answers for names and for the hops their routes take, from one process for all of them at
    // each step.
    void askAll(const QStringList& names)
    {
        std::vector<Question> asking;
        for (const QString& name : names)
            asking.push_back(Question{name, {}, {}, {}});
        for (int depth = 0; depth <= maxDepth && !asking.empty(); ++depth) {
            std::vector<Question> fresh;
            for (const Question& question : asking)
                if (!m_asked.contains(question.key()) &&
                    std::none_of(fresh.cbegin(), fresh.cend(),
                                 [&](const Question& q) { return q.key() == question.key(); }))
                    fresh.push_back(question);
            std::vector<std::vector<std::string>> runs;
            for (const Question& question : fresh)
                runs.push_back(printedArguments(question));
            const std::vector<ProcessResult> printed = sshAll(runs);
            std::vector<Said> said(fresh.size());
            std::vector<std::size_t> verbose;
            runs.clear();
            for (std::size_t i = 0; i < fresh.size(); ++i)
                if (takePrinted(said[i], printed[i])) {
                    verbose.push_back(i);
                    runs.push_back(verboseArguments(fresh[i]));
                }
            const std::vector<ProcessResult> told = sshAll(runs);
            for (std::size_t v = 0; v < verbose.size(); ++v)
                takeVerbose(said[verbose[v]], told[v].err);
            asking.clear();
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                m_asked.insert(fresh[i].key(), said[i]);
                if (said[i].blocker.isEmpty() && said[i].proxyJump)
                    asking.push_back(Question::lastHopOf(*said[i].proxyJump));
            }
        }
    }

    // Whether the client refuses the file whatever name is asked for: it names a line for s0.
    bool refusesWhole()
    {
        const Said said = ask(QStringLiteral("s0"));
        return said.hostName.isEmpty() && said.blocker.contains(QLatin1String("line"));
    }

    // The client's keys when the file names none.
    QStringList defaultKeys() const
    {
        QStringList keys;
        for (const char* name : defaultKeyNames)
            keys.append(m_sshHome + QStringLiteral("/.ssh/") + QLatin1String(name));
        return keys;
    }

    // The whole route of a name as the client takes it: ssh -J dials the last hop with the ones
    // before it as its own jump hosts.
    Reached reach(const QString& name, const std::optional<QString>& user = {},
                  const std::optional<int>& port = {}, const std::optional<QString>& jumps = {},
                  int depth = 0)
    {
        Reached reached;
        if (depth > maxDepth) {
            reached.blocker = QStringLiteral("jump hosts lead back to one another");
            return reached;
        }
        const Said said = ask(name, user, port, jumps);
        reached.ranCommand = said.ranCommand;
        reached.undecodable = said.undecodable;
        if (!said.blocker.isEmpty()) {
            reached.blocker = said.blocker;
            return reached;
        }
        const QStringList keys = said.identityFiles.isEmpty()          ? QStringList{QStringLiteral("(none)")}
                                 : said.identityFiles == defaultKeys() ? QStringList()
                                                                       : said.identityFiles;
        reached.target = Hop{said.hostName,
                             said.port,
                             said.user,
                             keys,
                             said.strict == u"false",
                             said.strict,
                             said.userKnownHosts,
                             said.globalKnownHosts,
                             said.alias,
                             offered(said.identityFiles)};
        if (said.proxyJump) {
            const Question last = Question::lastHopOf(*said.proxyJump);
            Reached hop = reach(last.name, last.user, last.port, last.jumps, depth + 1);
            reached.ranCommand = reached.ranCommand || hop.ranCommand;
            reached.undecodable = reached.undecodable || hop.undecodable;
            if (!hop.blocker.isEmpty()) {
                reached.blocker = QStringLiteral("hop ") + last.name + QStringLiteral(": ") + hop.blocker;
                return reached;
            }
            reached.hops = std::move(hop.hops);
            reached.hops.push_back(hop.target);
        }
        return reached;
    }

private:
    // The key files the client would offer, each once: where it would try its own default keys, the
    // application offers its two (in its order).
    QStringList offered(const QStringList& files) const
    {
        if (files == defaultKeys())
            return {m_sshHome + QStringLiteral("/.ssh/id_ed25519"),
                    m_sshHome + QStringLiteral("/.ssh/id_rsa")};
        QStringList once;
        for (const QString& file : files)
            if (!once.contains(QDir::cleanPath(file)))
                once.append(QDir::cleanPath(file));
        return once;
    }

    // Hops deeper than this lead back to one another.
    static constexpr int maxDepth = 6;

    ProcessOptions options() const
    {
        ProcessOptions options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", m_passwd},
                       {"NSS_WRAPPER_GROUP", m_group},
                       {"HOME", m_sshHome.toStdString()}};
        // Names the client looks up to canonicalize them are found in the test's own hosts file.
        if (!m_hosts.empty())
            options.env.insert({"NSS_WRAPPER_HOSTS", m_hosts});
        options.timeout = std::chrono::seconds(120);
        return options;
    }

    // Each run of the client in turn, started by one shell: its output, error output and status.
    std::vector<ProcessResult> sshAll(const std::vector<std::vector<std::string>>& runs) const
    {
        if (runs.empty())
            return {};
        const std::string folder = (m_sshHome + QStringLiteral("/answers")).toStdString();
        QDir().mkpath(QString::fromStdString(folder));
        const auto quoted = [](const std::string& word) {
            std::string out = "'";
            for (const char c : word)
                out += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return out + "'";
        };
        std::string script;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string at = quoted(folder + "/" + std::to_string(i));
            script += "ssh -F " + quoted(configPath().toStdString());
            for (const std::string& word : runs[i])
                script += " " + quoted(word);
            script += " </dev/null >" + at + ".out 2>" + at + ".err; echo $? >" + at + ".rc\n";
        }
        const ProcessResult shell = runProcess({"sh", "-c", script}, options());
        EXPECT_EQ(shell.exitCode, 0) << shell.err;
        std::vector<ProcessResult> results(runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string at = folder + "/" + std::to_string(i);
            results[i].out = readFile(at + ".out");
            results[i].err = readFile(at + ".err");
            results[i].exitCode = std::atoi(readFile(at + ".rc").c_str());
        }
        return results;
    }

    // `ssh -G` for a name, as `ssh -J` would ask for a hop (its user, port and further hops given);
    // -v: a Match exec the reading runs is told on the error output.
    static std::vector<std::string> printedArguments(const Question& question)
    {
        std::vector<std::string> printed{"-G", "-v"};
        const auto common = commonArguments(question);
        printed.insert(printed.end(), common.begin(), common.end());
        if (question.jumps)
            printed.insert(printed.end(), {"-J", question.jumps->toStdString()});
        printed.push_back(question.name.toStdString());
        return printed;
    }

    // A connection whose proxy command ends at once: the client reads the key files it names, and
    // expands them as it reads them.
    static std::vector<std::string> verboseArguments(const Question& question)
    {
        std::vector<std::string> verbose{"-v", "-o", "ProxyCommand=true", "-o", "BatchMode=yes"};
        const auto common = commonArguments(question);
        verbose.insert(verbose.end(), common.begin(), common.end());
        verbose.insert(verbose.end(), {question.name.toStdString(), "true"});
        return verbose;
    }

    static std::vector<std::string> commonArguments(const Question& question)
    {
        std::vector<std::string> common;
        if (question.user)
            common.insert(common.end(), {"-l", question.user->toStdString()});
        if (question.port)
            common.insert(common.end(), {"-p", std::to_string(*question.port)});
        return common;
    }

    // What `ssh -G` printed; true when the key files it names must be asked of a connection.
    bool takePrinted(Said& said, const ProcessResult& shown) const
    {
        if (shown.exitCode != 0) {
            // What it says, without what -v tells of its reading.
            QStringList told = QString::fromStdString(shown.err).split(u'\n', Qt::SkipEmptyParts);
            told.removeIf([](const QString& line) {
                return line.startsWith(QLatin1String("debug")) || line.startsWith(QLatin1String("OpenSSH_"));
            });
            said.blocker = told.join(u'\n').trimmed();
            return false;
        }
        said.ranCommand = ranCommand(shown.err);
        QStringList keyFiles; // as written, before ssh expands them
        static const QStringList used{"hostname",
                                      "user",
                                      "identityfile",
                                      "proxyjump",
                                      "hostkeyalias",
                                      "userknownhostsfile",
                                      "globalknownhostsfile"};
        for (const QString& line : QString::fromStdString(shown.out).split(u'\n')) {
            const QString field = line.section(u' ', 0, 0);
            const QString value = line.section(u' ', 1);
            if (used.contains(field) && value.contains(QChar::ReplacementCharacter))
                said.undecodable = true;
            if (field == u"hostname")
                said.hostName = value;
            else if (field == u"port")
                said.port = value.toInt();
            else if (field == u"user")
                said.user = value;
            else if (field == u"stricthostkeychecking")
                said.strict = value;
            else if (field == u"proxyjump")
                said.proxyJump = value;
            else if (field == u"proxycommand")
                said.proxyCommand = value;
            else if (field == u"hostkeyalias")
                said.alias = value;
            else if (field == u"userknownhostsfile")
                said.userKnownHosts = value.split(u' ', Qt::SkipEmptyParts);
            else if (field == u"globalknownhostsfile")
                said.globalKnownHosts = value.split(u' ', Qt::SkipEmptyParts);
            else if (field == u"identityfile")
                keyFiles.append(value);
        }
        said.userKnownHosts.removeAll(QStringLiteral("none"));
        said.globalKnownHosts.removeAll(QStringLiteral("none"));
        if (said.proxyCommand) {
            said.blocker = QStringLiteral("proxycommand ") + *said.proxyCommand;
            return false;
        }
        // The client's own default keys: nothing of them is expanded but the home.
        QStringList spelledDefaults;
        for (const char* file : defaultKeyNames)
            spelledDefaults.append(QStringLiteral("~/.ssh/") + QLatin1String(file));
        if (keyFiles == spelledDefaults) {
            said.identityFiles = defaultKeys();
            return false;
        }
        return true;
    }

    // The key files the connection run read, and what stopped it expanding one.
    static void takeVerbose(Said& said, const std::string& told)
    {
        static const QRegularExpression keyLine(QStringLiteral("^debug1: identity file (.*) type -?\\d+$"));
        said.ranCommand = said.ranCommand || ranCommand(told);
        for (const QString& line : QString::fromStdString(told).split(u'\n')) {
            if (line.contains(QLatin1String("unknown key")))
                said.blocker += line;
            const auto match = keyLine.match(line.trimmed());
            if (match.hasMatch() && !match.captured(1).endsWith(QLatin1String("-cert")))
                said.identityFiles.append(match.captured(1));
        }
    }

    static constexpr const char* defaultKeyNames[] = {
        "id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss", "id_dsa"};

    static bool ranCommand(const std::string& told)
    {
        return told.find("\ndebug1: Executing command:") != std::string::npos;
    }

    QString m_sshHome;
    std::string m_passwd;
    std::string m_group;
    std::string m_hosts;
    QHash<QString, Said> m_asked;
};

class ImportedSSHConfigOracle : public AppStateFixture {
protected:
    // What the names that canonicalization looks up resolve to, for the client and the application
    // alike: the first name of a line is the canonical one, the others its aliases.
    static inline const QByteArray hostsText = "127.0.0.21 s1.ex\n"
                                               "127.0.0.22 s2.corp.ex s4.ex\n"
                                               "127.0.0.23 real-s3.ex\n"
                                               "127.0.0.24 canon-s5.corp.ex s6.corp.ex\n"
                                               "127.0.0.25 gw.ex s0\n"
                                               "127.0.0.31 web.corp.example\n"
                                               "127.0.0.32 db.lab.example\n"
                                               "127.0.0.33 real.cdn.example www.corp.example\n"
                                               "127.0.0.34 a.b.corp.example\n"
                                               "127.0.0.35 hop.corp.example\n";

    void SetUp() override
    {
        AppStateFixture::SetUp();
        const passwd* me = ::getpwuid(::getuid());
        ASSERT_NE(me, nullptr);
        login = QString::fromLocal8Bit(me->pw_name);
        writeFile(home.file("group"), "g:x:" + std::to_string(::getgid()) + ":\n");
        writeFile(home.file("hosts"), hostsText.toStdString());
        sshHome = homeDir() + QStringLiteral("/account");
        client = std::make_unique<OpenSSHClient>(makeAccount(sshHome, "passwd"));
    }

    // An account whose home is `folder`, as the client's account database gives it.
    OpenSSHClient makeAccount(const QString& folder, const std::string& database)
    {
        QDir().mkpath(folder + QStringLiteral("/.ssh/conf.d"));
        writeFile(home.file(database), login.toStdString() + ":x:" + std::to_string(::getuid()) + ":" +
                                           std::to_string(::getgid()) + "::" + folder.toStdString() +
                                           ":/bin/sh\n");
        return OpenSSHClient(folder, home.file(database), home.file("group"), home.file("hosts"));
    }

    QString configPath() const { return client->configPath(); }

    void write(const QString& relative, const QByteArray& text) { writeIn(sshHome, relative, text); }

    static void writeIn(const QString& folder, const QString& relative, const QByteArray& text)
    {
        writeFile((folder + QStringLiteral("/.ssh/") + relative).toStdString(), text.toStdString(), 0600);
    }

    AppStateEnvironment oracleEnvironment() { return oracleEnvironment(sshHome); }

    AppStateEnvironment oracleEnvironment(const QString& account)
    {
        AppStateEnvironment env = makeEnvironment();
        env.sessions.sshConfigPath = account + QStringLiteral("/.ssh/config");
        env.sessions.sshHome = account;
        env.sessions.loginName = login;
        env.sessions.lookUpHost = lookUpIn(hostsText);
        return env;
    }

    ProcessResult ssh(std::vector<std::string> arguments) { return client->ssh(std::move(arguments)); }

    // `ssh -G` for a name, as `ssh -J` would ask for a hop (its user, port and further hops given).
    Said oracle(const QString& name, const std::optional<QString>& user = {},
                const std::optional<int>& port = {}, const std::optional<QString>& jumps = {})
    {
        const Said said = client->ask(name, user, port, jumps);
        EXPECT_EQ(said.blocker, QString()) << name.toStdString();
        return said;
    }

    QStringList defaultKeys() const { return client->defaultKeys(); }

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
        hops.push_back(Hop{said.hostName,
                           said.port,
                           said.user,
                           said.identityFiles == defaultKeys() ? QStringList() : said.identityFiles,
                           said.strict == u"false",
                           {},
                           {},
                           {},
                           {},
                           {}});
        return hops;
    }

    QString login;
    QString sshHome;
    std::unique_ptr<OpenSSHClient> client;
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
    // An environment variable both this process and the client see ("${...}" in a key file's name).
    qputenv("TAVIK_ORACLE_WORD", "oracle");
    write("config", R"(# lines before the first Host apply to every name
ServerAliveInterval 30
# what another system's client knows, let pass as the client lets it pass
IgnoreUnknown UseKeychain,Fancy*
UseKeychain yes
# deprecated and unsupported keywords the client passes over
Protocol 2
RSAAuthentication no
UseRoaming no
# a quote that is never closed in a keyword: the client passes the line over
Fo"o bar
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
Host envy
  HostName envy-${TAVIK_ORACLE_WORD}.example
  IdentityFile ~/.ssh/${TAVIK_ORACLE_WORD}_key
Host gw
  HostName gw.example.net
  ProxyJump none
Host loner
  HostName LONER.example
Host * !loner
  Port 2022
  User starred
  ProxyJump gw
  FancyOption on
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
                               "ta",     "twice",   "pct",     "envy",      "gw",        "loner"};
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
            hops.push_back(Hop{
                hop.host, hop.port, hop.user, hop.identityFiles, hop.skipsHostKeyCheck, {}, {}, {}, {}, {}});
        const std::vector<Hop> saidHops = oracleHops(said.proxyJump);
        EXPECT_EQ(hops, saidHops);
        // The oracle itself answered, from the test's home.
        EXPECT_FALSE(said.hostName.isEmpty());
        EXPECT_TRUE(said.identityFiles.value(0).startsWith(sshHome))
            << said.identityFiles.join(',').toStdString();
        if (site.name == u"chained") {
            EXPECT_EQ(saidHops.size(), 2u);
        }
        if (site.name == u"loner") {
            EXPECT_EQ(said.user, login);
        }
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
        {"a keyword the client does not know", "Host a\n  HostName a.example\n  Colour blue\n", "",
         "config 3번째 줄"},
        {"an unknown keyword in another host's block", "Host b\n  Colour blue\nHost a\n", "",
         "config 2번째 줄"},
        {"an unknown keyword an IgnoreUnknown only after it names",
         "Host a\n  Colour blue\nIgnoreUnknown colour\n", "", "config 2번째 줄"},
        {"an unknown keyword IgnoreUnknown does not name",
         "IgnoreUnknown UseKeychain\nHost a\n  Colour blue\n", "", "config 3번째 줄"},
        {"an unknown keyword in an included file", "Host a\nInclude other\n", "Colour blue\n",
         "other 1번째 줄"},
        {"a deprecated keyword without a value", "Host a\n  Protocol\n", "", "config 2번째 줄"},
        {"a keyword without a value", "Host a\n  Compression\n", "", "config 2번째 줄"},
        {"a quote run into a keyword", "Host a\n  HostName\"b.example\"\n", "", "config 2번째 줄"},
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
        // Refused whole, or (where the client's refusal depends on the host) for the one name it has.
        EXPECT_TRUE(outcome.sentence().contains(c.line)) << outcome.sentence().toStdString();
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

// Whether the client lets a keyword it does not know pass depends on the host it connects to: an
// IgnoreUnknown counts where it applies. Such a file was once imported whole; now a name the client
// refuses is left out, saying why and naming the line, and its session connects nowhere, while a name
// the client reaches comes in as it reaches it.
TEST_F(ImportedSSHConfigOracle, AnUnknownKeywordIsLetPassOnlyWhereTheClientLetsItPass)
{
    write("config", R"(Host lenient
  IgnoreUnknown Fancy*
Host lenient strict
  HostName %h.example.net
  FancyOption 1
)");
    EXPECT_EQ(ssh({"-G", "lenient"}).exitCode, 0);
    EXPECT_NE(ssh({"-G", "strict"}).exitCode, 0) << "the client refuses the file for this name";

    AppState state(store, oracleEnvironment());
    const ImportOutcome outcome = state.importSSHConfig();
    EXPECT_EQ(outcome.refusal, QString());
    EXPECT_EQ(outcome.added, 1);
    ASSERT_EQ(outcome.skipped.size(), 1);
    EXPECT_TRUE(outcome.skipped[0].contains(QStringLiteral("config 5번째 줄")))
        << outcome.skipped[0].toStdString();
    ASSERT_EQ(store->sites().size(), 1);
    const Site lenient = store->sites().first();
    EXPECT_EQ(lenient.name, QStringLiteral("lenient"));
    const SessionEnvironment sessions = oracleEnvironment().sessions;
    const EmbeddedTransportConfig config =
        SessionConnectionSettings::make(lenient, store->resolved(lenient), sessions);
    EXPECT_FALSE(config.refusal.has_value());
    EXPECT_EQ(config.host, oracle(QStringLiteral("lenient")).hostName);

    Site strict = serverSite(QStringLiteral("strict"));
    strict.importedFromSSHConfig = true;
    strict.sshConfigAlias = QStringLiteral("strict");
    const auto refused = SessionConnectionSettings::make(strict, ResolvedSettings{}, sessions);
    ASSERT_TRUE(refused.refusal.has_value());
    EXPECT_TRUE(refused.refusal->contains(QStringLiteral("config 5번째 줄")))
        << refused.refusal->toStdString();
}

// Names of a Host line that the client refuses to connect to ("hostname contains invalid
// characters": a comma inside a pattern, a leading "-", a character a shell gives a meaning to) once
// became sites. Now they are left out, each named with its reason; the line's other names come in.
TEST_F(ImportedSSHConfigOracle, NamesSSHWillNotConnectToAreNotMade)
{
    ASSERT_EQ(missingProgram({"ssh"}), "");
    write("config", "Host a,b plain -dash semi;colon \"two words\" pipe|d fine-1\n  User u\n");
    const QStringList refused{"a,b", "-dash", "semi;colon", "two words", "pipe|d"};
    for (const QString& name : QStringList{"plain", "fine-1"})
        EXPECT_EQ(oracle(name).user, QStringLiteral("u"));
    for (const QString& name : refused)
        EXPECT_TRUE(ssh({"-G", "--", name.toStdString()}).err.find("invalid characters") != std::string::npos)
            << name.toStdString();

    AppState state(store, oracleEnvironment());
    const ImportOutcome outcome = state.importSSHConfig();
    QStringList names;
    for (const Site& site : store->sites())
        names.append(site.name);
    EXPECT_EQ(names, (QStringList{"plain", "fine-1"}));
    ASSERT_EQ(outcome.skipped.size(), refused.size());
    for (qsizetype i = 0; i < refused.size(); ++i)
        EXPECT_TRUE(outcome.skipped[i].startsWith(refused[i] + QStringLiteral(": ssh가 받지 않는 문자")))
            << outcome.skipped[i].toStdString();
}

// CanonicalizeHostname once left out every name the client would look up ("이름을 DNS에서 찾아 바꾸는
// 설정이라…"), among them names with more dots than CanonicalizeMaxDots, which the client never looks
// up. Now every such site is made, and its connection looks the name up as the client does: each
// domain of CanonicalDomains in turn, a name with more dots than the limit left as it is, the name as
// written where no domain answers (or the connection refused, as the client refuses it, under
// CanonicalizeFallbackLocal no), an alias followed where CanonicalizePermittedCNAMEs lets it, and the
// file read again for the name found. Both ask the same hosts file.
TEST_F(ImportedSSHConfigOracle, CanonicalizedNamesAreLookedUpAtConnectionAsSSHLooksThemUp)
{
    ASSERT_EQ(missingProgram({"ssh"}), "");
    const struct {
        const char* name;
        QByteArray settings;
        bool found = true; // some name is found under a domain
    } cases[] = {
        {"the default limit of one dot", ""},
        {"no dot at all", "CanonicalizeMaxDots 0\n"},
        {"two dots", "CanonicalizeMaxDots 2\n"},
        {"no falling back", "CanonicalizeFallbackLocal no\n"},
        {"no falling back, two dots", "CanonicalizeMaxDots 2\nCanonicalizeFallbackLocal NO\n"},
        {"aliases followed", "CanonicalizePermittedCNAMEs *.corp.example:*.cdn.example\n"},
        {"aliases not permitted", "CanonicalizePermittedCNAMEs *.corp.example:*.lab.example\n"},
        {"always, through a hop too", "CanonicalizeHostname always\n"},
        {"no domain", "CanonicalDomains none\nCanonicalizeFallbackLocal no\n", false},
    };
    const QByteArray hosts = "Host web db nope a.b x.y a.b.c www web.corp.example. viahop\n  Port 2201\n"
                             "Host web.corp.example real.cdn.example\n  User second\n"
                             "Host *.lab.example\n  User lab\n"
                             "Host viahop\n  ProxyJump hop\n"
                             "Host hop\n  User hopper\n";
    const QStringList names{"web",
                            "db",
                            "nope",
                            "a.b",
                            "x.y",
                            "a.b.c",
                            "www",
                            "web.corp.example.",
                            "viahop",
                            "web.corp.example",
                            "real.cdn.example",
                            "hop"};
    // Each file in an account of its own, the client asked about all of them at once.
    struct Account {
        QString folder;
        std::optional<OpenSSHClient> ssh;
        std::map<QString, Reached> reached;
    };
    std::vector<Account> accounts(std::size(cases));
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        accounts[i].folder = homeDir() + QStringLiteral("/canonical%1").arg(i);
        accounts[i].ssh.emplace(makeAccount(accounts[i].folder, "passwd-canonical" + std::to_string(i)));
        writeIn(accounts[i].folder, QStringLiteral("config"),
                cases[i].settings + "CanonicalizeHostname yes\nCanonicalDomains corp.example lab.example\n" +
                    hosts);
    }
    {
        std::vector<std::jthread> asking;
        for (Account& account : accounts)
            asking.emplace_back([&account, &names] {
                account.ssh->askAll(names);
                for (const QString& name : names)
                    account.reached[name] = account.ssh->reach(name);
            });
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto& c = cases[i];
        const QString& folder = accounts[i].folder;
        SCOPED_TRACE(c.name);
        for (const Site& site : QList<Site>(store->sites()))
            store->removeSite(site.id);
        AppState state(store, oracleEnvironment(folder));
        const ImportOutcome outcome = state.importSSHConfig();
        EXPECT_EQ(outcome.refusal, QString());
        EXPECT_EQ(outcome.skipped, QStringList());
        EXPECT_EQ(outcome.added, names.size());
        int canonicalized = 0;
        for (const Site& site : store->sites()) {
            SCOPED_TRACE(site.name.toStdString());
            const EmbeddedTransportConfig connection = SessionConnectionSettings::make(
                site, store->resolved(site), oracleEnvironment(folder).sessions);
            const Reached& reached = accounts[i].reached[site.name];
            if (!reached.blocker.isEmpty()) {
                EXPECT_TRUE(connection.refusal.has_value()) << reached.blocker.toStdString();
                continue;
            }
            EXPECT_FALSE(connection.refusal.has_value())
                << connection.refusal.value_or(QString()).toStdString();
            const auto [target, hops] = routeOf(connection, folder);
            EXPECT_EQ(target, reached.target);
            EXPECT_EQ(hops, reached.hops);
            canonicalized += connection.host.endsWith(QLatin1String(".example")) && !site.name.contains(u'.');
        }
        EXPECT_EQ(canonicalized > 0, c.found) << "the hosts file answers";
    }
}

namespace {

// Every random draw is a statement of its own, so that each compiler writes the same files.
// Random configuration files written from every form a host name's connection depends on: Host and
// Match blocks (canonical, final, exec), Include, "=" and quotes, comments, tokens, "IdentityFile
// none", ProxyJump none (with and without a comment after it) before a ProxyCommand, jump chains and
// loops, CanonicalizeHostname, HostKeyAlias, the known_hosts files and StrictHostKeyChecking.
class ConfigGenerator {
public:
    explicit ConfigGenerator(unsigned seed) : m_random(seed) {}

    static constexpr int names = 7;

    QByteArray file(bool included)
    {
        QByteArray out;
        const int blocks = pick(3, included ? 4 : 9);
        if (!included && chance(30))
            out += options(pick(1, 2));
        for (int b = 0; b < blocks; ++b) {
            out += header();
            out += options(pick(1, 4));
            if (!included && chance(12))
                out += "  Include conf.d/*.conf\n";
        }
        if (!included && chance(25))
            out += "Include conf.d/*.conf\n";
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <std::size_t N> const char* oneOf(const char* const (&choices)[N])
    {
        return choices[std::size_t(pick(0, int(N) - 1))];
    }
    QByteArray name() { return "s" + QByteArray::number(pick(0, names - 1)); }

    QByteArray header()
    {
        switch (pick(0, 9)) {
        case 0:
            return "Host *\n";
        case 1:
            return "Host s* !" + name() + "\n";
        case 2:
            return QByteArray("Match host ") + oneOf({"real-*", "*.ex", "s?", "canon-*"}) + "\n";
        case 3:
            return QByteArray("Match ") +
                   oneOf({"canonical", "final", "!final", "all", "originalhost s1,s2", "canonical host *.ex",
                          "user ops", "!canonical"}) +
                   "\n";
        case 4: {
            const QByteArray host = name();
            return "Match originalhost " + host + " exec " + oneOf({"\"exit 0\"", "false"}) + "\n";
        }
        default: {
            const QByteArray first = name();
            const QByteArray second = chance(30) ? " " + name() : QByteArray();
            return "Host " + first + second + "\n";
        }
        }
    }

    QByteArray option()
    {
        const QByteArray n = name();
        switch (pick(0, 21)) {
        case 0: {
            const QByteArray stem = oneOf({"%h.ex", "real-%h", "canon-", "10.0.0.7", "S3", "%h"});
            return "HostName " + stem + (chance(50) ? n : QByteArray());
        }
        case 1:
            return QByteArray("User ") + oneOf({"ops", "root2", "\"deploy\"", "admin"});
        case 2:
            return QByteArray("Port") +
                   oneOf({" 2222", " +22", "=2004", " 022", " \" 2201\"", " ssh", " 22"});
        case 3:
        case 4:
            return QByteArray("IdentityFile ") +
                   oneOf({"~/.ssh/k_%h", "%d/.ssh/k_%r_%p", "none", "NONE", "~/.ssh/%C", "~/.ssh/k_%k",
                          "~/.ssh/k_%n", "~/.ssh/k_%j", "\"~/.ssh/with space\"", "~/.ssh/id_ed25519"});
        case 5: {
            const QByteArray user = oneOf({"", "ops@"});
            return "ProxyJump " + user + n + oneOf({"", ":2200", ",s6"});
        }
        case 6:
            return QByteArray("ProxyJump ") + oneOf({"none", "none # pass it by", "s1,s2", "ops@s4:2201"});
        case 7:
            return QByteArray("ProxyCommand ") + oneOf({"nc %h %p", "none", "ssh -W %h:%p s5"});
        case 8:
            return QByteArray("CanonicalizeHostname ") + oneOf({"yes", "always", "no"});
        case 9:
            return QByteArray("HostKeyAlias ") + oneOf({"alias-one", "Alias2"});
        case 10:
        case 11:
            return QByteArray("UserKnownHostsFile ") + oneOf({"~/.ssh/kh_work", "~/.ssh/kh_%h ~/.ssh/kh_two",
                                                              "%d/.ssh/kh_%k", "none", "~/.ssh/kh_%n_%p"});
        case 12:
            return QByteArray("GlobalKnownHostsFile ") + oneOf({"~/.ssh/global_kh", "/etc/ssh/other_kh"});
        case 13:
        case 14:
            return QByteArray("StrictHostKeyChecking ") +
                   oneOf({"yes", "no", "ask", "accept-new", "off", "Yes"});
        case 16:
            return QByteArray("CanonicalDomains ") + oneOf({"ex", "corp.ex ex", "none", "Corp.Ex."});
        case 17:
            return QByteArray("CanonicalizeMaxDots ") + oneOf({"0", "1", "2"});
        case 18:
            return QByteArray("CanonicalizeFallbackLocal ") + oneOf({"no", "yes"});
        case 19:
            return QByteArray("CanonicalizePermittedCNAMEs ") +
                   oneOf({"*.ex:*.corp.ex", "*:*", "none", "s*:gw.ex,*.corp.ex"});
        case 20:
            // Bytes of another encoding in a value no host uses, and in values a host does use.
            return QByteArray(oneOf({"SendEnv LC_\xe9", "SetEnv GREETING=caf\xe9", "SendEnv LC_\xe9",
                                     "HostName caf\xe9-%h", "User op\xe9", "IdentityFile ~/.ssh/cl\xe9"}));
        default:
            return QByteArray(oneOf({"# a comment", "# caf\xe9 au lait"}));
        }
    }

    QByteArray options(int count)
    {
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            const QByteArray line = option();
            out += "  " + line + (chance(10) ? oneOf({" # trailing words", " # \xe9t\xe9"}) : "") + "\n";
        }
        return out;
    }

    std::mt19937 m_random;
};

} // namespace

// Random files, each site set beside `ssh -G` and `ssh -v` on the same files: a site is made only where
// the client reaches it without running a command, and then with exactly the client's host, port, user,
// key files, jump hops (each resolved by its own name) and host-key rule; every other name is named
// with its reason.
TEST_F(ImportedSSHConfigOracle, RandomFilesConnectAsSSHDoesOrSayWhyNot)
{
    ASSERT_EQ(missingProgram({"ssh"}), "");
    // Each file in an account of its own, so that the client can be asked about many at once.
    struct Case {
        unsigned seed = 0;
        QString account;
        QByteArray config;
        QByteArray included;
        std::optional<OpenSSHClient> client;
        bool refusedWhole = false;
        std::map<QString, Reached> reached; // by the names the files hold
    };
    constexpr unsigned files = 200;
    std::vector<Case> cases(files);
    for (unsigned i = 0; i < files; ++i) {
        Case& c = cases[i];
        c.seed = i + 1;
        ConfigGenerator generator(c.seed);
        c.config = generator.file(false);
        c.included = generator.file(true);
        c.account = homeDir() + QStringLiteral("/seed%1").arg(c.seed);
        c.client.emplace(makeAccount(c.account, "passwd" + std::to_string(c.seed)));
        writeIn(c.account, QStringLiteral("config"), c.config);
        writeIn(c.account, QStringLiteral("conf.d/inc.conf"), c.included);
    }
    const auto started = std::chrono::steady_clock::now();
    // The client is asked by a bounded pool of threads, one file at a time each.
    {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i = next++; i < cases.size(); i = next++) {
                Case& c = cases[i];
                QStringList names{QStringLiteral("s0")};
                for (int n = 0; n < ConfigGenerator::names; ++n) {
                    const QString name = QStringLiteral("s%1").arg(n);
                    if (n > 0 && (c.config.contains(name.toLatin1()) || c.included.contains(name.toLatin1())))
                        names.append(name);
                }
                c.client->askAll(names);
                c.refusedWhole = c.client->refusesWhole();
                if (c.refusedWhole)
                    continue;
                for (const QString& name : names)
                    if (c.config.contains(name.toLatin1()) || c.included.contains(name.toLatin1()))
                        c.reached[name] = c.client->reach(name);
            }
        };
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(work);
    }
    const double askedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    int sitesMade = 0;
    int sitesRefused = 0;
    int refusedAtConnection = 0;
    int differing = 0;
    int filesRefused = 0;
    std::map<QString, int> refusedFor; // the reasons, by their kind
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const auto shown = [&] {
            return c.config.toStdString() + "--- included\n" + c.included.toStdString();
        };
        for (const Site& site : QList<Site>(store->sites()))
            store->removeSite(site.id);
        AppState state(store, oracleEnvironment(c.account));
        const ImportOutcome outcome = state.importSSHConfig();
        if (c.refusedWhole) {
            // The client refuses the whole file: so does the import.
            ++filesRefused;
            EXPECT_NE(outcome.refusal, QString()) << shown();
            EXPECT_EQ(outcome.added, 0);
            continue;
        }
        ASSERT_EQ(outcome.refusal, QString()) << shown();
        const SessionEnvironment sessions = oracleEnvironment(c.account).sessions;
        for (const auto& entry : c.reached) {
            const QString& name = entry.first;
            const auto& reached = entry.second;
            SCOPED_TRACE(name.toStdString());
            const auto made = std::find_if(store->sites().cbegin(), store->sites().cend(),
                                           [&](const Site& s) { return s.name == name; });
            const bool isMade = made != store->sites().cend();
            const QStringList reasons = outcome.skipped.filter(
                QRegularExpression(QStringLiteral("^%1: ").arg(QRegularExpression::escape(name))));
            if (!isMade) {
                // Not a name of the file (a pattern only), or refused with its reason.
                if (reasons.isEmpty())
                    continue;
                ++sitesRefused;
                QString kind = QStringLiteral("other");
                for (const char* word :
                     {"ProxyCommand", "Match exec", "점프 호스트", "DNS", "UTF-8", "풀 수 없다"})
                    if (reasons.first().contains(QString::fromUtf8(word))) {
                        kind = QString::fromUtf8(word);
                        break;
                    }
                ++refusedFor[kind];
                // A value of bytes that are no UTF-8 the client would use is refused, naming its line.
                const bool agreed = !reached.blocker.isEmpty() || reached.ranCommand ||
                                    (kind == u"UTF-8" && reached.undecodable);
                differing += agreed ? 0 : 1;
                EXPECT_TRUE(agreed) << "refused what ssh reaches: " << reasons.join('|').toStdString() << "\n"
                                    << shown();
                continue;
            }
            ++sitesMade;
            EXPECT_TRUE(reasons.isEmpty());
            const EmbeddedTransportConfig connection =
                SessionConnectionSettings::make(*made, store->resolved(*made), sessions);
            if (!reached.blocker.isEmpty()) {
                // The client stops where only a connection's look-up tells (a canonical name not
                // found): the connection stops there too, with its reason.
                ++refusedAtConnection;
                differing += connection.refusal ? 0 : 1;
                EXPECT_TRUE(connection.refusal.has_value()) << reached.blocker.toStdString() << "\n"
                                                            << shown();
                continue;
            }
            const auto [target, hops] = routeOf(connection, c.account);
            const bool same = !connection.refusal && target == reached.target && hops == reached.hops;
            differing += same ? 0 : 1;
            EXPECT_FALSE(connection.refusal.has_value())
                << connection.refusal.value_or(QString()).toStdString();
            EXPECT_EQ(target, reached.target) << shown();
            EXPECT_EQ(hops, reached.hops) << shown();
        }
    }
    EXPECT_EQ(differing, 0);
    // The files reach every branch: many sites made, many refused.
    EXPECT_GT(sitesMade, 250);
    EXPECT_GT(sitesRefused, 250);
    for (const char* kind : {"ProxyCommand", "Match exec", "점프 호스트", "풀 수 없다"})
        EXPECT_GT(refusedFor[QString::fromUtf8(kind)], 20) << kind;
    EXPECT_GT(refusedFor[QStringLiteral("UTF-8")], 5);
    // No name is left out for a look-up: the connection makes it, as the client does.
    EXPECT_EQ(refusedFor[QStringLiteral("DNS")], 0);
    EXPECT_GT(refusedAtConnection, 5);
    std::cout << files << " files (" << filesRefused << " refused whole), sites made " << sitesMade
              << ", refused " << sitesRefused << ", refused at connection " << refusedAtConnection
              << ", differing " << differing << "; client asked in " << askedSeconds << " s\n";
    for (const auto& [kind, count] : refusedFor)
        std::cout << "  refused: " << kind.toStdString() << " " << count << "\n";
}
