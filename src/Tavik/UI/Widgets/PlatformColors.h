#pragma once

#include <QColor>

class QWidget;

namespace tavik {

// The named system colours of the window, taken from the application palette so that they follow
// the desktop theme.
class PlatformColors {
public:
    PlatformColors() = delete;

    static QColor accent();
    static QColor windowBackground();
    static QColor textBackground();
    static QColor separator();
    static QColor primary();
    static QColor secondary();
    static QColor tertiary();
    static QColor systemRed();
    // The colour at the given opacity (multiplied into its own alpha).
    static QColor withOpacity(QColor color, double opacity);
};

} // namespace tavik
