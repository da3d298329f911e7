#pragma once

#include <QString>
#include <QStringList>

class QFont;

namespace tavik {

// Text broken into lines for a given width, the way the platform lays out wrapped text.
class TextLines {
public:
    TextLines() = delete;

    // `text` in lines of `width` pixels at most in `font`, broken at its spaces (inside a word only
    // where the word alone is wider than a line). The lines keep their spaces: joined, they are
    // `text` again.
    static QStringList laidOut(const QString& text, const QFont& font, int width);
};

} // namespace tavik
