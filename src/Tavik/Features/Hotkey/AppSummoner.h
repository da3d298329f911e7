#pragma once

#include <QList>

class QWindow;

namespace tavik {

// Hides the application when it is in front, else brings its main windows forward.
class AppSummoner {
public:
    AppSummoner() = delete;

    static void toggle();
    // The top-level windows that can be a main window, in the application's order.
    static QList<QWindow*> mainCapableWindows();
};

} // namespace tavik
