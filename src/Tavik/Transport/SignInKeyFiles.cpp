#include "Tavik/Transport/SignInKeyFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {

namespace {

// One file: its inode where it exists, else its cleaned path.
using FileIdentity = std::variant<std::pair<dev_t, ino_t>, QString>;

FileIdentity identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        return std::pair(info.st_dev, info.st_ino);
    return QDir::cleanPath(path);
}

} // namespace

QStringList SignInKeyFiles::of(const EmbeddedTransportConfig& config, const QString& home)
{
    QStringList candidates;
    if (config.auth != AuthMethod::password && config.identityFile)
        candidates.append(*config.identityFile);
    if (config.auth != AuthMethod::password)
        candidates.append(config.moreIdentityFiles);
    if (config.auth == AuthMethod::automatic && config.defaultKeys)
        candidates << home + QStringLiteral("/.ssh/id_ed25519") << home + QStringLiteral("/.ssh/id_rsa");
    // A key file set to a default key is one file under two names: offered twice, it would use one
    // of the server's allowed attempts for nothing and have its passphrase asked twice.
    QStringList files;
    std::vector<FileIdentity> seen;
    for (const QString& candidate : std::as_const(candidates)) {
        FileIdentity identity = identityOf(expanded(candidate, home));
        if (std::find(seen.begin(), seen.end(), identity) != seen.end())
            continue;
        seen.push_back(std::move(identity));
        files.append(candidate);
    }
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

QString SignInKeyFiles::shown(const QString& path, const QString& home)
{
    // Only the whole folder: "/home/ops2/key" is no key of "/home/ops".
    QString root = home;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty())
        return path;
    if (path == root)
        return QStringLiteral("~");
    if (path.startsWith(root + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(root.size());
    return path;
}

} // namespace tavik
