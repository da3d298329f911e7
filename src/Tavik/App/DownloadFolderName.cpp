/*
 * Finds the local name for a downloaded row. For a root row that needsServer picks out, the shell
 * line from command is run on the server, realPath reads its result, and the path found goes into
 * of. Other rows need no lookup.
 */
#include "Tavik/App/DownloadFolderName.h"

#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteShell.h"

#include <QCoreApplication>

namespace tavik {

namespace {

bool namesNoFolder(const QString& name)
{
    // "~" is a safe name on this computer, but a shell reads it as the home folder.
    return !PathWords::isSafeEntryName(name) || name == QLatin1String("~");
}

} // namespace

bool DownloadFolderName::needsServer(const FileNode& node)
{
    // "/" is already absolute, so a lookup would add nothing; of names it through serverRoot.
    return node.isRoot() && node.path() != QLatin1String("/") &&
           namesNoFolder(PathWords::lastComponent(node.path()));
}

QString DownloadFolderName::command(const QString& path)
{
    // With && a failed cd gives a non-zero exit status, which realPath turns into no path.
    return QStringLiteral("cd -- ") + RemoteShell::quoteRemotePath(path) + QStringLiteral(" && pwd");
}

std::optional<QString> DownloadFolderName::realPath(const CommandResult& result)
{
    if (result.exitStatus != 0)
        return std::nullopt;
    QString path = result.stdout;
    if (path.endsWith(QLatin1Char('\n')))
        path.chop(1);
    // Only the line break pwd adds was cut; one still left means further lines or a folder name
    // with a break in it.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\n')))
        return std::nullopt;
    return path;
}

QString DownloadFolderName::of(const FileNode& node, const QString& host,
                               const std::optional<QString>& realPath)
{
    const QString own = PathWords::lastComponent(node.path());
    if (!node.isRoot())
        return own;
    // "/" is the only absolute path whose last name is no name.
    const QString name = PathWords::lastComponent(realPath.value_or(node.path()));
    return namesNoFolder(name) ? serverRoot(host) : name;
}

QString DownloadFolderName::serverRoot(const QString& host)
{
    const QString named = QCoreApplication::translate("Tavik", "%1 루트").arg(host);
    if (!host.isEmpty() && !namesNoFolder(named))
        return named;
    return QCoreApplication::translate("Tavik", "서버 루트");
}

} // namespace tavik
