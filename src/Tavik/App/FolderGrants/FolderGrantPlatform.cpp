#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

namespace tavik {

bool FolderGrantPlatform::isSandboxed() const
{
    return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
}

std::optional<QString> FolderGrantPlatform::chooseFolder(const PanelRequest& request)
{
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible()) {
                window = top;
                break;
            }
        }
    }
    if (window) {
        window->raise();
        window->activateWindow();
    }
    QFileDialog panel(window, request.message, request.startFolder);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, request.confirmTitle);
    if (request.showsHiddenFiles)
        panel.setFilter(panel.filter() | QDir::Hidden);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

std::optional<QByteArray> FolderGrantPlatform::makeBookmark(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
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

FolderGrantPlatform& FolderGrantPlatform::system()
{
    static FolderGrantPlatform platform;
    return platform;
}

std::optional<QString> FolderGrantPlatform::restoreStoredGrant(const QString& bookmarkKey)
{
    QSettings settings;
    const QVariant stored = settings.value(bookmarkKey);
    if (!stored.isValid())
        return std::nullopt;
    const auto resolved = resolveBookmark(stored.toByteArray());
    if (!resolved || !startAccess(resolved->path)) {
        settings.remove(bookmarkKey);
        return std::nullopt;
    }
    if (resolved->isStale) {
        if (const auto fresh = makeBookmark(resolved->path))
            settings.setValue(bookmarkKey, *fresh);
    }
    return resolved->path;
}

} // namespace tavik
