#pragma once

#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>
#include <QStringList>

namespace tavik {

// The private-key files a connection's sign-in offers, by the site's sign-in method: the site's key
// file and the default keys for "자동" (no default key where the SSH client configuration says
// "IdentityFile none"), the key file alone for "키 파일", none for "패스워드".
struct SignInKeyFiles {
    // In the order offered, as configured (a leading "~" kept); `home` holds the default keys. A
    // file named twice (also by another spelling or a link) is listed once, by its first name.
    static QStringList of(const EmbeddedTransportConfig& config, const QString& home);
    // "~" and a leading "~/" stand for `home`; any other path is taken as it is.
    static QString expanded(const QString& path, const QString& home);
    // A key path as a question shows it: a leading `home` folder, as a whole, becomes "~".
    static QString shown(const QString& path, const QString& home);
};

} // namespace tavik
