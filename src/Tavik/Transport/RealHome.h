#pragma once
#include <QString>

namespace tavik {

// The home folder of the user running the application, from the account database (the real
// user's password entry), falling back to the home the platform reports. Computed once.
struct RealHome {
    static const QString& path();
    // The lookup itself, uncached; `fallback` is used when the account database has no home.
    static QString lookUp(const QString& fallback);
};

} // namespace tavik
