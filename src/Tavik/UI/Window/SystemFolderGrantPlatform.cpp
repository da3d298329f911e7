/*
 * Asks the user for a folder through a modal Qt file dialog and hands the chosen path back, or
 * nullopt when there is none. One shared instance serves all callers of
 * FolderGrantPlatform::system().
 */
#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QWidget>

namespace tavik {

namespace {

// The folder grants of this machine, asking through a modal folder panel over the frontmost window.
class SystemFolderGrantPlatform final : public FolderGrantPlatform {
public:
    std::optional<QString> chooseFolder(const PanelRequest& request) override
    {
        QWidget* window = QApplication::activeWindow();
        if (!window) {
            // With no active window the first visible top-level one becomes the parent; if there
            // is none either, the panel opens without a parent.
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
        // exec() blocks the caller until the panel closes, and cancelling it counts as no choice.
        if (panel.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = panel.selectedFiles();
        if (chosen.isEmpty() || chosen.front().isEmpty())
            return std::nullopt;
        return chosen.front();
    }
};

} // namespace

FolderGrantPlatform& FolderGrantPlatform::system()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static SystemFolderGrantPlatform platform;
    return platform;
}

} // namespace tavik
