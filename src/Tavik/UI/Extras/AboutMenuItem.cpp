#include "Tavik/UI/Extras/AboutMenuItem.h"

#include <QApplication>
#include <QWidget>

namespace tavik {

AboutMenuItem::AboutMenuItem(std::function<void(const QString&)> openWindow, QObject* parent)
    : QAction(QCoreApplication::translate("Tavik", "Tavik에 관하여"), parent)
{
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, [openWindow = std::move(openWindow)] {
        if (openWindow) {
            openWindow(QString::fromLatin1(windowID));
        }
        if (QWidget* window = QApplication::activeWindow()) {
            window->raise();
            window->activateWindow();
        }
    });
}

} // namespace tavik
