#include "Tavik/UI/Window/MainWindow.h"

#include <QApplication>
#include <QWidget>

namespace tavik {

QString MainWindow::tag()
{
    return QStringLiteral("tavik.main");
}

bool MainWindow::focusExisting()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->property(propertyName).toString() == tag()) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    return false;
}

} // namespace tavik
