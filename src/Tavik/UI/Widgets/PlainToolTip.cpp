#include "Tavik/UI/Widgets/PlainToolTip.h"

#include "Tavik/UI/Widgets/TextLines.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace tavik {

namespace {

// What the tooltip's frame, margins and its document's margin take of a screen's width.
constexpr int frameAllowance = 32;

} // namespace

QString PlainToolTip::text(const QString& text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString PlainToolTip::text(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty() || width <= 0)
        return PlainToolTip::text(text);
    // The platform's tooltip wraps between words only: a word wider than the screen would run off
    // it.
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.append(line.isEmpty() ? QStringList{line} : TextLines::laidOut(line, font, width));
    return PlainToolTip::text(lines.join(QLatin1Char('\n')));
}

int PlainToolTip::textWidthOnScreen(int screenWidth)
{
    return std::max(screenWidth - frameAllowance, 1);
}

void PlainToolTip::show(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect)
{
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen && widget)
        screen = widget->screen();
    if (!screen) {
        QToolTip::showText(globalPos, PlainToolTip::text(text), widget, rect);
        return;
    }
    const int width = textWidthOnScreen(screen->availableGeometry().width());
    QToolTip::showText(globalPos, PlainToolTip::text(text, QToolTip::font(), width), widget, rect);
}

} // namespace tavik
