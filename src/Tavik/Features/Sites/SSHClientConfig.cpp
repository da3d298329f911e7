#include "Tavik/Features/Sites/SSHClientConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include <arpa/inet.h>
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

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// One line as the SSH client splits it: the keyword ends at a blank or an "=", and one "=" with
// blanks around it may stand between the keyword and its arguments. Arguments are separated by
// blanks; quotes (double or single) keep blanks inside one argument and are removed; a backslash
// keeps a quote, a backslash or (outside quotes) a blank as it is; an argument that begins with
// "#" ends the line.
struct ConfigLine {
    QString keyword; // lower-cased; empty when the line has none the client knows
    QStringList arguments;
    QString rest; // the text after the keyword, as the few keywords that take a whole line read it
    bool quotesClosed = true;
};

ConfigLine splitLine(QStringView line)
{
    ConfigLine out;
    qsizetype at = 0;
    if (line.startsWith(u'"')) {
        const qsizetype close = line.indexOf(u'"', 1);
        if (close < 0) {
            out.quotesClosed = false;
            return out;
        }
        out.keyword = line.sliced(1, close - 1).toString().toLower();
        at = close + 1;
        while (at < line.size() && isBlank(line[at]))
            ++at;
    } else {
        while (at < line.size() && !isBlank(line[at]) && line[at] != u'=' && line[at] != u'"')
            ++at;
        // A quote that runs into the keyword leaves no keyword the client knows.
        if (at < line.size() && line[at] == u'"')
            return out;
        out.keyword = line.first(at).toString().toLower();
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
    out.rest = line.sliced(at).toString();

    while (at < line.size()) {
        if (isBlank(line[at])) {
            ++at;
            continue;
        }
        if (line[at] == u'#')
            break;
        QString argument;
        QChar quote;
        for (; at < line.size(); ++at) {
            const QChar c = line[at];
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
        out.arguments.append(argument);
    }
    // Keywords are ASCII words: anything else (a no-break or ideographic space between a keyword
    // and its argument, say) leaves no keyword the client knows.
    const bool isWord = std::all_of(out.keyword.cbegin(), out.keyword.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    });
    if (!isWord)
        out.keyword.clear();
    return out;
}

// The SSH client's port: a decimal number from 1 to 65535, or a service name of the system.
std::optional<int> portOf(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && !text.startsWith(u'+') && !text.startsWith(u'-'))
        return value >= 1 && value <= 65535 ? std::optional<int>(value) : std::nullopt;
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
    std::optional<QString> user;
    QString host;
    std::optional<int> port;
};

std::optional<HopText> parseHop(QString text)
{
    HopText hop;
    if (text.startsWith(QLatin1String("ssh://"))) {
        text = text.mid(6);
        if (text.endsWith(u'/'))
            text.chop(1);
        if (text.contains(u'/'))
            return std::nullopt;
    }
    if (text.isEmpty() || text.contains(u' ') || text.contains(u'\t'))
        return std::nullopt;
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        if (at == 0)
            return std::nullopt;
        hop.user = text.left(at);
        text = text.mid(at + 1);
    }
    QString portText;
    bool hasPort = false;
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
    while (begin < rest.size() && (isBlank(rest[begin]) || rest[begin] == u'='))
        ++begin;
    QString text = rest.mid(begin);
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
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// A comma-separated list with "!" negations: -1 when a negation matches, 1 when a pattern does.
int matchList(const QString& text, const QString& list, bool lowerCase)
{
    const QString subject = lowerCase ? text.toLower() : text;
    int found = 0;
    for (QString pattern : list.split(u',')) {
        const bool negated = pattern.startsWith(u'!');
        if (negated)
            pattern.remove(0, 1);
        if (lowerCase)
            pattern = pattern.toLower();
        if (wildcardMatch(subject, pattern)) {
            if (negated)
                return -1;
            found = 1;
        }
    }
    return found;
}

