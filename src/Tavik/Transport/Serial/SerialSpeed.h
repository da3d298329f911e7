#pragma once

#include <optional>

namespace tavik {

// Arbitrary line speeds through termios2 and BOTHER; kept apart because the kernel's termios2
// header cannot share a translation unit with <termios.h>.
class SerialSpeed {
public:
    SerialSpeed() = delete;

    // Sets both directions to `speed`; 0 on success, else the errno of the failing call.
    static int setCustom(int fd, int speed);
    // The output speed the line is set to, in bits per second.
    static std::optional<int> current(int fd);
};

} // namespace tavik
