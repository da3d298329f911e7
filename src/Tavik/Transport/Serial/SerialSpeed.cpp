/*
 * Changes a line's speed by rewriting the termios2 settings just read, so framing set beforehand
 * survives; the caller can then read the speed back and judge it.
 */
#include "Tavik/Transport/Serial/SerialSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace tavik {

int SerialSpeed::setCustom(int fd, qint64 speed)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // BOTHER makes the kernel take the numeric speed fields instead of a coded rate.
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = static_cast<speed_t>(speed);
    tio.c_ospeed = static_cast<speed_t>(speed);
    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

std::optional<qint64> SerialSpeed::current(int fd)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    return static_cast<qint64>(tio.c_ospeed);
}

bool SerialSpeed::driverTakes(qint64 asked, qint64 set)
{
    if (asked <= 0 || set <= 0)
        return false;
    const qint64 difference = asked > set ? asked - set : set - asked;
    // Inclusive bound: for 1000000 asked, 980000 passes (20000 * 50 = 1000000), 979999 does not.
    return difference * 50 <= asked;
}

} // namespace tavik
