/*
 * Reads an OpenSSH client configuration file and works out what the ssh client would connect with
 * for a given name: address, port, user, key files, host-key rules and jump hosts. Loading runs a
 * Reader over the file and its includes, which flattens them into a list of segments in reading
 * order; a segment's owner is the one whose Include brought it in. Resolving walks the segments
 * that may apply, in that order, and gathers values where the first one obtained wins, then
 * settles the host name, perhaps walks again for it, and expands paths. Jump hosts are resolved by
 * the same code, so resolve and hopsOf call each other with a depth that bounds the recursion. A
 * failure is carried as a sentence in a refusal field, and a resolution that has one holds no
 * host.
 */
#include "Tavik/Features/Sites/SSHClientConfig.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

namespace {

using Segment = SSHClientConfig::Segment;
using Option = SSHClientConfig::Option;
using Criterion = SSHClientConfig::Criterion;

QString tr(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// The client reads the file as bytes: a byte that is no part of UTF-8 text is kept as an escape, so
// that a value keeps its bytes and only a value that holds one is refused where it is used.
QString decodeBytes(QByteArrayView bytes)
{
    return RemoteTextCodec().decode(bytes);
}

QByteArray encodeBytes(const QString& text)
{
    return RemoteTextCodec().encode(text).value_or(QByteArray());
}

bool hasByteMarks(const QString& text)
{
    return RemoteTextCodec::holdsEscapes(text);
}

// Wider than isBlank: it also takes Unicode space separators such as the no-break space. It serves
// only to trim the ends of a line; the splitting inside the line goes by isBlank.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontal(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isHorizontalSpace(s[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin).toString();
}

// Space and tab only, so a no-break space inside a line stays part of its argument.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// One line as the SSH client splits it: the keyword ends at a blank, an "=" or a quote, and one "="
// with blanks around it may stand between the keyword and its arguments; a quote in the keyword joins
// what follows it up to the next quote (both removed), and without a next quote the client passes
// the whole line over. Arguments are separated by blanks; quotes (double or single) keep blanks
// inside one argument and are removed; a backslash keeps a quote, a backslash or (outside quotes) a
// blank as it is; an argument that begins with "#" ends the line.
struct ConfigLine {
    QString keyword; // lower-cased as the client lower-cases it (ASCII letters only)
    // Without their quotes and escapes. An argument written as "" is kept as an empty string,
    // which lets the Reader refuse it.
    QStringList arguments;
    QString rest; // the text after the keyword, as the few keywords that take a whole line read it
    // When false, the arguments stop before the one left open, so they must not be used; the
    // Reader refuses the file on it.
    bool quotesClosed = true;
    bool passedOver = false; // the client reads nothing of the line
};

// QString::toLower would also fold letters outside ASCII, such as the Kelvin sign to "k", and make
// a keyword match that the client does not know.
QString asciiLower(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return text;
}

ConfigLine splitLine(QStringView line)
{
    ConfigLine out;
    qsizetype at = 0;
    // A line that begins with "=" has the word after it as its keyword.
    for (int token = 0; token < 2 && out.keyword.isEmpty() && at < line.size(); ++token) {
        const qsizetype start = at;
        while (at < line.size() && !isBlank(line[at]) && line[at] != u'=' && line[at] != u'"')
            ++at;
        QString keyword = line.sliced(start, at - start).toString();
        if (at < line.size() && line[at] == u'"') {
            // The quoted part is joined to what stood before it: Host"Name" web has the keyword
            // "hostname" and the argument "web".
            const qsizetype close = line.indexOf(u'"', at + 1);
            if (close < 0) {
                out.passedOver = true;
                return out;
            }
            keyword += line.sliced(at + 1, close - at - 1);
            at = close + 1;
            // After a quoted keyword only blanks are skipped. An "=" that follows stays in the
            // rest of the line and begins the first argument.
            while (at < line.size() && isBlank(line[at]))
                ++at;
        } else {
            // Remembers that the separator just stepped over was itself the "=", so that a second
            // one is left to the value: Port==22 has the argument "=22", while Port = 22 has "22".
            const bool equalsTaken = at < line.size() && line[at] == u'=';
            if (at < line.size())
                ++at;
            while (at < line.size() && isBlank(line[at]))
                ++at;
            if (!equalsTaken && at < line.size() && line[at] == u'=') {
                ++at;
                while (at < line.size() && isBlank(line[at]))
                    ++at;
            }
        }
        out.keyword = asciiLower(keyword);
    }
    // A "#" can still lead here although the Reader skips comment lines: the line =#x gets the
    // keyword "#x" from the second round of the loop.
    if (out.keyword.isEmpty() || out.keyword.startsWith(u'#')) {
        out.passedOver = true;
        return out;
    }
    // Taken before quotes, backslashes and "#" are interpreted, because wholeLine has its own
    // rules for them. It is empty when nothing follows the keyword, which the Reader treats as a
    // missing value.
    out.rest = line.sliced(at).toString();

    while (at < line.size()) {
        if (isBlank(line[at])) {
            ++at;
            continue;
        }
        // Reached only between arguments, so a#b is one argument and a #b is the argument "a"
        // followed by a comment.
        if (line[at] == u'#')
            break;
        QString argument;
        QChar quote;
        for (; at < line.size(); ++at) {
            const QChar c = line[at];
            // Only a backslash before a quote, another backslash or an unquoted space is dropped.
            // Before other characters, and at the end of the line, it stays in the argument.
            if (c == u'\\' && at + 1 < line.size()) {
                const QChar next = line[at + 1];
                if (next == u'\'' || next == u'"' || next == u'\\' || (quote.isNull() && next == u' ')) {
                    argument.append(next);
                    ++at;
                } else {
                    argument.append(c);
                }
            } else if (quote.isNull() && isBlank(c)) {
                break;
            } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
                // A quote may open in the middle of an argument without ending it: a"b c"d becomes
                // "ab cd". The other kind of quote is an ordinary character until this one closes.
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                argument.append(c);
            }
        }
        if (!quote.isNull()) {
            out.quotesClosed = false;
            return out;
        }
        // Appended even when empty, since a pair of quotes with nothing inside still counts as an
        // argument.
        out.arguments.append(argument);
    }
    return out;
}

// The SSH client's port: a decimal number from 1 to 65535 (blanks before it and a sign allowed, as
// the C library reads a number), or a service name of the system.
std::optional<int> portOf(const QString& text)
{
    qsizetype at = 0;
    // The range from tab to carriage return, with the space, is what isspace accepts in the C
    // locale.
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    const qsizetype digits = at;
    qint64 value = 0;
    // Stops once the value passes 65535, so it cannot overflow however long the text is. "99999"
    // is read whole and refused below as out of range; "1000000" stops after six digits and goes
    // on to the service-name look-up.
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && value <= 65535)
        value = value * 10 + (text[at++].unicode() - u'0');
    // Requires at least one digit and nothing after the digits. "+22" gives 22, "-22" gives none,
    // and "22a" is tried as a service name.
    if (at > digits && at == text.size()) {
        if (negative)
            value = -value;
        return value >= 1 && value <= 65535 ? std::optional<int>(int(value)) : std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    // Looked up as the client looks it up: "ssh" is 22.
    if (const servent* service = ::getservbyname(text.toLocal8Bit().constData(), "tcp"))
        return int(ntohs(static_cast<uint16_t>(service->s_port)));
    return std::nullopt;
}

// "[user@]host[:port]" (also "[address]:port" and "host/port") or "ssh://[user@]host[:port]", as the
// SSH client reads one hop of a ProxyJump.
struct HopText {
    // None when the hop names no user, which leaves the choice to the configuration of that host.
    std::optional<QString> user;
    QString host;
    // None when no port is written, and also for a bare closing colon as in "host:".
    std::optional<int> port;
};

// Takes the text apart from the left: scheme, user, then host and port. None means the text is no
// valid hop; an absent user or port is not an error.
std::optional<HopText> parseHop(QString text)
{
    HopText hop;
    if (text.startsWith(QLatin1String("ssh://"))) {
        // Behind the scheme one closing slash is allowed and another slash refuses the text, so
        // the "host/port" form works only without the scheme.
        text = text.mid(6);
        if (text.endsWith(u'/'))
            text.chop(1);
        if (text.contains(u'/'))
            return std::nullopt;
    }
    if (text.isEmpty() || text.contains(u' ') || text.contains(u'\t'))
        return std::nullopt;
    // The last "@" separates the user, so a user name may contain one: "a@b@web" is user "a@b" on
    // host "web". An empty user, as in "@web", is refused.
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        if (at == 0)
            return std::nullopt;
        hop.user = text.left(at);
        text = text.mid(at + 1);
    }
    QString portText;
    bool hasPort = false;
    // Brackets let an IPv6 address keep its colons: "[::1]:2222" gives the host "::1" and port
    // 2222. After the closing bracket only nothing, ":" or "/" may follow.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        hop.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (after[0] != u':' && after[0] != u'/')
                return std::nullopt;
            portText = after.mid(1);
            hasPort = true;
        }
    } else {
        // Cuts at the first ":" or "/", whichever comes earlier. An unbracketed "::1" therefore
        // has an empty host and is refused below.
        qsizetype cut = -1;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == u':' || text[i] == u'/') {
                cut = i;
                break;
            }
        hop.host = cut < 0 ? text : text.left(cut);
        if (cut >= 0) {
            portText = text.mid(cut + 1);
            hasPort = true;
        }
    }
    if (hop.host.isEmpty())
        return std::nullopt;
    // A port that is written but cannot be read refuses the whole hop rather than falling back to
    // the default.
    if (hasPort && !portText.isEmpty()) {
        hop.port = portOf(portText);
        if (!hop.port)
            return std::nullopt;
    }
    return hop;
}

