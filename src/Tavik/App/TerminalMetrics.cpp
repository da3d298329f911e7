/*
 * Derives the terminal's font and cell size from the shared Typography.
 */
#include "Tavik/App/TerminalMetrics.h"

#include "Tavik/App/Typography.h"

#include <QFontMetricsF>

namespace tavik {

QFont TerminalMetrics::font(bool bold)
{
    // The same base size as in Typography::terminalFontSize(), from which the line height comes,
    // so both scale together.
    QFont font = Typography::shared().font(13, true);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

double TerminalMetrics::cellWidth()
{
    return QFontMetricsF(font()).horizontalAdvance(QStringLiteral("M"));
}

double TerminalMetrics::lineHeight()
{
    return Typography::shared().terminalLineHeight();
}

} // namespace tavik
