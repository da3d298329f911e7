/*
 * Takes paths apart and joins them purely as text, never asking a file system, so links and ".."
 * are not resolved. lastComponent() and parent() strip trailing slashes first, so /srv/a/ and
 * /srv/a give the same answers.
 */
#include "Tavik/Transport/PathWords.h"

namespace tavik::PathWords {

namespace {

QString withoutTrailingSlashes(const QString& path)
{
    qsizetype end = path.size();
    // Stopping at one character keeps the root: "///" becomes "/", not an empty text.
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.left(end);
}

} // namespace

QString lastComponent(const QString& path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QStringLiteral("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString parent(const QString& path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QStringLiteral("/"))
        return trimmed;
    qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    // Slashes before the last component belong to the separator, not to the parent.
    while (slash > 0 && trimmed.at(slash - 1) == u'/')
        --slash;
    // For /srv//a the last slash is at 5 and the loop steps back to 4, leaving /srv; for /srv it
    // is 0, which means the root.
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QString join(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString droppingTrailingSlash(const QString& path)
{
    if (path.size() > 1 && path.endsWith(u'/'))
        return path.chopped(1);
    return path;
}

bool isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace tavik::PathWords
