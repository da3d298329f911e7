#pragma once

#include <QtGlobal>

#include <optional>

namespace tavik {

// Arbitrary line speeds through termios2 and BOTHER; kept apart because the kernel's termios2
// header cannot share a translation unit with <termios.h>.
class SerialSpeed {
public:
    SerialSpeed() = delete;

    // The highest speed the kernel's speed field can carry.
    static constexpr qint64 largest = 0xFFFFFFFFLL;

    // Sets both directions to `speed` (1 … largest); 0 on success, else the errno of the failing
    // call.
    static int setCustom(int fd, qint64 speed);
    // The output speed the line is set to, in bits per second.
    static std::optional<qint64> current(int fd);
    // Whether a driver that was asked for `asked` and set `set` took the speed: drivers round to
    // what their clock divides to (within two per cent), but one that falls back or clamps to
    // another speed did not take it.
    static bool driverTakes(qint64 asked, qint64 set);
};

} // namespace tavik
