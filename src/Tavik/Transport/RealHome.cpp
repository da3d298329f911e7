/*
 * Asks the account database for the home of the real user ID and keeps the first answer for the
 * whole run.
 */
#include "Tavik/Transport/RealHome.h"

#include <QDir>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tavik {

QString RealHome::lookUp(const QString& fallback)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    // ERANGE means the buffer was too small; it doubles until it reaches 1 MiB, six times from
    // 16384.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // The result stays null when no entry was found.
    if (result && result->pw_dir && result->pw_dir[0] != '\0')
        return QString::fromLocal8Bit(result->pw_dir);
    return fallback;
}

const QString& RealHome::path()
{
    static const QString home = lookUp(QDir::homePath());
    return home;
}

} // namespace tavik
