#include "Tavik/App/FolderGrants/LocalFolderAccess.h"

#include "Tavik/Transport/RealHome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace tavik {

namespace {

std::optional<QUrl>& held()
{
    static std::optional<QUrl> url;
    return url;
}

} // namespace

const std::optional<QUrl>& LocalFolderAccess::accessedURL()
{
    return held();
}

std::optional<QString> LocalFolderAccess::ask(FolderGrantPlatform& platform)
{
    QSettings settings;
    FolderGrantPlatform::PanelRequest request;
    const QString stored = settings.value(rootPathKey).toString();
    request.startFolder = stored.isEmpty() ? RealHome::path() : stored;
    request.message =
        QCoreApplication::translate("Tavik", "로컬 파일 패널의 최상위폴더로 지정할 폴더를 고르십시오.");
    request.confirmTitle = QCoreApplication::translate("Tavik", "이 폴더 열기");
    const auto chosen = platform.chooseFolder(request);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;

    if (held())
        platform.stopAccess(held()->toLocalFile());
    if (platform.startAccess(*chosen))
        held() = QUrl::fromLocalFile(*chosen);
    else
        held().reset();
    // Kept even when access could not be started, so the choice is still the pane's root.
    if (const auto bookmark = platform.makeBookmark(*chosen))
        settings.setValue(bookmarkKey, *bookmark);
    settings.setValue(rootPathKey, *chosen);
    return chosen;
}

void LocalFolderAccess::restore(FolderGrantPlatform& platform)
{
    if (held())
        return;
    QSettings settings;
    // A chosen folder that is not there at start-up (a disk not mounted, a share not up yet) stays
    // chosen: this run shows the home folder instead, and the next run looks for it again.
    const QString stored = settings.value(rootPathKey).toString();
    if (!stored.isEmpty() && !QFileInfo(stored).isDir())
        return;
    const bool hadBookmark = settings.contains(bookmarkKey);
    const auto path = platform.restoreStoredGrant(bookmarkKey);
    if (!path) {
        if (hadBookmark)
            settings.remove(rootPathKey);
        return;
    }
    held() = QUrl::fromLocalFile(*path);
    settings.setValue(rootPathKey, *path);
}

void LocalFolderAccess::resetForTesting()
{
    held().reset();
}

} // namespace tavik
