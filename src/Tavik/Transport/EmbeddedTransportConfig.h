#pragma once

#include "Tavik/Core/AuthMethod.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// The settings of one connection, from which the registry's factory makes a transport. It
// has no defaults of its own: the session that builds it sets every field.
struct EmbeddedTransportConfig {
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

    bool operator==(const EmbeddedTransportConfig&) const = default;
};

} // namespace tavik
