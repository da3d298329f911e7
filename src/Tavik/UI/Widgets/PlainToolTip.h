#pragma once

#include <QString>

class QFont;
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
    // The same, its lines broken where they would be wider than `width` pixels in `font`: between
    // words, and inside a word (a long path) that is wider on its own. Nothing is dropped.
    static QString text(const QString& text, const QFont& font, int width);
    // Shows the text at the point for as long as the pointer stays in the rectangle of the widget,
    // its lines no wider than the screen there, so that a long sentence can be read whole.
    static void show(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);
    // How wide a tooltip's text may be on a screen `screenWidth` pixels wide: the tooltip's frame
    // and margins fit beside it.
    static int textWidthOnScreen(int screenWidth);
};

} // namespace tavik
