#pragma once

#include <QFont>

namespace tavik {

// Cell geometry of the terminal grid at the current font scale. Nothing is cached: a scale change
// shows at the next call.
class TerminalMetrics {
public:
    TerminalMetrics() = delete;

    // The monospaced system font at the terminal size; bold for bold cells.
    static QFont font(bool bold = false);
    // The advance of "M" in the regular terminal font.
    static double cellWidth();
    static double lineHeight();
};

} // namespace tavik
