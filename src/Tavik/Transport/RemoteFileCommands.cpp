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
    // Run as the login user with the staged file as $1 and the target as $2; only install itself
    // runs as root, which is all a sudoers rule for it allows. The target is where a link there
    // leads, a dangling one too, as every other upload writes through a link; resolved as the
    // login user, so a link is followed only as far as that user can see. A file that is replaced
    // keeps its mode, owner and group (stat needs no read right on the file); a new one belongs to
    // root and takes the staged file's mode without group and other write, never wider than what
    // was sent. GNU tools first, the BSD forms where those are missing. The "x" keeps a name's own
    // trailing line feeds from being taken for the end of the answer.
    static const QString script = QStringLiteral(
        "t=$({ readlink -v -f -- \"$2\" || realpath -- \"$2\"; } && echo x) && t=${t%??} && [ -n \"$t\" ] "
        "|| exit 1; "
        "attrs() { stat -c \"$1\" -- \"$3\" 2>/dev/null || stat -f \"$2\" -- \"$3\"; }; "
        "if [ -e \"$t\" ]; then "
        "set -- \"$1\" \"$t\" $(attrs \"%a %u %g\" \"%Lp %u %g\" \"$t\"); "
        "[ $# -eq 5 ] && exec sudo -n install -o \"$4\" -g \"$5\" -m \"$3\" -- \"$1\" \"$2\"; "
        "else "
        "set -- \"$1\" \"$t\" $(attrs %a %Lp \"$1\"); "
        "[ $# -eq 3 ] && exec sudo -n install -o 0 -g 0 -m \"$(printf %o $((0$3 & 0755)))\" -- \"$1\" "
        "\"$2\"; "
        "fi; exit 1");
    const QString s = q(stagingFile);
    return QStringLiteral("sh -c ") + RemoteShell::singleQuoted(script) + QStringLiteral(" sh ") + s + u' ' +
           q(remotePath) + QStringLiteral(" && rm -f -- ") + s + QStringLiteral(" && rmdir -- ") +
           q(stagingFolder);
}

QString removeStagingCommand(const QString& stagingFolder)
{
    return QStringLiteral("rm -rf -- ") + q(stagingFolder);
}

} // namespace tavik::RemoteFileCommands
