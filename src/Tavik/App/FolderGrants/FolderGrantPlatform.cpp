/*
 * Stores a folder grant as the UTF-8 bytes of its path and checks the folder again on every
 * restore. restoreStoredGrant runs the virtual steps in order, resolveBookmark, startAccess, then
 * makeBookmark for a stale result, so a subclass changes its outcome by overriding them. No handle
 * is kept open here, which is why stopAccess is empty.
 */
#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tavik {

bool FolderGrantPlatform::isSandboxed() const
{
    return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
}

std::optional<QByteArray> FolderGrantPlatform::makeBookmark(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    // Normalises first: "/srv/a/../b/" is stored as "/srv/b".
    return QDir::cleanPath(path).toUtf8();
}

std::optional<FolderGrantPlatform::ResolvedBookmark>
FolderGrantPlatform::resolveBookmark(const QByteArray& bookmark)
{
    const QString path = QString::fromUtf8(bookmark);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return ResolvedBookmark{path, false};
}

bool FolderGrantPlatform::startAccess(const QString& path)
{
    const QFileInfo folder(path);
    return folder.isDir() && folder.isReadable() && folder.isExecutable();
}

void FolderGrantPlatform::stopAccess(const QString&) {}

std::optional<QString> FolderGrantPlatform::restoreStoredGrant(const QString& bookmarkKey)
{
    QSettings settings;
    const QVariant stored = settings.value(bookmarkKey);
    if (!stored.isValid())
        return std::nullopt;
    const auto resolved = resolveBookmark(stored.toByteArray());
    // Either failure drops the key, so a folder that is merely absent now loses its bookmark too.
    if (!resolved || !startAccess(resolved->path)) {
        settings.remove(bookmarkKey);
        return std::nullopt;
    }
    // The base resolveBookmark reports false here, so only an override leads to renewal.
    if (resolved->isStale) {
        if (const auto fresh = makeBookmark(resolved->path))
            settings.setValue(bookmarkKey, *fresh);
    }
    return resolved->path;
}

} // namespace tavik
