#pragma once

#include <QColor>
#include <QPalette>

namespace tavik {

// The hierarchical foreground styles and the standard system colours the views draw with,
// derived from the widget's palette so they follow light and dark themes.
struct ViewStyle {
    static QColor primary(const QPalette& palette);
    static QColor secondary(const QPalette& palette);
    static QColor tertiary(const QPalette& palette);
    static QColor accent(const QPalette& palette);
    static QColor separator(const QPalette& palette);
    static QColor textBackground(const QPalette& palette);
    static QColor windowBackground(const QPalette& palette);
    static QColor orange();
    static QColor green();
    static QColor red();
    static QColor withAlpha(QColor color, double alpha);
};

} // namespace tavik
