#pragma once

#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/Transport/KeySignIn.h"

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
    // The private key beside a public one: the same path without ".pub".
    static QString privateKeyOf(const QString& publicKeyPath);
    // What the sheet says will come of the installation.
    static QString promise(Kind kind);
    // The line the session writes after the installation: whether it added the key or found it there
    // already, then what comes of it. Only a key the site's sign-in offers and that the server took
    // in a sign-in of its own (`signIn`) is promised to be used; for such a key that sign-in may
    // also have shown nothing, and then only the first sentence is said.
    static QString installedLine(Kind kind, bool wasThere, KeySignIn signIn);
};

} // namespace tavik
