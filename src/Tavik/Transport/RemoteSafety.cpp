#include "Tavik/Transport/RemoteSafety.h"

#include "Tavik/Transport/RemoteShell.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>

namespace tavik {

namespace {

struct Split {
    QString folder;
    QString name;
};

// Folder part and last component; trailing slashes are ignored, an entry directly under the
// root has the folder "/", a path without any slash has an empty folder.
Split splitPath(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), trimmed};
    QString folder = trimmed.left(slash);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    return {folder, trimmed.mid(slash + 1)};
}

// A path the safety commands must not act on: nothing beside which to keep the copy.
bool hasNoFolderOfItsOwn(const Split& split)
{
    return split.folder.isEmpty() || split.name.isEmpty() || split.name == QLatin1String(".") ||
           split.name == QLatin1String("..");
}

QString shown(const QString& path)
{
    return path.isEmpty() ? QCoreApplication::translate("Tavik", "(빈 경로)") : path;
}

} // namespace

RemoteSafetyCommand RemoteSafety::trashCommand(const QString& path, const QString& stamp)
{
    const Split split = splitPath(path);
    if (hasNoFolderOfItsOwn(split))
        return {std::nullopt,
                QCoreApplication::translate("Tavik", "휴지통으로 옮길 수 없는 경로다: %1").arg(shown(path))};
    const QString trash = split.folder + QLatin1Char('/') + trashFolderName;
    const QString trashed = trash + QLatin1Char('/') + split.name + QLatin1Char('.') + stamp;
    // "--" everywhere: a path that begins with a dash is a path, never an option.
    return {QStringLiteral("mkdir -p -- ") + RemoteShell::quoteRemotePath(trash) +
                QStringLiteral(" && mv -- ") + RemoteShell::quoteRemotePath(path) + QLatin1Char(' ') +
                RemoteShell::quoteRemotePath(trashed),
            QString()};
}

RemoteSafetyCommand RemoteSafety::backupCommand(const QString& path, const QString& stamp)
{
    const Split split = splitPath(path);
    if (hasNoFolderOfItsOwn(split))
        return {std::nullopt,
                QCoreApplication::translate("Tavik", "백업할 수 없는 경로다: %1").arg(shown(path))};
    const QString backup = split.folder + QLatin1Char('/') + backupFolderName;
    const QString copy = backup + QLatin1Char('/') + split.name + QLatin1Char('.') + stamp;
    const QString quoted = RemoteShell::quoteRemotePath(path);
    const QString copied = RemoteShell::quoteRemotePath(copy);
    // A copy cut short (a full disk) would pass for a backup and keep the room the upload needs: it
    // goes. Nor does a copy keep set-id bits: an old program left beside the new one must not run
    // with its owner's rights.
    return {QStringLiteral("if [ -e ") + quoted + QStringLiteral(" ]; then mkdir -p -- ") +
                RemoteShell::quoteRemotePath(backup) + QStringLiteral(" && { cp -p -- ") + quoted +
                QLatin1Char(' ') + copied + QStringLiteral(" && chmod ug-s -- ") + copied +
                QStringLiteral(" || { rm -f -- ") + copied + QStringLiteral("; exit 1; }; }; fi"),
            QString()};
}

QString RemoteSafety::stamp(const QDateTime& date)
{
    return QLocale::c().toString(date.toTimeZone(QTimeZone::utc()), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

} // namespace tavik
