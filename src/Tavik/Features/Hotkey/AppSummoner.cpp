#include "Tavik/Features/Hotkey/AppSummoner.h"

#include "Tavik/Features/Hotkey/X11Activation.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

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
    std::stable_partition(windows.begin(), windows.end(),
                          [](const QWindow* window) { return window->modality() == Qt::NonModal; });
    return windows;
}

void AppSummoner::toggle(std::optional<std::uint32_t> userTime)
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
    QWindow* last = nullptr;
    for (QWindow* window : windows) {
        if (!window->isVisible() && window->windowState() != Qt::WindowMinimized) {
            continue;
        }
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
        last = window;
    }
    // The press came on a connection of its own: the activation above carries an older time than
    // the focus the other program got since, and is refused where times are compared.
    if (last && userTime) {
        X11Activation::activate(*last, *userTime);
    }
}

} // namespace tavik