bool isAddress(const QString& host)
{
    unsigned char buffer[16];
    const QByteArray bytes = host.toLatin1();
    return ::inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           ::inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

QString shownPath(const QString& path, const QString& home)
{
    if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString lineAt(const QString& shown, int number)
{
    return tr("%1 %2번째 줄").arg(shown).arg(number);
}

// Reads a file and what it includes into segments.
class Reader {
public:
    Reader(const SSHClientConfig::Context& context, std::vector<Segment>& segments)
        : m_context(context), m_segments(segments)
    {}

    QString refusal;
    int filesRead = 0;

    // `owner`: the segment holding the Include line (-1 for the top file). False once refused.
    bool read(const QString& path, int depth, int owner, bool topFile, bool* exists = nullptr)
    {
        QFile file(path);
        const QString shown = shownPath(path, m_context.home);
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return true; // missing: nothing to read
        if (exists)
            *exists = true;
        if (S_ISDIR(info.st_mode))
            return true;
        if (++filesRead > SSHClientConfig::maxFiles)
            return refuse(
                tr("%1: 포함된 설정 파일이 %2개를 넘는다").arg(shown).arg(SSHClientConfig::maxFiles));
        // What another user could write is not followed, as the SSH client refuses it.
        if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & 022) != 0)
            return refuse(tr("%1: 다른 사용자가 바꿀 수 있는 파일이라 읽지 않는다").arg(shown));
        if (!file.open(QIODevice::ReadOnly))
            return refuse(tr("%1: 읽을 수 없다 — %2").arg(shown, file.errorString()));
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return refuse(tr("%1: UTF-8 글이 아니다").arg(shown));

        Segment head;
        head.kind = topFile ? Segment::Kind::always : Segment::Kind::inherits;
        head.owner = owner;
        head.where = shown;
        m_segments.push_back(std::move(head));
        int current = int(m_segments.size()) - 1;

        int number = 0;
        for (QStringView raw : QStringView(text).split(u'\n')) {
            ++number;
            if (raw.endsWith(u'\r'))
                raw.chop(1);
            const QString trimmed = trimHorizontal(raw);
            if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
                continue;
            const QString where = lineAt(shown, number);
            const ConfigLine line = splitLine(trimmed);
            if (!line.quotesClosed)
                return refuse(tr("%1: 따옴표가 닫히지 않았다").arg(where));
            const QString& keyword = line.keyword;
            if (keyword.isEmpty())
                return refuse(tr("%1: 읽을 수 없는 줄이다").arg(where));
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
                block.owner = owner;
                block.patterns = line.arguments;
                block.where = where;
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
                if (!readCriteria(line.arguments, where, block.criteria))
                    return false;
                m_segments.push_back(std::move(block));
                current = int(m_segments.size()) - 1;
            } else if (keyword == u"include") {
                if (!needArguments(0))
                    return false;
                for (const QString& argument : line.arguments) {
                    for (const QString& included : expandInclude(argument)) {
                        if (depth + 1 > SSHClientConfig::maxIncludeDepth)
                            return refuse(tr("%1: Include가 %2단계를 넘는다 — 파일이 자기 자신을 포함하는지 "
                                             "보십시오")
                                              .arg(where)
                                              .arg(SSHClientConfig::maxIncludeDepth));
                        if (!read(included, depth + 1, current, false))
                            return false;
                    }
                    // The lines after the Include go on in the block that holds it.
                    Segment after;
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
                const QString text = wholeLine(line.rest, true);
                if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
                    for (const QString& hop : text.split(u','))
                        if (!parseHop(hop))
                            return refuse(tr("%1: 점프 호스트를 읽을 수 없다: %2").arg(where, text));
                add(current, line, where, text);
            } else if (keyword == u"proxycommand") {
                if (!needArguments(0))
                    return false;
                add(current, line, where, wholeLine(line.rest, false));
            }
            // Every other keyword changes nothing a site keeps.
        }
        return true;
    }

private:
    bool refuse(const QString& sentence)
    {
        refusal = sentence;
        return false;
    }

    void add(int segment, const ConfigLine& line, const QString& where, const QString& text = QString())
    {
        m_segments[std::size_t(segment)].options.push_back(Option{line.keyword, line.arguments, text, where});
    }

    bool readCriteria(const QStringList& arguments, const QString& where, std::vector<Criterion>& criteria)
    {
        if (arguments.isEmpty())
            return refuse(tr("%1: Match에 조건이 없다").arg(where));
        int others = 0;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            Criterion criterion;
            QString attribute = arguments[i];
            if (attribute.startsWith(u'#'))
                break;
            criterion.negated = attribute.startsWith(u'!');
            if (criterion.negated)
                attribute.remove(0, 1);
            criterion.attribute = attribute.toLower();
            const QString& name = criterion.attribute;
            if (name == u"all") {
                const bool more = i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'#');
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
        glob_t matches{};
        if (::glob(QFile::encodeName(path).constData(), 0, nullptr, &matches) == 0)
            for (std::size_t i = 0; i < matches.gl_pathc; ++i)
                files.append(QFile::decodeName(matches.gl_pathv[i]));
        ::globfree(&matches);
        return files;
    }

    const SSHClientConfig::Context& m_context;
    std::vector<Segment>& m_segments;
};

