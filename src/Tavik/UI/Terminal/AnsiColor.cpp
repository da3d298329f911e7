/*
 * Works out the colour of a palette index: 0 to 15 are picked by a switch, 16 to 231 are split
 * into three base-6 digits for the cube, and the rest form a grey ramp. Every 8-bit index
 * therefore has a colour.
 */
#include "Tavik/UI/Terminal/AnsiColor.h"

namespace tavik {

namespace {
QColor grey(double white)
{
    return QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}
// Level 0 is 0; levels 1 to 5 run from 95 to 255 in steps of 40.
double cubeLevel(int level)
{
    return level == 0 ? 0.0 : (55.0 + 40.0 * level) / 255.0;
}
} // namespace

QColor ansiColor(std::uint8_t index)
{
    switch (index) {
    case 0:
        return grey(0.11);
    case 1:
        return rgb(0.80, 0.32, 0.28);
    case 2:
        return rgb(0.45, 0.72, 0.42);
    case 3:
        return rgb(0.85, 0.71, 0.35);
    case 4:
        return rgb(0.40, 0.60, 0.85);
    case 5:
        return rgb(0.72, 0.53, 0.82);
    case 6:
        return rgb(0.36, 0.72, 0.72);
    case 7:
        return grey(0.85);
    case 8:
        return grey(0.42);
    case 9:
        return rgb(0.92, 0.44, 0.40);
    case 10:
        return rgb(0.56, 0.85, 0.52);
    case 11:
        return rgb(0.95, 0.84, 0.45);
    case 12:
        return rgb(0.52, 0.72, 0.95);
    case 13:
        return rgb(0.84, 0.64, 0.93);
    case 14:
        return rgb(0.46, 0.85, 0.85);
    case 15:
        return grey(1.0);
    default:
        break;
    }
    if (index < 232) {
        // For index 208, n is 192: levels 5, 2 and 0, that is 255, 135 and 0 of 255.
        const int n = index - 16;
        return rgb(cubeLevel(n / 36), cubeLevel((n % 36) / 6), cubeLevel(n % 6));
    }
    return grey((8.0 + 10.0 * (index - 232)) / 255.0);
}

} // namespace tavik
