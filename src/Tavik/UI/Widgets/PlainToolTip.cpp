#include "Tavik/UI/Widgets/PlainToolTip.h"

#include <QToolTip>

namespace tavik {

QString PlainToolTip::text(const QString& text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void PlainToolTip::show(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect)
{
    QToolTip::showText(globalPos, PlainToolTip::text(text), widget, rect);
}

} // namespace tavik
