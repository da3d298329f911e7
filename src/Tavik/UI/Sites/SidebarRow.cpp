/*
 * Derives the row widths from the font scale and carries a node's UUID through a drag as text:
 * payload() writes it, items() splits dropped text into lines and droppedID() parses the first.
 */
#include "Tavik/UI/Sites/SidebarRow.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/UuidText.h"

#include <QMimeData>

#include <cmath>

namespace tavik {

SidebarRow::Metrics SidebarRow::metrics(double scale)
{
    Metrics m;
    m.textSize = Typography::fontSize(13, scale);
    m.smallSize = Typography::fontSize(9, scale);
    // A text size of 13 gives 11.96, 10.4 and 16.9, rounded to 12, 10 and 17.
    m.indentStep = int(std::round(m.textSize * 0.92));
    m.chevronColumn = int(std::round(m.textSize * 0.8));
    m.iconColumn = int(std::round(m.textSize * 1.3));
    return m;
}

QString SidebarRow::payload(const QUuid& id)
{
    return UuidText::format(id);
}

QStringList SidebarRow::items(const QMimeData& mime)
{
    if (!mime.hasText())
        return {};
    QStringList out;
    for (QString line : mime.text().split(QLatin1Char('\n'))) {
        // Splitting at the line feed leaves the carriage return of a CRLF ending on the line.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out.append(line);
    }
    return out;
}

std::optional<QUuid> SidebarRow::droppedID(const QStringList& items)
{
    if (items.isEmpty())
        return std::nullopt;
    return UuidText::parse(items.first());
}

} // namespace tavik
