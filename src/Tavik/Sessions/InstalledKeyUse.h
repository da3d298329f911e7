#pragma once

#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>

namespace tavik {

// Whether a site's sign-in will use a key once its public half is on the server, and the sentences
// that say so: the key installation sheet's before, the session's green line after.
class InstalledKeyUse {
public:
    enum class Kind {
        // The private key beside the public one is among the key files the sign-in offers.
        used,
        // The site signs in with a password only.
        passwordOnly,
        // The sign-in offers other key files (or the private key is missing).
        notTried,
    };

    // `publicKeyPath` names a ".pub" file; its private key is the same path without ".pub". `home`
    // holds the default keys.
    static Kind of(const EmbeddedTransportConfig& config, const QString& publicKeyPath, const QString& home);
    // What the sheet says will come of the installation.
    static QString promise(Kind kind);
    // The line the session writes after the key was installed.
    static QString installedLine(Kind kind);
};

} // namespace tavik
