#pragma once

#include <QString>
#include <array>
#include <set>

namespace tavik {

// Line speeds: the 18 standard ones the terminal interface sets directly, and their display.
class SerialBaud {
public:
    SerialBaud() = delete;

    static const std::set<int>& standard();
    static bool isStandard(qint64 speed);
    // The speeds the line-speed menu offers, in menu order.
    static const std::array<int, 9>& presets();
    // The speed in the current locale with its digit grouping ("115,200"); no unit. Any speed
    // the settings hold, unbounded above.
    static QString display(qint64 speed);
};

} // namespace tavik
