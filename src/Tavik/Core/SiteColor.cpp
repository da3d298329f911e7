/*
 * Maps each label colour to a fixed RGB value, given as fractions from 0 to 1; for instance 0.50
 * is half of full strength.
 */
#include "Tavik/Core/SiteColor.h"

namespace tavik {

QColor color(SiteColor value)
{
    switch (value) {
    case SiteColor::red:
        return QColor::fromRgbF(0.70f, 0.22f, 0.17f);
    case SiteColor::orange:
        return QColor::fromRgbF(0.88f, 0.54f, 0.24f);
    case SiteColor::amber:
        return QColor::fromRgbF(0.79f, 0.63f, 0.23f);
    case SiteColor::green:
        return QColor::fromRgbF(0.36f, 0.62f, 0.42f);
    case SiteColor::teal:
        return QColor::fromRgbF(0.06f, 0.38f, 0.44f);
    case SiteColor::blue:
        return QColor::fromRgbF(0.29f, 0.50f, 0.71f);
    case SiteColor::indigo:
        return QColor::fromRgbF(0.31f, 0.35f, 0.62f);
    case SiteColor::purple:
        return QColor::fromRgbF(0.48f, 0.43f, 0.66f);
    case SiteColor::brown:
        return QColor::fromRgbF(0.52f, 0.42f, 0.33f);
    case SiteColor::gray:
        return QColor::fromRgbF(0.47f, 0.53f, 0.56f);
    }
    // Reached only by a value outside the enumeration, such as a cast number; the colour returned
    // is then invalid.
    return {};
}

} // namespace tavik