// The values gathered for one name; the first obtained wins.
struct Gathered {
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<int> port;
    QStringList identityFiles;
    std::optional<QString> proxyJump; // "none" as written
    std::optional<QString> proxyCommand;
    std::optional<bool> strict;
    bool wantsFinalPass = false;
};

// "%" tokens and "${NAME}" of the environment; none when a token is unknown or a variable unset.
std::optional<QString> expandTokens(const QString& text, const QHash<QChar, QString>& tokens, QString& why)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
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
        } else if (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 2);
            if (close < 0) {
                why = text.mid(i);
                return std::nullopt;
            }
            const QString name = text.mid(i + 2, close - i - 2);
            if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
                why = QStringLiteral("${%1}").arg(name);
                return std::nullopt;
            }
            out.append(qEnvironmentVariable(name.toLocal8Bit().constData()));
            i = close;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::optional<QString> expandTilde(const QString& path, const QString& home)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return home + rest;
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry || !entry->pw_dir)
        return std::nullopt;
    return QFile::decodeName(entry->pw_dir) + rest;
}

} // namespace

SSHClientConfig::SSHClientConfig(Context context) : m_context(std::move(context))
{
    Segment top;
    m_segments.push_back(top);
    m_everyName.push_back(0);
}

QString SSHClientConfig::defaultPath(const QString& home)
{
    return home + QStringLiteral("/.ssh/config");
}

