/*
 * Builds one shell word from a remote path by single-quoting it, with a home prefix kept outside
 * the single quotes so the shell still expands it.
 */
#include "Tavik/Transport/RemoteShell.h"

namespace tavik {

QString RemoteShell::singleQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString RemoteShell::quoteRemotePath(const QString& path)
{
    const QString home = QStringLiteral("\"$HOME\"");
    if (path == QLatin1String("~"))
        return home;
    // ~/a b becomes "$HOME"/'a b', while ~bob/x stays literal.
    if (path.startsWith(QLatin1String("~/")))
        return home + QLatin1Char('/') + singleQuoted(path.mid(2));
    return singleQuoted(path);
}

} // namespace tavik
