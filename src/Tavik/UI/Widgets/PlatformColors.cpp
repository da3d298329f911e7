/*
 * Looks each colour up in the application palette at the moment of the call and keeps nothing, so
 * a caller that stores the result must ask again after a theme change. The fainter shades are the
 * window's text colour thinned by withOpacity(); the red alone is fixed and ignores the theme.
 */
#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QApplication>
#include <QPalette>

namespace tavik {

namespace {
QPalette palette()
{
    return QApplication::palette();
}
} // namespace

QColor PlatformColors::accent()
{
    return palette().color(QPalette::Highlight);
}

QColor PlatformColors::windowBackground()
{
    return palette().color(QPalette::Window);
}

QColor PlatformColors::textBackground()
{
    return palette().color(QPalette::Base);
}

QColor PlatformColors::separator()
{
    return withOpacity(palette().color(QPalette::WindowText), 0.18);
}

QColor PlatformColors::primary()
{
    return palette().color(QPalette::WindowText);
}

QColor PlatformColors::secondary()
{
    return withOpacity(palette().color(QPalette::WindowText), 0.55);
}

QColor PlatformColors::tertiary()
{
    return withOpacity(palette().color(QPalette::WindowText), 0.3);
}

QColor PlatformColors::systemRed()
{
    return QColor::fromRgbF(1.0f, 0.231f, 0.188f);
}

QColor PlatformColors::withOpacity(QColor color, double opacity)
{
    // Multiplying keeps a translucent colour translucent: an alpha of 0.5 at opacity 0.3 becomes
    // 0.15, not 0.3.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace tavik
