#pragma once

#include "Tavik/Core/AuthMethod.h"
#include "Tavik/Core/RemoteTextEncoding.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// The settings of one connection, from which the registry's factory makes a transport. It
// has no defaults of its own: the session that builds it sets every field.
struct EmbeddedTransportConfig {
    // The site connected to, which the connection's questions name.
    std::optional<QUuid> siteID;
    QString host;
    int port = 0;
    QString user;
    AuthMethod auth = AuthMethod::automatic;
    std::optional<QString> identityFile;
    // The catalogue node whose stored password the authentication may use.
    std::optional<QUuid> passwordSourceID;
    bool skipsHostKeyCheck = false;
    // "[user@]host[:port]"
    std::optional<QString> jumpHost;
    // How the server's file names are written: paths and commands are sent in it, listings and
    // command output read from it.
    RemoteTextEncoding encoding = RemoteTextEncoding::utf8;

    bool operator==(const EmbeddedTransportConfig&) const = default;
};

} // namespace tavik
