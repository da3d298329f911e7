#pragma once

#include <QList>

#include <cstdint>
#include <optional>

class QWindow;

namespace tavik {

// Hides the application when it is in front, else brings its main windows forward.
class AppSummoner {
public:
    AppSummoner() = delete;

    // `userTime`: the X server time of the key press that asked, when one did; the window that
    // ends up in front takes the keyboard as of that time.
    static void toggle(std::optional<std::uint32_t> userTime = std::nullopt);
    // The top-level windows that can be a main window, in the application's order, a modal one (a
    // sheet over its window) after the others so that it ends up with the keyboard.
    static QList<QWindow*> mainCapableWindows();
};

} // namespace tavik