// The text of a whole-line keyword (ProxyJump, ProxyCommand) as the SSH client takes it.
QString wholeLine(const QString& rest, bool cutAtComment)
{
    qsizetype begin = 0;
    // An "=" can still stand here, as splitLine leaves one behind after a quoted keyword or a
    // doubled "=".
    while (begin < rest.size() && (isBlank(rest[begin]) || rest[begin] == u'='))
        ++begin;
    QString text = rest.mid(begin);
    // Cuts at the first "#" wherever it stands, even inside a word, unlike splitLine. The trimming
    // comes after it, so "a # note" ends as "a".
    if (cutAtComment)
        if (const qsizetype hash = text.indexOf(u'#'); hash >= 0)
            text.truncate(hash);
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == u'\r'))
        text.chop(1);
    return text;
}

// "*" and "?" as the SSH client matches a host pattern.
bool wildcardMatch(QStringView text, QStringView pattern)
{
    // Greedy matching that remembers only the last "*" and goes back to it on a mismatch, so there
    // is no recursion. For "web10" against "w*0", the star first takes nothing, then one character
    // more at each mismatch, until "0" meets the last character.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Lets the remembered star take one more character and retries the pattern just behind
            // it.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest of the text.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// A comma-separated list with "!" negations: -1 when a negation matches, 1 when a pattern does.
int matchList(const QString& text, const QString& list, bool lowerCase)
{
    // Returns 0 when nothing matches. The callers test for 1, so a negation and no match have the
    // same effect there. With lowerCase, text and patterns are both folded; without it, case
    // counts.
    const QString subject = lowerCase ? text.toLower() : text;
    int found = 0;
    for (QString pattern : list.split(u',')) {
        const bool negated = pattern.startsWith(u'!');
        if (negated)
            pattern.remove(0, 1);
        if (lowerCase)
            pattern = pattern.toLower();
        if (wildcardMatch(subject, pattern)) {
            // A negation decides at once, even after an earlier match: "web2" against "web*,!web2"
            // gives -1.
            if (negated)
                return -1;
            found = 1;
        }
    }
    return found;
}

// A host name as the client takes one to connect to: no leading "-", no blank or control character,
// and none of the characters a shell gives a meaning to, nor ",".
bool isClientHostName(const QString& name)
{
    if (name.startsWith(u'-'))
        return false;
    static const QString refused = QStringLiteral("'`\"$\\;&<>|(){},");
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return refused.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F || c == u' ';
    });
}

// Accepts only the strict forms of inet_pton, so "10.1" is not an address here although
// numericAddress reads it. Characters outside Latin-1 turn into "?" in the conversion and cannot
// make an address.
bool isAddress(const QString& host)
{
    unsigned char buffer[16];
    const QByteArray bytes = host.toLatin1();
    return ::inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           ::inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

// The slash in the comparison keeps a sibling folder out: with the home "/home/a", "/home/a/x"
// shows as "~/x" while "/home/ab/x" stays whole.
QString shownPath(const QString& path, const QString& home)
{
    if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + DisplayName::of(path.mid(home.size()));
    return DisplayName::of(path);
}

QString lineAt(const QString& shown, int number)
{
    return tr("%1 %2번째 줄").arg(shown).arg(number);
}

// A domain of CanonicalDomains as the client takes it: a letter or digit first, then letters, digits,
// "-", "_" and single dots.
bool isDomain(const QString& domain)
{
    // The digit test takes digits of other scripts too, but the loop below starts at the first
    // character and refuses those outside ASCII.
    if (domain.isEmpty() || !(domain[0].isDigit() || (domain[0].unicode() < 0x80 && domain[0].isLetter())))
        return false;
    for (qsizetype i = 0; i < domain.size(); ++i) {
        const char16_t c = domain[i].unicode();
        const bool alphanumeric =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric && c != u'.' && c != u'-' && c != u'_')
            return false;
        // Refuses "a..b". A single closing dot passes and is removed by the callers that store the
        // name.
        if (c == u'.' && i > 0 && domain[i - 1] == u'.')
            return false;
    }
    return true;
}

// Gives the form the look-ups build on: "Lan." becomes "lan". The closing dot has to go because
// canonicalize adds its own.
QString domainOf(const QString& domain)
{
    QString lower = domain.toLower();
    if (lower.endsWith(u'.'))
        lower.chop(1);
    return lower;
}