SSHClientConfig SSHClientConfig::load(const QString& path, Context context)
{
    SSHClientConfig config(std::move(context));
    config.m_segments.clear();
    config.m_everyName.clear();
    Reader reader(config.m_context, config.m_segments);
    if (!reader.read(path, 0, -1, true, &config.m_exists)) {
        config.m_refusal = reader.refusal;
        config.m_segments.clear();
    }
    if (config.m_segments.empty())
        config.m_segments.push_back(Segment());
    QSet<QString> seen;
    for (int i = 0; i < int(config.m_segments.size()); ++i) {
        const Segment& segment = config.m_segments[std::size_t(i)];
        if (segment.kind == Segment::Kind::host && segment.literalOnly) {
            for (const QString& pattern : segment.patterns) {
                auto& list = config.m_byName[pattern];
                if (list.empty() || list.back() != i)
                    list.push_back(i);
            }
        } else {
            config.m_everyName.push_back(i);
        }
        if (segment.kind == Segment::Kind::host)
            for (const QString& pattern : segment.patterns) {
                if (pattern.startsWith(u'!') || pattern.contains(u'*') || pattern.contains(u'?') ||
                    seen.contains(pattern))
                    continue;
                seen.insert(pattern);
                config.m_names.append(pattern);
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
    Resolution out;
    if (!m_refusal.isEmpty()) {
        out.refusal = m_refusal;
        return out;
    }
    Gathered got;
    got.user = overrides.user;
    got.port = overrides.port;
    if (overrides.proxyJump) {
        got.proxyJump = *overrides.proxyJump;
        got.proxyCommand = QStringLiteral("none");
    }

    std::vector<signed char> active(m_segments.size(), 0);
    // One pass over the file for `host` (the name itself, or its host name in the final pass).
    const auto pass = [&](const QString& host, bool finalPass) -> bool {
        std::fill(active.begin(), active.end(), 0);
        const std::vector<int>& own = m_byName.value(host);
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < m_everyName.size() || b < own.size()) {
            int index;
            if (b >= own.size() || (a < m_everyName.size() && m_everyName[a] < own[b]))
                index = m_everyName[a++];
            else
                index = own[b++];
            const Segment& segment = m_segments[std::size_t(index)];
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
                for (const Criterion& c : segment.criteria) {
                    bool r = false;
                    if (c.attribute == u"all") {
                        r = true;
                    } else if (c.attribute == u"canonical" || c.attribute == u"final") {
                        if (c.attribute == u"final")
                            got.wantsFinalPass = true;
                        r = finalPass;
                    } else if (c.attribute == u"host") {
                        QString current = host;
                        if (!finalPass && got.hostName) {
                            QString unused;
                            current =
                                expandTokens(*got.hostName, {{u'h', name}}, unused).value_or(*got.hostName);
                        }
                        r = matchList(current, c.argument, true) == 1;
                    } else if (c.attribute == u"originalhost") {
                        r = matchList(name, c.argument, true) == 1;
                    } else if (c.attribute == u"user") {
                        r = matchList(got.user.value_or(m_context.localUser), c.argument, false) == 1;
                    } else if (c.attribute == u"localuser") {
                        r = matchList(m_context.localUser, c.argument, false) == 1;
                    } else {
                        // exec and localnetwork: known only by running a command or asking the
                        // network, which an import does not do. Where it decides, the name is not
                        // taken.
                        if (result && context) {
                            out.refusal =
                                tr("%1: Match %2의 결과는 명령을 실행하거나 네트워크를 살펴야 알 수 있다")
                                    .arg(segment.where, c.attribute);
                            return false;
                        }
                        continue;
                    }
                    if (r == c.negated)
                        result = false;
                }
                on = context && result;
                break;
            }
            }
            active[std::size_t(index)] = on ? 1 : 0;
            if (!on)
                continue;
            for (const Option& option : segment.options) {
                const QString& first = option.arguments.first();
                if (option.keyword == u"hostname") {
                    if (!got.hostName)
                        got.hostName = first;
                } else if (option.keyword == u"user") {
                    if (!got.user)
                        got.user = first;
                } else if (option.keyword == u"port") {
                    if (!got.port)
                        got.port = portOf(first);
                } else if (option.keyword == u"identityfile") {
                    if (!got.identityFiles.contains(first))
                        got.identityFiles.append(first);
                } else if (option.keyword == u"stricthostkeychecking") {
                    if (!got.strict) {
                        const QString v = first.toLower();
                        got.strict = !(v == u"no" || v == u"off" || v == u"false");
                    }
                } else if (option.keyword == u"proxyjump") {
                    if (!got.proxyJump && !got.proxyCommand)
                        got.proxyJump = option.text;
                } else if (option.keyword == u"proxycommand") {
                    if (!got.proxyJump && !got.proxyCommand)
                        got.proxyCommand = option.text;
                }
            }
        }
        return true;
    };

    if (!pass(name, false))
        return out;
    QString why;
    QString hostName = name;
    if (got.hostName) {
        const auto expanded = expandTokens(*got.hostName, {{u'h', name}}, why);
        if (!expanded) {
            out.refusal = tr("%1: HostName의 %2를 풀 수 없다").arg(name, why);
            return out;
        }
        hostName = *expanded;
    }
    if (!isAddress(hostName))
        hostName = hostName.toLower();
    if (got.wantsFinalPass) {
        got.hostName = hostName;
        if (!pass(hostName, true))
            return out;
    }

    if (got.proxyCommand && got.proxyCommand->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        out.refusal = tr("%1: ProxyCommand로 잇는 호스트는 명령 없이는 닿을 수 없다").arg(name);
        return out;
    }

    Host host;
    host.name = name;
    host.hostName = hostName;
    host.portNamed = got.port;
    host.port = got.port.value_or(22);
    host.userNamed = got.user;
    host.user = got.user.value_or(m_context.localUser);
    host.strictHostKeyChecking = got.strict;
    const QHash<QChar, QString> tokens{{u'd', m_context.home},
                                       {u'h', hostName},
                                       {u'i', QString::number(::getuid())},
                                       {u'k', name},
                                       {u'L', m_context.localHostName.section(u'.', 0, 0)},
                                       {u'l', m_context.localHostName},
                                       {u'n', name},
                                       {u'p', QString::number(host.port)},
                                       {u'r', host.user},
                                       {u'u', m_context.localUser}};
    for (const QString& file : got.identityFiles) {
        if (file.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            continue;
        const auto tilde = expandTilde(file, m_context.home);
        const auto expanded = tilde ? expandTokens(*tilde, tokens, why) : std::nullopt;
        if (!expanded) {
            out.refusal = tr("%1: IdentityFile %2의 %3을 풀 수 없다").arg(name, file, tilde ? why : file);
            return out;
        }
        host.identityFiles.append(*expanded);
    }
    if (got.proxyJump) {
        const bool none = got.proxyJump->compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
        host.proxyJump = none ? QString() : *got.proxyJump;
        if (!none) {
            Hops hops = hopsOf(*got.proxyJump, overrides.depth);
            if (!hops.refusal.isEmpty()) {
                out.refusal = hops.refusal;
                return out;
            }
            host.jumps = std::move(hops.jumps);
        }
    }
    out.host = std::move(host);
    return out;
}

