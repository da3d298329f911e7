#include "Tavik/App/BackslashGlyph.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

#include <optional>
#include <utility>

namespace tavik {

namespace {

// The font and glyph `font` draws the last character of `text` with, after its fallbacks.
std::optional<std::pair<QRawFont, quint32>> lastGlyphOf(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(int(text.size() - 1), 1);
    if (runs.isEmpty() || runs.first().glyphIndexes().isEmpty())
        return std::nullopt;
    return std::pair{runs.first().rawFont(), runs.first().glyphIndexes().first()};
}

bool isWonSign(const QRawFont& raw, quint32 glyph)
{
    const QList<quint32> won = raw.glyphIndexesForString(QStringLiteral("\u20A9"));
    if (won.isEmpty() || won.first() == 0)
        return false;
    // Some fonts hold the same drawing twice rather than one glyph under two characters.
    return won.first() == glyph || raw.pathForGlyph(won.first()) == raw.pathForGlyph(glyph);
}

} // namespace

bool BackslashGlyph::drawsWonSign(const QFont& font)
{
    // A backslash has no script of its own: it is drawn with the font of the run it stands in, and
    // after Hangul or a Chinese character that is the font the system picks for Korean.
    for (const QString& text :
         {QStringLiteral("\\"), QStringLiteral("\uAC00\\"), QStringLiteral("\u97D3\\")}) {
        if (const auto backslash = lastGlyphOf(font, text);
            backslash && isWonSign(backslash->first, backslash->second))
            return true;
    }
    return false;
}

QFont BackslashGlyph::kept(QFont font)
{
    if (!drawsWonSign(font))
        return font;
    // First the family that draws the font's letters already, so that nothing but the backslash
    // changes; then Latin families of the desktops this runs on, and the fixed-width font the rows
    // draw names in.
    QStringList candidates{QFontInfo(font).family(), QStringLiteral("DejaVu Sans"),
                           QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                           QStringLiteral("FreeSans")};
    candidates.append(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    const QStringList installed = QFontDatabase::families();
    QStringList behind = font.families();
    if (behind.isEmpty())
        behind.append(font.family());
    for (const QString& family : candidates) {
        if (!installed.contains(family, Qt::CaseInsensitive))
            continue;
        QFont led = font;
        led.setFamilies(QStringList{family} + behind);
        if (!drawsWonSign(led))
            return led;
    }
    return font;
}

} // namespace tavik