// Anything else counts as no. The Reader has already refused values outside its list, so a
// misspelt word does not end up here as a no.
bool isYes(const QString& value)
{
    return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Every keyword the SSH client knows (deprecated and unsupported ones included, which it passes over):
// any other makes it refuse the file.
bool isKnownKeyword(const QString& keyword)
{
    // Built once, on the first call. The words are lower-case, so the keyword must have been
    // through asciiLower, as splitLine does.
    static const QSet<QString> known = [] {
        // clang-format off
        const char* const words[] = {
            "addkeystoagent", "addressfamily", "afstokenpassing", "batchmode", "bindaddress",
            "bindinterface", "canonicaldomains", "canonicalizefallbacklocal", "canonicalizehostname",
            "canonicalizemaxdots", "canonicalizepermittedcnames", "casignaturealgorithms",
            "certificatefile", "challengeresponseauthentication", "checkhostip", "cipher", "ciphers",
            "clearallforwardings", "compression", "compressionlevel", "connectionattempts",
            "connecttimeout", "controlmaster", "controlpath", "controlpersist", "dsaauthentication",
            "dynamicforward", "enableescapecommandline", "enablesshkeysign", "escapechar",
            "exitonforwardfailure", "fallbacktorsh", "fingerprinthash", "forkafterauthentication",
            "forwardagent", "forwardx11", "forwardx11timeout", "forwardx11trusted", "gatewayports",
            "globalknownhostsfile", "globalknownhostsfile2", "gssapiauthentication", "gssapiclientidentity",
            "gssapidelegatecredentials", "gssapikexalgorithms", "gssapikeyexchange",
            "gssapirenewalforcesrekey", "gssapiserveridentity", "gssapitrustdns", "hashknownhosts", "host",
            "hostbasedacceptedalgorithms", "hostbasedauthentication", "hostbasedkeytypes",
            "hostkeyalgorithms", "hostkeyalias", "hostname", "identitiesonly", "identityagent",
            "identityfile", "identityfile2", "ignoreunknown", "include", "ipqos",
            "kbdinteractiveauthentication", "kbdinteractivedevices", "keepalive", "kerberosauthentication",
            "kerberostgtpassing", "kexalgorithms", "knownhostscommand", "localcommand", "localforward",
            "loglevel", "logverbose", "macs", "match", "nohostauthenticationforlocalhost",
            "numberofpasswordprompts", "passwordauthentication", "permitlocalcommand", "permitremoteopen",
            "pkcs11provider", "port", "preferredauthentications", "protocol", "protocolkeepalives",
            "proxycommand", "proxyjump", "proxyusefdpass", "pubkeyacceptedalgorithms",
            "pubkeyacceptedkeytypes", "pubkeyauthentication", "rekeylimit", "remotecommand",
            "remoteforward", "requesttty", "requiredrsasize", "revokedhostkeys", "rhostsauthentication",
            "rhostsrsaauthentication", "rsaauthentication", "securitykeyprovider", "sendenv",
            "serveralivecountmax", "serveraliveinterval", "sessiontype", "setenv", "setuptimeout",
            "skeyauthentication", "smartcarddevice", "stdinnull", "streamlocalbindmask",
            "streamlocalbindunlink", "stricthostkeychecking", "syslogfacility", "tcpkeepalive",
            "tisauthentication", "tunnel", "tunneldevice", "updatehostkeys", "useblacklistedkeys",
            "useprivilegedport", "user", "userknownhostsfile", "userknownhostsfile2", "useroaming",
            "usersh", "verifyhostkeydns", "visualhostkey", "xauthlocation",
        };
        // clang-format on
        QSet<QString> set;
        for (const char* word : words)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return known.contains(keyword);
}

// Shared by load, which refuses the whole file with it, and resolve, which puts the asked name
// before it.
QString unknownKeyword(const Option& option)
{
    return tr("%1: 알 수 없는 설정이다: %2").arg(option.where, DisplayName::of(option.keyword));
}

// Reads a file and what it includes into segments.
class Reader {
public:
    // Keeps references to both arguments, so they must outlive the Reader. New segments are
    // appended; those already in the vector stay.
    Reader(const SSHClientConfig::Context& context, std::vector<Segment>& segments)
        : m_context(context), m_segments(segments)
    {}

    // Holds the sentence once read has returned false; empty until then.
    QString refusal;
    // Counts over the whole tree of includes, not per level, and a file included twice counts
    // twice.
    int filesRead = 0;

    // `owner`: the segment holding the Include line (-1 for the top file). False once refused.
    bool read(const QString& path, int depth, int owner, bool topFile, bool* exists = nullptr)
    {
        // Appends the file's segments in reading order and calls itself for an Include. True means
        // reading may go on, which covers a missing file and a directory as well; after false the
        // segments are incomplete and must be dropped.
        const QString shown = shownPath(path, m_context.home);
        const QByteArray native = encodeBytes(path);
        struct stat info {};
        if (::stat(native.constData(), &info) != 0)
            return true; // missing: nothing to read
        // Set as soon as something stands at the path, before the checks that may refuse it. Only
        // the call for the top file passes a pointer.
        if (exists)
            *exists = true;
        if (S_ISDIR(info.st_mode))
            return true;
        // Counted after the missing files and directories have been passed over, so exactly
        // maxFiles regular reads are allowed. With the depth limit, it keeps files that include
        // one another from multiplying without end.
        if (++filesRead > SSHClientConfig::maxFiles)
            return refuse(
                tr("%1: 포함된 설정 파일이 %2개를 넘는다").arg(shown).arg(SSHClientConfig::maxFiles));
        // What another user could write is not followed, as the SSH client refuses it.
        if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & 022) != 0)
            return refuse(tr("%1: 다른 사용자가 바꿀 수 있는 파일이라 읽지 않는다").arg(shown));
        QByteArray bytes;
        if (const auto failure = readWhole(native, bytes))
            return refuse(tr("%1: 읽을 수 없다 — %2").arg(shown, *failure));
        // A comment is a comment whatever its bytes; a value that is no UTF-8 is refused only where
        // a host uses it.
        const QString text = decodeBytes(bytes);

        // The lines before the first Host or Match need a segment of their own. In the top file
        // they apply to every host; in an included file they apply only where the block with the
        // Include line does.
        Segment head;
        head.kind = topFile ? Segment::Kind::always : Segment::Kind::inherits;
        head.owner = owner;
        head.where = shown;
        m_segments.push_back(std::move(head));
        // An index rather than a pointer or reference, because the vector grows, also in nested
        // calls, and may move its elements.
        int current = int(m_segments.size()) - 1;

        int number = 0;
        for (QStringView raw : QStringView(text).split(u'\n')) {
            ++number;
            // Lets a file with CRLF line ends read the same as one with LF alone.
            if (raw.endsWith(u'\r'))
                raw.chop(1);
            const QString trimmed = trimHorizontal(raw);
            if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
                continue;
            const QString where = lineAt(shown, number);
            const ConfigLine line = splitLine(trimmed);
            if (line.passedOver)
                continue;
            const QString& keyword = line.keyword;
            // Every keyword, known or not, takes a value.
            if (line.rest.isEmpty())
                return refuse(tr("%1: %2에 값이 없다").arg(where, keyword));
            if (!line.quotesClosed)
                return refuse(tr("%1: 따옴표가 닫히지 않았다").arg(where));
            // Requires at least one argument and no empty one; `most` is the upper limit, and 0
            // means no limit. When it returns false the refusal is already set, so the caller only
            // has to return.
            const auto needArguments = [&](int most) {
                if (line.arguments.isEmpty())
                    return refuse(tr("%1: %2에 값이 없다").arg(where, keyword));
                if (most > 0 && line.arguments.size() > most)
                    return refuse(tr("%1: %2에 값이 너무 많다").arg(where, keyword));
                for (const QString& argument : line.arguments)
                    if (argument.isEmpty())
                        return refuse(tr("%1: %2에 빈 값이 있다").arg(where, keyword));
                return true;
            };

            if (keyword == u"host") {
                if (!needArguments(0))
                    return false;
                Segment block;
                block.kind = Segment::Kind::host;
                // The owner is that of the file, not the current block: a Host line ends the block
                // before it and is not nested in it. In an included file it still depends on the
                // block that holds the Include.
                block.owner = owner;
                block.patterns = line.arguments;
                block.where = where;
                // Marks a block that can match only the exact names it lists, which lets load
                // index it by name. One wildcard or negation among the patterns rules that out.
                block.literalOnly =
                    std::none_of(block.patterns.cbegin(), block.patterns.cend(), [](const QString& p) {
                        return p.startsWith(u'!') || p.contains(u'*') || p.contains(u'?');
                    });
                m_segments.push_back(std::move(block));
                current = int(m_segments.size()) - 1;
            } else if (keyword == u"match") {
                Segment block;
                block.kind = Segment::Kind::match;
                block.owner = owner;
                block.where = where;
                // The block is added only after its criteria were read, so a refused Match leaves
                // no half-filled segment.
                if (!readCriteria(line.arguments, where, block.criteria))
                    return false;
                m_segments.push_back(std::move(block));
                current = int(m_segments.size()) - 1;
            } else if (keyword == u"include") {
                if (!needArguments(0))
                    return false;
                for (const QString& argument : line.arguments) {
                    for (const QString& included : expandInclude(argument)) {
                        // Checked before the file is opened, which is what ends a file that
                        // includes itself. The top file has depth 0, so files down to depth
                        // maxIncludeDepth are read.
                        if (depth + 1 > SSHClientConfig::maxIncludeDepth)
                            return refuse(tr("%1: Include가 %2단계를 넘는다 — 파일이 자기 자신을 포함하는지 "
                                             "보십시오")
                                              .arg(where)
                                              .arg(SSHClientConfig::maxIncludeDepth));
                        // The current block becomes the owner of the included segments, so a Host
                        // block in the included file applies only if the including block does too.
                        if (!read(included, depth + 1, current, false))
                            return false;
                    }
                    // The lines after the Include go on in the block that holds it.
                    Segment after;
                    // A new segment is needed because the first value wins: options added to the
                    // block before the Include would be seen ahead of those in the included file.
                    // For "Host web", "Include a", "User x", the order is the web block, the
                    // segments of a, then this one with User x.
                    after.kind = Segment::Kind::inherits;
                    after.owner = current;
                    after.where = where;
                    m_segments.push_back(std::move(after));
                    current = int(m_segments.size()) - 1;
                }
            } else if (keyword == u"hostname" || keyword == u"user" || keyword == u"identityfile") {
                if (!needArguments(1))
                    return false;
                add(current, line, where);
            } else if (keyword == u"port") {
                if (!needArguments(1))
                    return false;
                // Checked while reading, so a bad port refuses the file for all hosts, not only
                // for those its block matches. It also means that resolve finds a port it can
                // parse again.
                if (!portOf(line.arguments.first()))
                    return refuse(tr("%1: 포트가 잘못되었다: %2").arg(where, line.arguments.first()));
                add(current, line, where);
            } else if (keyword == u"stricthostkeychecking") {
                if (!needArguments(1))
                    return false;
                static const QStringList known{QStringLiteral("yes"),       QStringLiteral("no"),
                                               QStringLiteral("true"),      QStringLiteral("false"),
                                               QStringLiteral("ask"),       QStringLiteral("off"),
                                               QStringLiteral("accept-new")};
                if (!known.contains(line.arguments.first().toLower()))
                    return refuse(tr("%1: 알 수 없는 값이다: %2").arg(where, line.arguments.first()));
                add(current, line, where);
            } else if (keyword == u"proxyjump") {
                if (!needArguments(0))
                    return false;
                // Only the whole rest of the line reads as "none": after a comment is cut off,
                // "none" is a host of that name, as the client takes it.
                const QString text = wholeLine(line.rest, true);
                // "ProxyJump none" sets the flag; "ProxyJump none # home" does not, because its
                // uncut text is longer, and "none" is then kept as the name of a hop.
                const bool none =
                    wholeLine(line.rest, false).compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
                // The hops are parsed here only to check them, and the text is what is stored. An
                // empty hop, as in "a,,b", fails too.
                if (!none)
                    for (const QString& hop : text.split(u','))
                        if (!parseHop(hop))
                            return refuse(tr("%1: 점프 호스트를 읽을 수 없다: %2").arg(where, text));
                add(current, line, where, text);
                // The option just added is the last one of the current segment, which is where add
                // put it.
                m_segments[std::size_t(current)].options.back().none = none;
            } else if (keyword == u"proxycommand") {
                if (!needArguments(0))
                    return false;
                // Kept with its quotes, and not cut at "#", since that character may belong to the
                // command.
                add(current, line, where, wholeLine(line.rest, false));
            } else if (keyword == u"ignoreunknown" || keyword == u"hostkeyalias") {
                if (!needArguments(1))
                    return false;
                add(current, line, where);
            } else if (keyword == u"canonicalizehostname") {
                if (!needArguments(1))
                    return false;
                static const QStringList known{QStringLiteral("yes"), QStringLiteral("no"),
                                               QStringLiteral("true"), QStringLiteral("false"),
                                               QStringLiteral("always")};
                if (!known.contains(line.arguments.first().toLower()))
                    return refuse(tr("%1: 알 수 없는 값이다: %2").arg(where, line.arguments.first()));
                add(current, line, where);
            } else if (keyword == u"userknownhostsfile" || keyword == u"globalknownhostsfile" ||
                       keyword == u"canonicaldomains" || keyword == u"canonicalizepermittedcnames") {
                if (!needArguments(0))
                    return false;
                // The canonical keywords take "none" in any case. For the known-hosts files only
                // lower-case "none" is special, and "None" is a file name.
                const bool caseless = keyword.startsWith(QLatin1String("canonical"));
                if (line.arguments.size() > 1 &&
                    line.arguments.contains(QStringLiteral("none"),
                                            caseless ? Qt::CaseInsensitive : Qt::CaseSensitive))
                    return refuse(tr("%1: %2의 none은 홀로 써야 한다").arg(where, keyword));
                for (const QString& argument : line.arguments) {
                    // "none" needs no exception here: it has the form of a domain, and
                    // canonicalize stops its search when it meets it.
                    if (keyword == u"canonicaldomains" && !isDomain(argument))
                        return refuse(tr("%1: 도메인 이름이 잘못되었다: %2").arg(where, DisplayName::of(argument)));
                    if (keyword == u"canonicalizepermittedcnames" &&
                        argument.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                        // A rule is split at its first colon into source and target patterns. A
                        // rule without a colon or without a target is refused, so resolve can
                        // split it without checking again.
                        const qsizetype colon = argument.indexOf(u':');
                        if (colon < 0 || colon + 1 == argument.size())
                            return refuse(
                                tr("%1: CNAME 규칙이 잘못되었다: %2").arg(where, DisplayName::of(argument)));
                    }
                }
                add(current, line, where);
            } else if (keyword == u"canonicalizemaxdots") {
                if (!needArguments(1))
                    return false;
                bool number = false;
                // The conversion also fails for a number too large for an int. Zero is allowed and
                // limits canonicalization to names without a dot.
                const int dots = line.arguments.first().toInt(&number);
                if (!number || dots < 0)
                    return refuse(
                        tr("%1: 수가 잘못되었다: %2").arg(where, DisplayName::of(line.arguments.first())));
                add(current, line, where);
            } else if (keyword == u"canonicalizefallbacklocal") {
                if (!needArguments(1))
                    return false;
                static const QStringList known{QStringLiteral("yes"), QStringLiteral("no"),
                                               QStringLiteral("true"), QStringLiteral("false")};
                if (!known.contains(line.arguments.first().toLower()))
                    return refuse(
                        tr("%1: 알 수 없는 값이다: %2").arg(where, DisplayName::of(line.arguments.first())));
                add(current, line, where);
            } else if (!isKnownKeyword(keyword)) {
                // The client refuses the file over it unless an IgnoreUnknown it has read by then, for
                // the host it connects to, names it: whether it does depends on the host.
                add(current, line, where);
                // The flag makes resolve skip the option when it gathers values, and load collects
                // its position. Whether an IgnoreUnknown covers it is decided there.
                m_segments[std::size_t(current)].options.back().unknown = true;
            }
            // Every other keyword changes nothing a site keeps.
        }
        return true;
    }

private:
    // None means success; otherwise the result is the system's text for the error. The content is
    // appended to `bytes`, which may hold a part of the file after a failure.
    static std::optional<QString> readWhole(const QByteArray& path, QByteArray& bytes)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved first because closing the descriptor may change errno.
                const int error = errno;
                ::close(fd);
                return QString::fromLocal8Bit(std::strerror(error));
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        ::close(fd);
        return std::nullopt;
    }

    // Returns false so that a caller can store the sentence and stop in one statement.
    bool refuse(const QString& sentence)
    {
        refusal = sentence;
        return false;
    }

    // `text` is filled only for ProxyJump and ProxyCommand, which use the line as a whole. Both
    // flags at the end start as false; read sets them afterwards on the last option where needed.
    void add(int segment, const ConfigLine& line, const QString& where, const QString& text = QString())
    {
        m_segments[std::size_t(segment)].options.push_back(
            Option{line.keyword, line.arguments, text, where, false, false});
    }

    // Turns the flat arguments into criteria, taking a value where the attribute needs one. host
    // web* !user root gives two: host with "web*", and a negated user with "root".
    bool readCriteria(const QStringList& arguments, const QString& where, std::vector<Criterion>& criteria)
    {
        if (arguments.isEmpty())
            return refuse(tr("%1: Match에 조건이 없다").arg(where));
        int others = 0;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            Criterion criterion;
            QString attribute = arguments[i];
            // splitLine has already dropped ordinary comments; an argument can still begin with
            // "#" when it was quoted or escaped.
            if (attribute.startsWith(u'#'))
                break;
            criterion.negated = attribute.startsWith(u'!');
            if (criterion.negated)
                attribute.remove(0, 1);
            criterion.attribute = attribute.toLower();
            const QString& name = criterion.attribute;
            if (name == u"all") {
                const bool more = i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'#');
                // "all" must stand alone: it is refused after another criterion as well as before
                // one.
                if (others > 0 || more)
                    return refuse(tr("%1: Match all은 다른 조건과 함께 쓸 수 없다").arg(where));
                criteria.push_back(criterion);
                break;
            }
            ++others;
            if (name == u"canonical" || name == u"final") {
                criteria.push_back(criterion);
                continue;
            }
            static const QStringList withArgument{QStringLiteral("host"), QStringLiteral("originalhost"),
                                                  QStringLiteral("user"), QStringLiteral("localuser"),
                                                  QStringLiteral("exec"), QStringLiteral("localnetwork")};
            if (!withArgument.contains(name))
                return refuse(tr("%1: Match 조건을 알 수 없다: %2").arg(where, arguments[i]));
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty() || arguments[i + 1].startsWith(u'#'))
                return refuse(tr("%1: Match %2에 값이 없다").arg(where, arguments[i]));
            // Steps over the value as well, so the loop goes on with the next attribute.
            criterion.argument = arguments[++i];
            criteria.push_back(criterion);
        }
        return true;
    }

    // Relative paths lie in the SSH folder; "~" is the home; wildcards expand in sorted order.
    QStringList expandInclude(const QString& argument) const
    {
        QString path = argument;
        if (path == u"~" || path.startsWith(QLatin1String("~/")))
            path = m_context.home + path.mid(1);
        else if (!path.startsWith(u'/') && !path.startsWith(u'~'))
            path = m_context.home + QStringLiteral("/.ssh/") + path;
        QStringList files;
        // Zeroed so that globfree has a valid structure to release even when glob fails. No match
        // gives an empty list, and the Include then reads nothing.
        glob_t matches{};
        if (::glob(encodeBytes(path).constData(), 0, nullptr, &matches) == 0)
            for (std::size_t i = 0; i < matches.gl_pathc; ++i)
                files.append(decodeBytes(matches.gl_pathv[i]));
        ::globfree(&matches);
        return files;
    }

    const SSHClientConfig::Context& m_context;
    std::vector<Segment>& m_segments;
};

