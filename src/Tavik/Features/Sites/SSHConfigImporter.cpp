#include "Tavik/Features/Sites/SSHConfigImporter.h"

#include "Tavik/Transport/RealHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include <glob.h>

namespace tavik {

namespace {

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
// "#" ends the line. A line whose quotes do not close, or whose keyword has no argument, cannot
// be read.
struct ConfigLine {
    QString keyword; // lower-cased
    QStringList arguments;
    bool readable = false;
};

ConfigLine splitLine(QStringView line)
{
    ConfigLine out;
    qsizetype at = 0;
    if (line.startsWith(u'"')) {
        const qsizetype close = line.indexOf(u'"', 1);
        if (close < 0)
            return out;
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
        if (!quote.isNull())
            return out;
        out.arguments.append(argument);
    }
    // Keywords are ASCII words: anything else (a no-break or ideographic space between a keyword
    // and its argument, say) leaves no keyword the client knows, and it refuses the file.
    const bool isWord = std::all_of(out.keyword.cbegin(), out.keyword.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    });
    if (!isWord)
        out.keyword.clear();
    out.readable = !out.keyword.isEmpty() && !out.arguments.isEmpty();
    return out;
}

std::optional<qint64> parseInteger(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString expandHome(const QString& path)
{
    return path.startsWith(u'~') ? RealHome::path() + path.mid(1) : path;
}

struct Block {
    QString hostName;
    std::optional<QString> user;
    std::optional<qint64> port;
    std::optional<QString> identityFile;
    std::optional<QString> proxyJump;
    std::optional<bool> strictHostKeyChecking;
};

// The files an Include argument names, as the SSH client reads them: "~" is the real home, a
// relative path lies in the SSH folder (where the top file is), and wildcards are expanded into
// the matching paths in sorted order. A path that matches nothing names no file.
QStringList resolveInclude(const QString& value, const QString& sshFolder)
{
    QString path = expandHome(value);
    if (!path.startsWith(u'/'))
        path = sshFolder + QLatin1Char('/') + path;
    QStringList files;
    glob_t matches{};
    if (::glob(QFile::encodeName(path).constData(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i)
            files.append(QFile::decodeName(matches.gl_pathv[i]));
    }
    ::globfree(&matches);
    return files;
}

using ImportEntry = SSHConfigImporter::Entry;

// `budget` counts down the files this parse may still read; relative Include paths lie in
// `sshFolder`.
QList<ImportEntry> parseFile(const QString& path, const QString& sshFolder, int depth, int& budget)
{
    QList<ImportEntry> entries;
    if (depth > SSHConfigImporter::maxIncludeDepth || budget <= 0)
        return entries;
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return entries;
    --budget;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return entries;

    // No patterns yet: the settings before the first Host line, which become the first block's
    // starting values. An empty list: a block whose settings reach no entry (after a Match line, or
    // a Host line that cannot be read). A spoiled block (a line in it cannot be read) yields no
    // entry either: the client refuses such a file, so none of its settings are half taken.
    std::optional<QStringList> patterns;
    bool spoiled = false;
    Block block;
    const auto finishBlock = [&] {
        if (!patterns)
            return;
        if (!spoiled) {
            for (const QString& pattern : *patterns) {
                // A wildcard pattern is no host, nor is a quoted empty one.
                if (pattern.isEmpty() || pattern.contains(u'*') || pattern.contains(u'?'))
                    continue;
                entries.append(ImportEntry{pattern, block.hostName.isEmpty() ? pattern : block.hostName,
                                           block.user, block.port, block.identityFile, block.proxyJump,
                                           block.strictHostKeyChecking});
            }
        }
        spoiled = false;
        block = Block();
    };

    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        const QString line = trimHorizontal(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;

        const ConfigLine parsed = splitLine(line);
        const QString& keyword = parsed.keyword;
        if (!parsed.readable) {
            // A line that may start a block starts one that reaches no host, so the lines below it
            // never land on the block above; any other line spoils its own block.
            if (keyword.isEmpty() || keyword == u"host" || keyword == u"match") {
                finishBlock();
                patterns = QStringList();
            } else {
                spoiled = true;
            }
            continue;
        }
        const QString& first = parsed.arguments.first();

        if (keyword == u"host") {
            finishBlock();
            patterns = parsed.arguments;
        } else if (keyword == u"match") {
            // Its conditions are not evaluated here: what follows it applies to no known host.
            finishBlock();
            patterns = QStringList();
        } else if (keyword == u"hostname") {
            block.hostName = first;
        } else if (keyword == u"user") {
            block.user = first;
        } else if (keyword == u"port") {
            block.port = parseInteger(first);
        } else if (keyword == u"identityfile") {
            block.identityFile = expandHome(first);
        } else if (keyword == u"proxyjump") {
            block.proxyJump = first;
        } else if (keyword == u"stricthostkeychecking") {
            const QString v = first.toLower();
            block.strictHostKeyChecking = !(v == u"no" || v == u"off" || v == u"false");
        } else if (keyword == u"include") {
            for (const QString& included : resolveInclude(first, sshFolder))
                entries.append(parseFile(included, sshFolder, depth + 1, budget));
        }
        // Every other keyword is ignored.
    }
    finishBlock();
    return entries;
}

} // namespace

QString SSHConfigImporter::defaultConfigPath()
{
    return RealHome::path() + QStringLiteral("/.ssh/config");
}

QList<SSHConfigImporter::Entry> SSHConfigImporter::parse(const QString& path, int depth)
{
    int budget = maxFilesRead;
    return parseFile(path, QFileInfo(path).absolutePath(), depth, budget);
}

QList<Site> SSHConfigImporter::makeSites(const QList<Entry>& entries, const QList<Site>& existing,
                                         const std::optional<QUuid>& parentID)
{
    QSet<QString> names;
    for (const Site& site : existing)
        names.insert(site.name.normalized(QString::NormalizationForm_C));
    QList<Site> sites;
    for (const Entry& entry : entries) {
        if (names.contains(entry.alias.normalized(QString::NormalizationForm_C)))
            continue;
        Site site;
        site.parentID = parentID;
        site.name = entry.alias;
        site.host = entry.hostName;
        site.settings.username = entry.user;
        site.settings.port = entry.port;
        site.settings.identityFile = entry.identityFile;
        site.settings.jumpHost = entry.proxyJump;
        site.importedFromSSHConfig = true;
        site.sshConfigAlias = entry.alias;
        sites.append(std::move(site));
    }
    return sites;
}

} // namespace tavik
