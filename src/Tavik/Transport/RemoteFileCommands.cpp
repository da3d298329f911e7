#include "Tavik/Transport/RemoteFileCommands.h"

#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteShell.h"

namespace tavik::RemoteFileCommands {

namespace {

QString q(const QString& path)
{
    return RemoteShell::quoteRemotePath(path);
}

} // namespace

QString deleteCommand(const QString& path)
{
    const QString p = q(path);
    return QStringLiteral("if [ -d %1 ] && [ ! -L %1 ]; then rmdir -- %1; else rm -f -- %1; fi").arg(p);
}

QString makeDirectoryCommand(const QString& path)
{
    return QStringLiteral("mkdir -- ") + q(path);
}

QString renameCommand(const QString& from, const QString& to)
{
    const QString oldPath = q(from);
    const QString newPath = q(to);
    return QStringLiteral("if [ -e ") + newPath + QStringLiteral(" ] || [ -L ") + newPath +
           QStringLiteral(" ]; then exit 17; else mv -- ") + oldPath + u' ' + newPath +
           QStringLiteral("; fi");
}

QString stagingFolder(const QString& remotePath, const QString& token)
{
    return QStringLiteral("/tmp/.tavik-staging-") + token + u'-' + PathWords::lastComponent(remotePath);
}

QString stagingFile(const QString& stagingFolder, const QString& remotePath)
{
    return stagingFolder + u'/' + PathWords::lastComponent(remotePath);
}

QString makeStagingFolderCommand(const QString& stagingFolder)
{
    return QStringLiteral("mkdir -m 700 -- ") + q(stagingFolder);
}

QString installCommand(const QString& stagingFolder, const QString& stagingFile, const QString& remotePath)
{
    const QString s = q(stagingFile);
    return QStringLiteral("sudo -n install -b -o root -g root -m 644 -- ") + s + u' ' + q(remotePath) +
           QStringLiteral(" && rm -f -- ") + s + QStringLiteral(" && rmdir -- ") + q(stagingFolder);
}

QString removeStagingCommand(const QString& stagingFolder)
{
    return QStringLiteral("rm -rf -- ") + q(stagingFolder);
}

} // namespace tavik::RemoteFileCommands