// A value and the line that gave it.
struct Given {
    QString value;
    QString where;
};

// The values gathered for one name; the first obtained wins.
struct Gathered {
    // Stored as written, with its tokens, until resolve expands it. Before the final pass it is
    // replaced with the settled name.
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<int> port;
    // The exception to the first value winning: key files from all the matching blocks add up, in
    // file order and without repeats.
    std::vector<Given> identityFiles;
    // The client's jump host and proxy command: a ProxyJump counts only while neither is set, and
    // one that names hosts also sets the command to "none"; "ProxyJump none" sets the jump host
    // alone, so a later ProxyCommand still applies.
    std::optional<QString> proxyJump;
    // Kept apart from proxyJump because "none" ends the search for a jump host without blocking a
    // later ProxyCommand.
    bool jumpNone = false;
    std::optional<Given> proxyCommand;
    std::optional<QString> strict; // lower-cased
    std::optional<QString> canonicalize;
    std::optional<QStringList> canonicalDomains; // lower-case, without a closing dot
    std::optional<int> canonicalMaxDots;
    std::optional<bool> canonicalFallbackLocal;
    // CanonicalizePermittedCNAMEs: (sources, targets) lists, lower-case; none for "none".
    std::optional<std::vector<std::pair<QString, QString>>> permittedCNAMEs;
    // The first value taken that holds a byte of no UTF-8: the keyword and its line.
    std::optional<Given> undecodable;
    std::optional<QString> hostKeyAlias;
    std::optional<QStringList> userKnownHosts;
    // Only for the refusal when one of the files cannot be expanded; the line that named them is
    // shown.
    std::optional<QString> userKnownHostsWhere;
    std::optional<QStringList> globalKnownHosts;
    // Set during a pass by a "final" criterion and read after it, to decide whether the second
    // pass is made.
    bool wantsFinalPass = false;
    // The first IgnoreUnknown that applies, and where it stands: (segment, option).
    std::optional<QString> ignoreUnknown;
    // Pairs compare by segment first and then by option, which is the reading order, so "stands
    // before" is a plain less-than.
    std::pair<int, int> ignoreUnknownAt;
};

