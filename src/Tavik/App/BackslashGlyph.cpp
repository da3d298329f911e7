#include "Tavik/App/BackslashGlyph.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

#include <optional>
#include <utility>

namespace tavik {

namespace {

// The font and glyph `font` draws one character with, after its fallbacks.
std::optional<std::pair<QRawFont, quint32>> glyphOf(const QFont& font, QChar character)
{
    QTextLayout layout(QString(character), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty() || runs.first().glyphIndexes().isEmpty())
        return std::nullopt;
    return std::pair{runs.first().rawFont(), runs.first().glyphIndexes().first()};
}

} // namespace

bool BackslashGlyph::drawsWonSign(const QFont& font)
{
    const auto backslash = glyphOf(font, QChar(u'\\'));
    if (!backslash)
        return false;
    const auto& [raw, glyph] = *backslash;
    const QList<quint32> won = raw.glyphIndexesForString(QStringLiteral("\u20A9"));
    if (won.isEmpty() || won.first() == 0)
        return false;
    // Some fonts hold the same drawing twice rather than one glyph under two characters.
    return won.first() == glyph || raw.pathForGlyph(won.first()) == raw.pathForGlyph(glyph);
}

QFont BackslashGlyph::kept(QFont font)
{
    if (!drawsWonSign(font))
        return font;
    // Latin families of the desktops this runs on, then the fixed-width font the rows draw names in.
    QStringList candidates{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Noto Sans"), QStringLiteral("FreeSans")};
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
