/*
 * Runs Qt's text layout over a string without painting it and cuts the string at the line
 * boundaries the layout reports.
 */
#include "Tavik/UI/Widgets/TextLines.h"

#include <QFont>
#include <QTextLayout>

namespace tavik {

QStringList TextLines::laidOut(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before textLength() is read, since it decides where the line ends.
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

} // namespace tavik
