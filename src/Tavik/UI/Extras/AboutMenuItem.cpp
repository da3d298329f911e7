#include "Tavik/UI/Extras/AboutMenuItem.h"

#include <QApplication>
#include <QWidget>

namespace tavik {

namespace {

// The about window that the opening action left on screen, found by its identifier.
QWidget* openAboutWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(AboutMenuItem::windowID) && window->isVisible())
            return window;
    return nullptr;
}

} // namespace

AboutMenuItem::AboutMenuItem(std::function<void(const QString&)> openWindow, QObject* parent)
    : QAction(QCoreApplication::translate("Tavik", "Tavik에 관하여"), parent)
{
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, [openWindow = std::move(openWindow)] {
        if (openWindow) {
            openWindow(QString::fromLatin1(windowID));
        }
        // The window just opened comes up in front: the one that was active when the item was
        // chosen (the main window, as a rule) must not be raised back over it.
        if (QWidget* window = openAboutWindow()) {
            window->raise();
            window->activateWindow();
        }
    });
}

} // namespace tavik