SSHClientConfig::Hops SSHClientConfig::hopsOf(const QString& proxyJump) const
{
    return hopsOf(proxyJump, 0);
}

SSHClientConfig::Hops SSHClientConfig::hopsOf(const QString& proxyJump, int depth) const
{
    Hops out;
    const QString text = proxyJump.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return out;
    // The SSH client dials the last hop with the ones before it as that hop's own jump hosts, and
    // the first one through whatever the file says of it: a file in which the hops lead back to
    // one another would never end.
    if (depth >= maxJumpHops) {
        out.refusal =
            tr("%1: 점프 호스트가 %2단계를 넘는다 — 서로를 거쳐 가는지 보십시오").arg(text).arg(maxJumpHops);
        return out;
    }
    const qsizetype comma = text.lastIndexOf(u',');
    const QString last = comma < 0 ? text : text.mid(comma + 1);
    const auto hop = parseHop(last);
    if (!hop) {
        out.refusal = tr("점프 호스트를 읽을 수 없다: %1").arg(text);
        return out;
    }
    Overrides overrides;
    overrides.depth = depth + 1;
    overrides.user = hop->user;
    overrides.port = hop->port;
    if (comma > 0)
        overrides.proxyJump = text.left(comma);
    Resolution resolved = resolve(hop->host, overrides);
    if (!resolved.host) {
        out.refusal = resolved.refusal;
        return out;
    }
    if (resolved.host->jumps.size() >= std::size_t(maxJumpHops)) {
        out.refusal =
            tr("%1: 점프 호스트가 %2단계를 넘는다 — 서로를 거쳐 가는지 보십시오").arg(text).arg(maxJumpHops);
        return out;
    }
    // Each hop keeps its own host-key rule: what the target may skip, a hop does not.
    out.jumps = std::move(resolved.host->jumps);
    out.jumps.push_back(JumpHop{resolved.host->hostName, resolved.host->port, resolved.host->user,
                                resolved.host->identityFiles, resolved.host->strictHostKeyChecking == false});
    return out;
}

} // namespace tavik
