/*
 * Holds fixed tables of line speeds, each built on first use, with a membership test and
 * locale-aware formatting.
 */
#include "Tavik/Transport/Serial/SerialBaud.h"

#include <QLocale>

namespace tavik {

const std::set<int>& SerialBaud::standard()
{
    static const std::set<int> speeds{50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                      1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    return speeds;
}

bool SerialBaud::isStandard(qint64 speed)
{
    // The range test runs before the cast to int: 4294976896 could otherwise wrap to 9600 and pass
    // as standard.
    return speed >= 0 && speed <= 230400 && standard().count(int(speed)) > 0;
}

const std::array<int, 9>& SerialBaud::presets()
{
    static const std::array<int, 9> speeds{9600,   19200,  38400,  57600,  115200,
                                           230400, 460800, 921600, 1500000};
    return speeds;
}

QString SerialBaud::display(qint64 speed)
{
    return QLocale().toString(speed);
}

} // namespace tavik
