#pragma once

#include <QString>

class QPoint;
class QRect;
class QWidget;

namespace tavik {

// Tooltips that show outside text (names, paths, server messages) as it stands. The platform reads
// a tooltip that looks like markup as rich text, so the text goes escaped inside markup of our own.
class PlainToolTip {
public:
    PlainToolTip() = delete;

    // The tooltip text that shows `text` literally, spaces and line breaks included; empty for
    // empty text (no tooltip).
    static QString text(const QString& text);
    // Shows the text at the point for as long as the pointer stays in the rectangle of the widget.
    static void show(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);
};

} // namespace tavik
