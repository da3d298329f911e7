/*
 * Holds one SSH folder URL for the whole process, empty until a grant succeeds. ensure goes from
 * no sandbox, to the URL already held, to the stored bookmark through restore, and opens the panel
 * through askUser only when those fail. Both restore and askUser set the URL only after the
 * platform has started access.
 */
#include "Tavik/App/FolderGrants/SSHFolderAccess.h"

#include "Tavik/Transport/RealHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace tavik {

namespace {

std::optional<QUrl>& heldSSHFolder()
{
    static std::optional<QUrl> url;
    return url;
}

} // namespace

const std::optional<QUrl>& SSHFolderAccess::accessedURL()
{
    return heldSSHFolder();
}

bool SSHFolderAccess::restore(FolderGrantPlatform& platform)
{
    // Outside the sandbox the settings are not read; the result is true only if askUser has
    // already set a folder.
    if (!platform.isSandboxed())
        return heldSSHFolder().has_value();
    if (heldSSHFolder())
        return true;
    const auto path = platform.restoreStoredGrant(bookmarkKey);
    if (!path)
        return false;
    heldSSHFolder() = QUrl::fromLocalFile(*path);
    return true;
}

bool SSHFolderAccess::askUser(FolderGrantPlatform& platform)
{
    FolderGrantPlatform::PanelRequest request;
    request.startFolder = QDir(RealHome::path()).filePath(QStringLiteral(".ssh"));
    request.message =
        QCoreApplication::translate("Tavik", "SSH 설정·키·known_hosts를 읽으려면 폴더를 열어 주십시오. 보통 "
                                             "~/.ssh 입니다. 키를 다른 곳에 두었다면 "
                                             "사용자의 홈 폴더를 선택하셔도 됩니다.");
    request.confirmTitle = QCoreApplication::translate("Tavik", "이 폴더 열기");
    request.showsHiddenFiles = true;
    const auto chosen = platform.chooseFolder(request);
    if (!chosen || chosen->isEmpty())
        return false;
    // Returning here leaves an earlier folder and its bookmark as they were.
    if (!platform.startAccess(*chosen))
        return false;
    heldSSHFolder() = QUrl::fromLocalFile(*chosen);
    // With no bookmark the grant still holds for this run, and the settings keep their old value.
    if (const auto bookmark = platform.makeBookmark(*chosen))
        QSettings().setValue(bookmarkKey, *bookmark);
    return true;
}

bool SSHFolderAccess::ensure(FolderGrantPlatform& platform)
{
    if (!platform.isSandboxed())
        return true;
    if (heldSSHFolder())
        return true;
    if (restore(platform))
        return true;
    return askUser(platform);
}

void SSHFolderAccess::resetForTesting()
{
    heldSSHFolder().reset();
}

} // namespace tavik