// "yes" canonicalizes only on a direct route; "always" does so behind a jump host or proxy command
// too.
enum class Canonical { no, yes, always };

// An address as the client reads one (also "10.1" and other short forms): its usual form.
std::optional<QString> numericAddress(const QString& host)
{
    // AI_NUMERICHOST restricts the call to parsing, so no name is looked up, and a host name
    // simply gives none.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(encodeBytes(host).constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    char text[NI_MAXHOST];
    const int shown =
        ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (shown != 0)
        return std::nullopt;
    return QString::fromLatin1(text);
}

// Digits and dots only, or a ":" or "%": taken for an address and never canonicalized.
bool looksLikeAddress(const QString& host)
{
    // Covers text that only resembles an address, such as "1.2.3.4.5", which numericAddress cannot
    // parse but which must not have a domain added.
    return host.contains(u':') || host.contains(u'%') || std::all_of(host.cbegin(), host.cend(), [](QChar c) {
               return c == u'.' || (c >= u'0' && c <= u'9');
           });
}

// A name the client answers with this canonical name, as CanonicalizePermittedCNAMEs lets it.
void followCNAME(QString& hostName, const QString& cname, const Gathered& got, Canonical mode, bool direct)
{
    // Leaves the name alone without an alias, without rules, when the alias is the same name, or
    // when the mode does not cover this route.
    if (cname.isEmpty() || !got.permittedCNAMEs || got.permittedCNAMEs->empty() || hostName == cname ||
        mode == Canonical::no || (!direct && mode != Canonical::always))
        return;
    // The first rule whose two lists both match decides. With the rule "*.lan:*.dmz", the name
    // "web.lan" with the alias "web.dmz" becomes "web.dmz"; an alias outside the targets is not
    // followed.
    for (const auto& [sources, targets] : *got.permittedCNAMEs)
        if (matchList(hostName, sources, false) == 1 && matchList(cname, targets, false) == 1) {
            hostName = cname;
            return;
        }
}

// The client's canonicalization of `hostName` (lower-case unless an address). Names are looked up
// through the context, and not at all without one. False, with the sentence, where the client stops.
bool canonicalize(const SSHClientConfig::Context& context, const QString& name, QString& hostName,
                  const Gathered& got, Canonical mode, bool direct, QString& refusal)
{
    // Set when the first half has settled the name, by address or by look-up, so that the second
    // half does not look it up again.
    bool found = false;
    if (mode != Canonical::no) {
        // An address counts as found with no look-up, even when the context has no way to make
        // one.
        if (const auto address = numericAddress(hostName)) {
            hostName = *address;
            found = true;
        } else if (!looksLikeAddress(hostName) && (direct || mode == Canonical::always) && context.lookUp) {
            const qsizetype dots = hostName.count(u'.');
            std::optional<QString> full;
            std::optional<QString> cname;
            // A closing dot marks a complete name: it is looked up as it stands, without the
            // domains, and kept without the dot.
            if (hostName.endsWith(u'.')) {
                if ((cname = context.lookUp(hostName)))
                    full = hostName.chopped(1);
            } else if (dots <= got.canonicalMaxDots.value_or(1)) {
                // The domains are tried in order and the first that answers wins. With a limit of
                // 1, "web" and the domain "lan" lead to a look-up of "web.lan." and the name
                // "web.lan"; "a.b.c" has two dots and is not tried.
                for (const QString& domain : got.canonicalDomains.value_or(QStringList())) {
                    if (domain == u"none")
                        break;
                    // The added closing dot keeps the resolver from appending search domains of
                    // its own. An empty answer still means the name exists, only without a usable
                    // alias, so the test is for a value and not for text.
                    if ((cname = context.lookUp(hostName + u'.' + domain + u'.'))) {
                        full = hostName + u'.' + domain;
                        break;
                    }
                }
            }
            // A name with more dots than the limit is taken as qualified enough: left as it is.
            if (full) {
                QString canonical = *full;
                followCNAME(canonical, *cname, got, mode, direct);
                hostName = canonical;
                found = true;
            } else if ((hostName.endsWith(u'.') || dots <= got.canonicalMaxDots.value_or(1)) &&
                       got.canonicalFallbackLocal == false) {
                // Reached only when CanonicalizeFallbackLocal was given as no. When it is unset
                // the comparison is false, and the name is left for the system to resolve.
                refusal = QCoreApplication::translate(
                              "Tavik", "%1: CanonicalDomains의 어느 도메인에서도 %2을(를) 찾지 못했다")
                              .arg(name, hostName);
                return false;
            }
        }
    }
    // CanonicalizePermittedCNAMEs: the name as it stands is looked up, and an alias of it followed.
    if (!found && got.permittedCNAMEs && !got.permittedCNAMEs->empty() &&
        (direct || mode == Canonical::always) && context.lookUp) {
        // An address is its own answer, as the resolver gives it.
        const auto cname = numericAddress(hostName) ? std::optional(hostName) : context.lookUp(hostName);
        // A name without an answer stops only a direct connection. Behind a proxy with "always" it
        // stays as it is, since the far side may know it.
        if (!cname && direct) {
            refusal = QCoreApplication::translate("Tavik", "%1: %2의 주소를 찾지 못했다").arg(name, hostName);
            return false;
        }
        if (cname)
            followCNAME(hostName, *cname, got, mode, direct);
    }
    return true;
}

// Which texts the client also fills with the environment's "${NAME}": key files do, a host name does
// not (it stays as written).
enum class Environment { kept, expanded };

// "%" tokens and, where the client does so, "${NAME}" of the environment; none when a token is
// unknown or a variable unset.
std::optional<QString> expandTokens(const QString& text, const QHash<QChar, QString>& tokens, QString& why,
                                    Environment environment)
{
    // Builds the result from left to right and does not scan inserted values again. On failure
    // `why` holds the part that could not be expanded, for the caller's sentence.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // A lone "%" at the end has no token letter and fails; a literal one is written "%%".
            if (i + 1 >= text.size()) {
                why = QStringLiteral("%");
                return std::nullopt;
            }
            const QChar key = text[++i];
            if (key == u'%') {
                out.append(u'%');
                continue;
            }
            const auto value = tokens.constFind(key);
            if (value == tokens.constEnd()) {
                why = QLatin1Char('%') + key;
                return std::nullopt;
            }
            out.append(*value);
        } else if (environment == Environment::expanded && c == u'$' && i + 1 < text.size() &&
                   text[i + 1] == u'{') {
            // Searches from behind the opening brace. A "$" with no brace after it is not a
            // variable and is copied as it is.
            const qsizetype close = text.indexOf(u'}', i + 2);
            if (close < 0) {
                why = text.mid(i);
                return std::nullopt;
            }
            const QString name = text.mid(i + 2, close - i - 2);
            // A variable that is set but empty passes and expands to nothing; only an unset one
            // fails.
            if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
                why = QStringLiteral("${%1}").arg(name);
                return std::nullopt;
            }
            out.append(qEnvironmentVariable(name.toLocal8Bit().constData()));
            // Stands on the closing brace, and the loop's own step then moves past it.
            i = close;
        } else {
            out.append(c);
        }
    }
    return out;
}

// "~/x" uses the given home and "~name/x" the home of that account in the system's user database.
// None means that there is no such account or it has no home; a path without "~" comes back
// unchanged.
std::optional<QString> expandTilde(const QString& path, const QString& home)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return home + rest;
    const passwd* entry = ::getpwnam(encodeBytes(user).constData());
    if (!entry || !entry->pw_dir)
        return std::nullopt;
    return decodeBytes(entry->pw_dir) + rest;
}

} // namespace

// A configuration without a file: one segment with no options, listed among those visited for
// every host, so resolve needs no special case and ends with the defaults.
SSHClientConfig::SSHClientConfig(Context context) : m_context(std::move(context))
{
    Segment top;
    m_segments.push_back(top);
    m_everyName.push_back(0);
}

