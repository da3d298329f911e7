#pragma once
// How a font draws one character of a text laid out as the window lays it out: the font the
// glyph comes from (within a run of Hangul, the Korean font), an image of that glyph, and one of
// the won sign in the same font, both drawn at one place.

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>

namespace tavik::test {

struct DrawnGlyph {
    QString family;
    QImage glyph;
    QImage wonSign;
};

inline DrawnGlyph drawnGlyph(const QString& text, qsizetype at, QFont font)
{
    font.setPixelSize(40);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(int(at), 1);
    if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1)
        return {};
    const QRawFont raw = runs.first().rawFont();
    const auto image = [&](quint32 glyph) {
        QImage image(80, 80, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(20, 60)});
        painter.setPen(Qt::black);
        painter.drawGlyphRun(QPointF(0, 0), run);
        return image;
    };
    const QList<quint32> won = raw.glyphIndexesForString(QStringLiteral("\u20A9"));
    return {raw.familyName(), image(runs.first().glyphIndexes().first()), image(won.value(0))};
}

// Sentences as the window shows them, a backslash standing after Hangul and after Latin letters.
inline const QStringList& koreanSentencesWithBackslashes()
{
    static const QStringList sentences{
        QStringLiteral("로컬 이름이 겹쳐 1개는 받지 않았다: \\xEC\\x80\\x80.txt"),
        QStringLiteral("받았다\\"),
        QStringLiteral("이름 韓國\\x41 · 경로"),
    };
    return sentences;
}

// Where `font` draws a backslash of those sentences, or one alone, as the won sign: a line for
// each, naming the font that drew it.
inline QStringList backslashesDrawnAsWonSign(const QFont& font)
{
    QStringList wrong;
    const DrawnGlyph alone = drawnGlyph(QStringLiteral("\\"), 0, font);
    if (alone.glyph.isNull() || alone.glyph == alone.wonSign)
        wrong.append(QStringLiteral("alone, from ") + alone.family);
    for (const QString& sentence : koreanSentencesWithBackslashes()) {
        for (qsizetype at = sentence.indexOf(u'\\'); at >= 0; at = sentence.indexOf(u'\\', at + 1)) {
            const DrawnGlyph drawn = drawnGlyph(sentence, at, font);
            if (drawn.glyph.isNull() || drawn.glyph == drawn.wonSign)
                wrong.append(QStringLiteral("%1 at %2, from %3").arg(sentence).arg(at).arg(drawn.family));
        }
    }
    return wrong;
}

} // namespace tavik::test
