/*
 * Reads text, background and accent colours from the palette it is given and derives the fainter
 * ones by thinning the window text colour through withAlpha(). Orange, green and red are fixed
 * values, the same under every palette.
 */
#include "Tavik/UI/Widgets/ViewStyle.h"

namespace tavik {

QColor ViewStyle::primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor ViewStyle::secondary(const QPalette& palette)
{
    return withAlpha(primary(palette), 0.55);
}

QColor ViewStyle::tertiary(const QPalette& palette)
{
    return withAlpha(primary(palette), 0.3);
}

QColor ViewStyle::accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor ViewStyle::separator(const QPalette& palette)
{
    return withAlpha(primary(palette), 0.15);
}

QColor ViewStyle::textBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor ViewStyle::windowBackground(const QPalette& palette)
{
    return palette.color(QPalette::Window);
}

QColor ViewStyle::orange()
{
    return QColor(255, 149, 0);
}

QColor ViewStyle::green()
{
    return QColor(52, 199, 89);
}

QColor ViewStyle::red()
{
    return QColor(255, 59, 48);
}

QColor ViewStyle::withAlpha(QColor color, double alpha)
{
    // Scales the alpha already there: opaque with 0.3 gives 0.3, but half transparent with 0.3
    // gives 0.15.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

} // namespace tavik
