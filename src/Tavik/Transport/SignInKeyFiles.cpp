#include "Tavik/Transport/SignInKeyFiles.h"

namespace tavik {

QStringList SignInKeyFiles::of(const EmbeddedTransportConfig& config, const QString& home)
{
    QStringList files;
    if (config.auth != AuthMethod::password && config.identityFile)
        files.append(*config.identityFile);
    if (config.auth == AuthMethod::automatic)
        files << home + QStringLiteral("/.ssh/id_ed25519") << home + QStringLiteral("/.ssh/id_rsa");
    return files;
}

QString SignInKeyFiles::expanded(const QString& path, const QString& home)
{
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

} // namespace tavik
