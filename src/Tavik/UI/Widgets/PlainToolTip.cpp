#include "Tavik/UI/Widgets/PlainToolTip.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace tavik {

namespace {

// What the tooltip's frame, margins and its document's margin take of a screen's width.
constexpr int frameAllowance = 32;

// One line of outside text in lines no wider than `width`: the platform's tooltip wraps between
// words only, and a word wider than the screen would run off it.
QStringList brokenLine(const QString& line, const QFont& font, int width)
{
    if (line.isEmpty())
        return {line};
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
        next.setLineWidth(width);
        lines.append(line.mid(next.textStart(), next.textLength()));
    }
    layout.endLayout();
    return lines;
}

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
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.append(brokenLine(line, font, width));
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
