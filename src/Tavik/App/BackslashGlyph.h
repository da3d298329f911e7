#pragma once

#include <QFont>

namespace tavik {

// Korean fonts made for the old national character set draw the backslash as the won sign ("₩"),
// so an escaped name ("\xEC\x80\x80.txt") would read otherwise in a sentence than in its row, whose
// fixed-width font draws a backslash. A backslash has no script of its own and is drawn with the
// font of the run it stands in: in a Korean sentence, after Hangul, the font the system picks for
// Korean, even where the font's own family draws a lone one as a backslash. Such a font is led by
// a family whose backslash is one, in every run; its own families stay behind it for every
// character that one lacks (Hangul).
class BackslashGlyph {
public:
    // Whether `font` draws the backslash with the glyph it draws for the won sign, alone or after
    // Hangul or a Chinese character.
    static bool drawsWonSign(const QFont& font);
    // `font` itself when its backslash is one; else the same font led by a family whose is, when
    // one is installed.
    static QFont kept(QFont font);
};

} // namespace tavik