std::optional<QString> SSHClientConfig::lookUpInSystem(const QString& name)
{
    // None means the name does not resolve; an empty string means it does, but without a canonical
    // name that can be used. canonicalize relies on this difference. The call may wait on the
    // network.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(encodeBytes(name).constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // A canonical name the client would not take as a domain is ignored, as it ignores it.
    QString canonical = found->ai_canonname ? decodeBytes(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    // An absent canonical name is empty, which isDomain refuses as well, so both cases end as the
    // empty string.
    if (!isDomain(canonical))
        canonical.clear();
    else if (canonical.endsWith(u'.'))
        canonical.chop(1);
    return canonical;
}

QString SSHClientConfig::defaultPath(const QString& home)
{
    return home + QStringLiteral("/.ssh/config");
}

// Reads the file, then builds what resolve needs: an index by name, the list of segments visited
// for every host, the names to offer and the positions of unknown keywords. It returns a
// configuration even on failure, and resolve then answers with the stored refusal.
SSHClientConfig SSHClientConfig::load(const QString& path, Context context)
{
    SSHClientConfig config(std::move(context));
    // Drops the empty segment the constructor made; left in, it would stand ahead of the file's
    // own, and its index would be listed twice.
    config.m_segments.clear();
    config.m_everyName.clear();
    // The Reader writes straight into the new object's segments and reads its context, so both
    // have to be in place first.
    Reader reader(config.m_context, config.m_segments);
    if (!reader.read(path, 0, -1, true, &config.m_exists)) {
        config.m_refusal = reader.refusal;
        // What was read up to the refusal is dropped, so no names are offered from half a file.
        config.m_segments.clear();
    }
    // A missing or refused file leaves nothing behind, and this restores the same single empty
    // segment the constructor gives.
    if (config.m_segments.empty())
        config.m_segments.push_back(Segment());
    QSet<QString> seen;
    for (int i = 0; i < int(config.m_segments.size()); ++i) {
        const Segment& segment = config.m_segments[std::size_t(i)];
        if (segment.kind == Segment::Kind::host && segment.literalOnly) {
            for (const QString& pattern : segment.patterns) {
                auto& list = config.m_byName[pattern];
                // A Host line may repeat a name. Indexes come in rising order, so comparing with
                // the last one is enough to keep the block from being listed twice.
                if (list.empty() || list.back() != i)
                    list.push_back(i);
            }
        } else {
            // Blocks that need matching, and segments that are no Host block. Both lists are
            // filled in rising order, which the merge in resolve depends on.
            config.m_everyName.push_back(i);
        }
        if (segment.kind == Segment::Kind::host)
            for (const QString& pattern : segment.patterns) {
                // Only literal names are offered, at their first appearance. A mixed line such as
                // Host web *.lan still gives "web".
                if (pattern.startsWith(u'!') || pattern.contains(u'*') || pattern.contains(u'?') ||
                    seen.contains(pattern))
                    continue;
                seen.insert(pattern);
                config.m_names.append(pattern);
            }
        for (int o = 0; o < int(segment.options.size()); ++o)
            if (segment.options[std::size_t(o)].unknown)
                config.m_unknown.emplace_back(i, o);
    }
    // A keyword no IgnoreUnknown line stands before cannot be let pass, whatever host is asked for:
    // the file is refused as the client refuses it.
    if (!config.m_unknown.empty() && config.m_refusal.isEmpty()) {
        // Looking at the first unknown keyword is enough: an IgnoreUnknown that stands before it
        // stands before all the later ones too.
        const auto [segment, option] = config.m_unknown.front();
        bool ignorable = false;
        // Goes through the options up to the unknown one and not beyond. Whether the line applies
        // to a host and names the keyword is left to resolve.
        for (int i = 0; i <= segment && !ignorable; ++i) {
            const auto& options = config.m_segments[std::size_t(i)].options;
            for (int o = 0; o < int(options.size()) && (i < segment || o < option); ++o)
                ignorable = ignorable || options[std::size_t(o)].keyword == u"ignoreunknown";
        }
        if (!ignorable) {
            const Option& bad = config.m_segments[std::size_t(segment)].options[std::size_t(option)];
            config.m_refusal = unknownKeyword(bad);
        }
    }
    return config;
}

SSHClientConfig::Resolution SSHClientConfig::resolve(const QString& name) const
{
    return resolve(name, Overrides{});
}

SSHClientConfig::Resolution SSHClientConfig::resolve(const QString& name, const Overrides& overrides) const
{
    // The steps depend on their order: a first pass gathers values, unknown keywords are judged,
    // the host name is expanded and canonicalized, a second pass may fill gaps, and only then are
    // paths and jump hosts worked out from the final values. A return before the end leaves the
    // host empty and the reason in the refusal.
    Resolution out;
    if (!m_refusal.isEmpty()) {
        out.refusal = m_refusal;
        return out;
    }
    if (hasByteMarks(name)) {
        out.refusal = tr("%1: 이름이 UTF-8 글이 아니다").arg(DisplayName::of(name));
        return out;
    }
    if (!isClientHostName(name)) {
        out.refusal = tr("%1: ssh가 받지 않는 문자가 든 이름이다").arg(name);
        return out;
    }
    Gathered got;
    // Filled in before the pass, so what a hop states itself beats the file, as the first value
    // wins.
    got.user = overrides.user;
    got.port = overrides.port;
    if (overrides.proxyJump) {
        // The same pair of values that a ProxyJump line sets in the pass: the "none" command keeps
        // a ProxyCommand in the file from taking over the hop.
        got.proxyJump = *overrides.proxyJump;
        got.proxyCommand = Given{QStringLiteral("none"), QString()};
    }

    // One flag per segment, telling whether it applied in this pass. Segments from an include read
    // the flag of their owner, which has a lower index and so is settled before them.
    std::vector<signed char> active(m_segments.size(), 0);
    // One pass over the file for `host` (the name itself, or its host name in the final pass).
    const auto pass = [&](const QString& host, bool finalPass) -> bool {
        // Needed for the second pass. A literal Host block of another name is not visited at all,
        // so a flag left from the first pass would switch on what it includes.
        std::fill(active.begin(), active.end(), 0);
        const std::vector<int>& own = m_byName.value(host);
        std::size_t a = 0;
        std::size_t b = 0;
        // Merges the two rising lists so that segments are visited in file order, on which the
        // first value winning depends. With 0 and 3 visited for every host and 1 and 5 for this
        // name, the order is 0, 1, 3, 5.
        while (a < m_everyName.size() || b < own.size()) {
            int index;
            if (b >= own.size() || (a < m_everyName.size() && m_everyName[a] < own[b]))
                index = m_everyName[a++];
            else
                index = own[b++];
            const Segment& segment = m_segments[std::size_t(index)];
            // Whether the block around the Include line applies. Segments of the top file that
            // follow no Include have no owner and are not limited by one.
            const bool context = segment.owner < 0 || active[std::size_t(segment.owner)];
            bool on = false;
            switch (segment.kind) {
            case Segment::Kind::always:
                on = true;
                break;
            case Segment::Kind::inherits:
                on = context;
                break;
            case Segment::Kind::host:
                if (segment.literalOnly) {
                    on = context && segment.patterns.contains(host);
                    break;
                }
                for (const QString& pattern : segment.patterns) {
                    const bool negated = pattern.startsWith(u'!');
                    if (wildcardMatch(host, QStringView(pattern).sliced(negated ? 1 : 0))) {
                        // A matching negation switches the block off whatever matched before it:
                        // Host *.lan !db.lan does not apply to "db.lan". A block with negations
                        // alone does not apply either, as nothing switches it on.
                        if (negated) {
                            on = false;
                            break;
                        }
                        on = true;
                    }
                }
                on = on && context;
                break;
            case Segment::Kind::match: {
                bool result = true;
                // All criteria must hold, but the loop goes on after one has failed, so that a
                // "final" further along is still noticed and asks for the second pass.
                for (const Criterion& c : segment.criteria) {
                    bool r = false;
                    if (c.attribute == u"all") {
                        r = true;
                    } else if (c.attribute == u"canonical" || c.attribute == u"final") {
                        // The client reads the file again for any "final" it meets, negated or not.
                        if (c.attribute == u"final")
                            got.wantsFinalPass = true;
                        // Both are true only in the second pass, whichever reason led to it.
                        r = finalPass;
                    } else if (c.attribute == u"host") {
                        QString current = host;
                        // In the first pass the criterion sees the HostName gathered so far, so a
                        // Match host below a HostName line compares with the new name. In the
                        // second pass `host` is already that settled name.
                        if (!finalPass && got.hostName) {
                            QString unused;
                            current = expandTokens(*got.hostName, {{u'h', name}}, unused, Environment::kept)
                                          .value_or(*got.hostName);
                        }
                        r = matchList(current, c.argument, true) == 1;
                    } else if (c.attribute == u"originalhost") {
                        r = matchList(name, c.argument, true) == 1;
                    } else if (c.attribute == u"user") {
                        // Sees the user gathered up to this line, so a User line further down has
                        // no influence on it.
                        r = matchList(got.user.value_or(m_context.localUser), c.argument, false) == 1;
                    } else if (c.attribute == u"localuser") {
                        r = matchList(m_context.localUser, c.argument, false) == 1;
                    } else {
                        // exec and localnetwork: known only by running a command or asking the
                        // network, which an import does not do. Where it decides, the name is not
                        // taken.
                        if (result && context) {
                            out.refusal =
                                tr("%1: %2: Match %3의 결과는 명령을 실행하거나 네트워크를 살펴야 알 수 있다")
                                    .arg(name, segment.where, c.attribute);
                            return false;
                        }
                        // Either an earlier criterion failed or the surrounding block is off, so
                        // the segment is off whatever this criterion would give.
                        continue;
                    }
                    // True in both ways a criterion can fail: a plain one that does not hold, and
                    // a negated one that does.
                    if (r == c.negated)
                        result = false;
                }
                on = context && result;
                break;
            }
            }
            // Stored before the options are looked at, since the segments this one owns come later
            // and read it.
            active[std::size_t(index)] = on ? 1 : 0;
            if (!on)
                continue;
            for (int o = 0; o < int(segment.options.size()); ++o) {
                const Option& option = segment.options[std::size_t(o)];
                // Must come before the first argument is taken. An unknown keyword was not checked
                // for arguments, and a line with only a comment behind it has none.
                if (option.unknown)
                    continue;
                const QString& first = option.arguments.first();
                // Called only where a value is really kept, so that bytes outside UTF-8 in a value
                // that lost to an earlier one do no harm. Only the first such value is remembered.
                const auto taken = [&] {
                    if (!got.undecodable && (hasByteMarks(option.text) ||
                                             std::any_of(option.arguments.cbegin(), option.arguments.cend(),
                                                         [](const QString& a) { return hasByteMarks(a); })))
                        got.undecodable = Given{option.keyword, option.where};
                };
                if (option.keyword == u"ignoreunknown") {
                    // Taken in the first pass only, because unknown keywords are judged right
                    // after it.
                    if (!got.ignoreUnknown && !finalPass) {
                        got.ignoreUnknown = first;
                        got.ignoreUnknownAt = {index, o};
                    }
                } else if (option.keyword == u"hostname") {
                    if (!got.hostName) {
                        got.hostName = first;
                        taken();
                    }
                } else if (option.keyword == u"user") {
                    if (!got.user) {
                        got.user = first;
                        taken();
                    }
                } else if (option.keyword == u"port") {
                    if (!got.port)
                        got.port = portOf(first);
                } else if (option.keyword == u"identityfile") {
                    // Compares the text as written, before expansion. This also keeps the second
                    // pass from adding the same files again.
                    if (std::none_of(got.identityFiles.cbegin(), got.identityFiles.cend(),
                                     [&](const Given& g) { return g.value == first; })) {
                        got.identityFiles.push_back(Given{first, option.where});
                        taken();
                    }
                } else if (option.keyword == u"stricthostkeychecking") {
                    if (!got.strict)
                        got.strict = first.toLower();
                } else if (option.keyword == u"proxyjump") {
                    // Whichever of ProxyJump and ProxyCommand comes first counts. After "ProxyJump
                    // none" a later ProxyJump has no effect, but a later ProxyCommand still finds
                    // its place free.
                    if (!got.proxyJump && !got.jumpNone && !got.proxyCommand) {
                        if (option.none) {
                            got.jumpNone = true;
                        } else {
                            got.proxyJump = option.text;
                            // Takes the place of the command, so that a ProxyCommand further down
                            // is ignored.
                            got.proxyCommand = Given{QStringLiteral("none"), option.where};
                            taken();
                        }
                    }
                } else if (option.keyword == u"proxycommand") {
                    if (!got.proxyCommand)
                        got.proxyCommand = Given{option.text, option.where};
                } else if (option.keyword == u"canonicalizehostname") {
                    if (!got.canonicalize)
                        got.canonicalize = first.toLower();
                } else if (option.keyword == u"canonicaldomains") {
                    if (!got.canonicalDomains) {
                        QStringList domains;
                        for (const QString& domain : option.arguments)
                            domains.append(domainOf(domain));
                        got.canonicalDomains = domains;
                    }
                } else if (option.keyword == u"canonicalizemaxdots") {
                    if (!got.canonicalMaxDots)
                        got.canonicalMaxDots = first.toInt();
                } else if (option.keyword == u"canonicalizefallbacklocal") {
                    if (!got.canonicalFallbackLocal)
                        got.canonicalFallbackLocal = isYes(first);
                } else if (option.keyword == u"canonicalizepermittedcnames") {
                    if (!got.permittedCNAMEs) {
                        std::vector<std::pair<QString, QString>> rules;
                        for (const QString& rule : option.arguments)
                            if (rule.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                                const QString lower = rule.toLower();
                                const qsizetype colon = lower.indexOf(u':');
                                rules.emplace_back(lower.left(colon), lower.mid(colon + 1));
                            }
                        // "none" leaves an empty list that still counts as set, so rules further
                        // down are not taken.
                        got.permittedCNAMEs = std::move(rules);
                    }
                } else if (option.keyword == u"hostkeyalias") {
                    if (!got.hostKeyAlias) {
                        got.hostKeyAlias = first;
                        taken();
                    }
                } else if (option.keyword == u"userknownhostsfile") {
                    if (!got.userKnownHosts) {
                        got.userKnownHosts = option.arguments;
                        got.userKnownHostsWhere = option.where;
                        taken();
                    }
                } else if (option.keyword == u"globalknownhostsfile") {
                    if (!got.globalKnownHosts) {
                        got.globalKnownHosts = option.arguments;
                        taken();
                    }
                }
            }
        }
        return true;
    };

    // The pass returns false only after it has set the refusal.
    if (!pass(name, false))
        return out;
    // Keywords the client does not know, anywhere in the file, are let pass only when an IgnoreUnknown
    // that applies to this host stands before them and names them.
    for (const auto& [segment, option] : m_unknown) {
        const Option& unknown = m_segments[std::size_t(segment)].options[std::size_t(option)];
        // Ignored only if all three hold: an IgnoreUnknown applied to this host, it stands earlier
        // in reading order, and its list matches the keyword. With the line at (2, 0) and the
        // keyword at (2, 3), the second holds.
        const bool ignored = got.ignoreUnknown && got.ignoreUnknownAt < std::pair(segment, option) &&
                             matchList(unknown.keyword, *got.ignoreUnknown, true) == 1;
        if (!ignored) {
            out.refusal = tr("%1: %2").arg(name, unknownKeyword(unknown));
            return out;
        }
    }
    QString why;
    QString hostName = name;
    if (got.hostName) {
        // Only "%h", for the name asked, and "%%" are known here. With the name "web", "%h.lan"
        // becomes "web.lan", and another token refuses the host.
        const auto expanded = expandTokens(*got.hostName, {{u'h', name}}, why, Environment::kept);
        if (!expanded) {
            out.refusal = tr("%1: HostName의 %2를 풀 수 없다").arg(name, why);
            return out;
        }
        hostName = *expanded;
    }
    if (!isAddress(hostName))
        hostName = hostName.toLower();

    const auto noCommand = [](const std::optional<Given>& command) {
        return !command || command->value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
    };
    const bool isNone = noCommand(got.proxyCommand);
    const Canonical mode = !got.canonicalize                                             ? Canonical::no
                           : *got.canonicalize == u"always"                              ? Canonical::always
                           : *got.canonicalize == u"yes" || *got.canonicalize == u"true" ? Canonical::yes
                                                                                         : Canonical::no;
    // Where the route is direct (or the client is told to always), the client looks the name up: with
    // CanonicalDomains, and for CanonicalizePermittedCNAMEs. An import makes no look-up; a connection
    // does, as the client does.
    // "ProxyJump none" too: the client takes it for a jump host until later (OpenSSH 9.2).
    const bool direct = isNone && !got.proxyJump && !got.jumpNone;
    // Sets the refusal and tells whether there was one. It is asked twice, before a name is looked
    // up and again after the second pass, which may have taken further values.
    const auto undecodable = [&] {
        if (got.undecodable)
            out.refusal = tr("%1: %2: %3의 값이 UTF-8 글이 아니다")
                              .arg(name, got.undecodable->where, got.undecodable->value);
        return got.undecodable.has_value();
    };
    // The order matters: a broken value is refused before canonicalize may go to the network.
    // canonicalize changes hostName in place and fills the refusal itself when it fails.
    if (undecodable() || !canonicalize(m_context, name, hostName, got, mode, direct, out.refusal))
        return out;
    // With canonicalization on, or a "Match final", the client reads the file again for the host
    // name it settled on.
    if (mode != Canonical::no || got.wantsFinalPass) {
        // Fixes the settled name, so a HostName line that matches only in the second pass cannot
        // replace it. The other values are kept as well, and the second pass only fills what is
        // still unset or adds key files.
        got.hostName = hostName;
        if (!pass(hostName, true))
            return out;
    }
    if (undecodable())
        return out;

    // Checked only now because the second pass can bring in a command too. A ProxyJump has stored
    // "none" here and passes.
    if (!noCommand(got.proxyCommand)) {
        out.refusal = tr("%1: %2: ProxyCommand로 잇는 호스트는 명령 없이는 닿을 수 없다")
                          .arg(name, got.proxyCommand->where);
        return out;
    }

    Host host;
    host.name = name;
    host.hostName = hostName;
    // Stays empty when neither the file nor the hop names a port, so that a stated 22 can be told
    // from the default filled in below.
    host.portNamed = got.port;
    host.port = got.port.value_or(22);
    host.userNamed = got.user;
    host.user = got.user.value_or(m_context.localUser);
    HostKeyRule& rule = host.hostKeyRule;
    if (got.strict) {
        const QString& v = *got.strict;
        // Only "no", "off" and "false" switch the check off. "ask" leaves it on and the strictness
        // below at its initial value.
        host.strictHostKeyChecking = !(v == u"no" || v == u"off" || v == u"false");
        if (v == u"yes" || v == u"true")
            rule.strictness = HostKeyRule::Strictness::refuse;
        else if (v == u"accept-new")
            rule.strictness = HostKeyRule::Strictness::acceptNew;
    }
    // The client looks the alias up in lower case.
    if (got.hostKeyAlias)
        rule.alias = got.hostKeyAlias->toLower();
    // The text hashed for "%C": local host name, settled host name, port and user, joined without
    // separators. All of them must be final by now.
    const QString connection = m_context.localHostName + hostName + QString::number(host.port) + host.user;
    const QHash<QChar, QString> tokens{
        {u'C', QString::fromLatin1(
                   QCryptographicHash::hash(connection.toUtf8(), QCryptographicHash::Sha1).toHex())},
        {u'd', m_context.home},
        {u'h', hostName},
        {u'i', QString::number(::getuid())},
        {u'k', rule.alias.value_or(name)},
        {u'L', m_context.localHostName.section(u'.', 0, 0)},
        {u'l', m_context.localHostName},
        {u'n', name},
        {u'p', QString::number(host.port)},
        {u'r', host.user},
        {u'u', m_context.localUser}};
    // Expands "~" first and the tokens after it, so a "~" that comes out of a token or variable
    // stays as it is. On failure it sets the refusal, and the caller only has to return.
    const auto expandPath = [&](const QString& file, const QString& keyword,
                                const QString& where) -> std::optional<QString> {
        const auto tilde = expandTilde(file, m_context.home);
        const auto expanded = tilde ? expandTokens(*tilde, tokens, why, Environment::expanded) : std::nullopt;
        if (!expanded)
            out.refusal =
                tr("%1: %2: %3 %4의 %5을 풀 수 없다").arg(name, where, keyword, file, tilde ? why : file);
        return expanded;
    };
    // Any IdentityFile line, "none" too, stands for the default keys; "none" itself names no file.
    for (const Given& file : got.identityFiles) {
        if (file.value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            continue;
        const auto expanded = expandPath(file.value, QStringLiteral("IdentityFile"), file.where);
        if (!expanded)
            return out;
        host.identityFiles.append(*expanded);
    }
    // False only where there are IdentityFile lines and all of them say "none". Without such
    // lines, or with at least one named file, it is true.
    host.defaultKeys = got.identityFiles.empty() || !host.identityFiles.isEmpty();
    rule.userFilesNamed = got.userKnownHosts.has_value();
    // The usual two files go through the same expansion as named ones, so "~" becomes the home of
    // the context.
    const QStringList userFiles = got.userKnownHosts.value_or(
        QStringList{QStringLiteral("~/.ssh/known_hosts"), QStringLiteral("~/.ssh/known_hosts2")});
    for (const QString& file : userFiles) {
        // The Reader made sure that "none" stands alone, so skipping it leaves the list empty.
        if (file == u"none")
            continue;
        const auto expanded = expandPath(file, QStringLiteral("UserKnownHostsFile"),
                                         got.userKnownHostsWhere.value_or(QString()));
        if (!expanded)
            return out;
        rule.userFiles.append(*expanded);
    }
    // As the client takes them: neither "~" nor tokens are expanded.
    for (const QString& file : got.globalKnownHosts.value_or(QStringList{
             QStringLiteral("/etc/ssh/ssh_known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts2")}))
        if (file != u"none")
            rule.globalFiles.append(file);

    // An empty but present string records that the file says "none"; an absent one means nothing
    // was said. The pass never sets both this flag and a jump host.
    if (got.jumpNone)
        host.proxyJump = QString();
    if (got.proxyJump) {
        host.proxyJump = *got.proxyJump;
        // The client refuses a last hop that is the host itself, as it would dial itself for ever.
        const qsizetype comma = got.proxyJump->lastIndexOf(u',');
        const auto last = parseHop(comma < 0 ? *got.proxyJump : got.proxyJump->mid(comma + 1));
        // What the hop leaves out is filled with 22 and this host's user before comparing. "web"
        // as a jump host of "web" is caught on port 22 but passes when the host itself uses port
        // 2222. Longer circles are ended by the depth limit in hopsOf.
        if (last && last->host == hostName && last->port.value_or(22) == host.port &&
            last->user.value_or(host.user) == host.user) {
            out.refusal = tr("%1: 점프 호스트 %2가 이 호스트 자신이다 — 자기를 거쳐 가는 길은 끝나지 않는다")
                              .arg(name, last->host);
            return out;
        }
        // The depth is passed on unchanged; hopsOf raises it by one for the hop it resolves in
        // turn.
        Hops hops = hopsOf(*got.proxyJump, overrides.depth);
        if (!hops.refusal.isEmpty()) {
            out.refusal = tr("%1: 점프 호스트를 거쳐 닿을 수 없다 — %2").arg(name, hops.refusal);
            return out;
        }
        host.jumps = std::move(hops.jumps);
    }
    out.host = std::move(host);
    return out;
}

SSHClientConfig::Hops SSHClientConfig::hopsOf(const QString& proxyJump) const
{
    // Only a text from the caller is read this way, in any case: "none" means a direct route and
    // gives no hops and no refusal.
    if (proxyJump.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return Hops{};
    return hopsOf(proxyJump, 0);
}

// The file's own jump hosts come here as the client read them: "none" is then a host of that name.
SSHClientConfig::Hops SSHClientConfig::hopsOf(const QString& proxyJump, int depth) const
{
    Hops out;
    // An empty text gives an empty list without a refusal, which is a direct connection.
    const QString text = proxyJump.trimmed();
    if (text.isEmpty())
        return out;
    // The SSH client dials the last hop with the ones before it as that hop's own jump hosts, and
    // the first one through whatever the file says of it: a file in which the hops lead back to
    // one another would never end.
    if (depth >= maxJumpHops) {
        out.refusal =
            tr("%1: 점프 호스트가 %2단계를 넘는다 — 서로를 거쳐 가는지 보십시오").arg(text).arg(maxJumpHops);
        return out;
    }
    // Takes the list apart from its end. For "a,b,c" it resolves c with "a,b" as its jump hosts,
    // that resolves b with "a", and that resolves a, for which the file's own ProxyJump may still
    // apply. The hops come out as a, b, c.
    const qsizetype comma = text.lastIndexOf(u',');
    const QString last = comma < 0 ? text : text.mid(comma + 1);
    const auto hop = parseHop(last);
    if (!hop) {
        out.refusal = tr("점프 호스트를 읽을 수 없다: %1").arg(text);
        return out;
    }
    // User and port written in the hop go in as overrides and beat the file; where they are
    // missing, the file decides as it does for any host.
    Overrides overrides;
    overrides.depth = depth + 1;
    overrides.user = hop->user;
    overrides.port = hop->port;
    if (comma > 0)
        overrides.proxyJump = text.left(comma);
    Resolution resolved = resolve(hop->host, overrides);
    // The refusal of an inner hop is handed up unchanged, and the resolve above puts its own name
    // before it.
    if (!resolved.host) {
        out.refusal = resolved.refusal;
        return out;
    }
    // Checked before this hop is added, so a returned list holds at most maxJumpHops hops.
    if (resolved.host->jumps.size() >= std::size_t(maxJumpHops)) {
        out.refusal =
            tr("%1: 점프 호스트가 %2단계를 넘는다 — 서로를 거쳐 가는지 보십시오").arg(text).arg(maxJumpHops);
        return out;
    }
    // Each hop keeps its own host-key rule: what the target may skip, a hop does not.
    out.jumps = std::move(resolved.host->jumps);
    // The list is in the order of dialling: the hops needed to reach this one come first, and it
    // is added behind them.
    const Host& reached = *resolved.host;
    out.jumps.push_back(JumpHop{reached.hostName, reached.port, reached.user, reached.identityFiles,
                                reached.strictHostKeyChecking == false, reached.hostKeyRule,
                                reached.defaultKeys});
    return out;
}

} // namespace tavik
