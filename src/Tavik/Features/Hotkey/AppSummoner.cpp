#include "Tavik/Features/Hotkey/AppSummoner.h"

#include <QGuiApplication>
#include <QWindow>

namespace tavik {

QList<QWindow*> AppSummoner::mainCapableWindows()
{
    QList<QWindow*> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (type == Qt::Window || type == Qt::Dialog) {
            windows.append(window);
        }
    }
    return windows;
}

void AppSummoner::toggle()
{
    const QList<QWindow*> windows = mainCapableWindows();
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // There is no application-wide hide on this platform: minimising every window is the same to the
        // user.
        for (QWindow* window : windows) {
            if (window->isVisible()) {
                window->showMinimized();
            }
        }
        return;
    }
    // The last window walked ends up as the key window.
    for (QWindow* window : windows) {
        if (!window->isVisible() && window->windowState() != Qt::WindowMinimized) {
            continue;
        }
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
    }
}

} // namespace tavik
