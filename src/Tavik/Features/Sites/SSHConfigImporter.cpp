#include "Tavik/Features/Sites/SSHConfigImporter.h"

#include "Tavik/Transport/RealHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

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

QString unquote(const QString& value)
{
    if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"')) ||
                              (value.startsWith(u'\'') && value.endsWith(u'\''))))
        return value.sliced(1, value.size() - 2);
    return value;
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

    QStringList patterns;
    Block block;
    const auto finishBlock = [&] {
        // Settings written before the first Host line stay for the first block.
        if (patterns.isEmpty())
            return;
        for (const QString& pattern : patterns) {
            // A wildcard pattern is no host, nor is a quoted empty one.
            if (pattern.isEmpty() || pattern.contains(u'*') || pattern.contains(u'?'))
                continue;
            entries.append(ImportEntry{pattern, block.hostName.isEmpty() ? pattern : block.hostName,
                                       block.user, block.port, block.identityFile, block.proxyJump,
                                       block.strictHostKeyChecking});
        }
        patterns.clear();
        block = Block();
    };

    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        const QString line = trimHorizontal(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;

        QString keyword;
        QStringList values;
        const qsizetype equals = line.indexOf(u'=');
        if (equals >= 0 && !line.first(equals).contains(u' ')) {
            keyword = line.first(equals);
            values.append(trimHorizontal(QStringView(line).sliced(equals + 1)));
        } else {
            const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
            if (pieces.size() < 2)
                continue;
            keyword = pieces.first();
            values = pieces.mid(1);
        }
        keyword = keyword.toLower();
        for (QString& value : values)
            value = unquote(value);
        const QString& first = values.first();

        if (keyword == u"host") {
            finishBlock();
            patterns = values;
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
        // Every other keyword (Match among them) is ignored; lines after Match stay in the block.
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
