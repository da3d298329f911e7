#pragma once

#include "Tavik/Core/AuthMethod.h"
#include "Tavik/Core/RemoteTextEncoding.h"
#include "Tavik/Transport/JumpHop.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavik {

// The settings of one connection, from which the registry's factory makes a transport. It
// has no defaults of its own: the session that builds it sets every field.
struct EmbeddedTransportConfig {
    // The site connected to, which the connection's questions name.
    std::optional<QUuid> siteID;
    // The session that connects: its questions are told from those of another session of the site.
    std::optional<QUuid> sessionID;
    QString host;
    int port = 0;
    QString user;
    AuthMethod auth = AuthMethod::automatic;
    std::optional<QString> identityFile;
    // Further key files the SSH client configuration names, offered after identityFile.
    QStringList moreIdentityFiles;
    // False when the configuration followed names "IdentityFile none" alone: the default keys are
    // not offered either.
    bool defaultKeys = true;
    // The catalogue node whose stored password the authentication may use.
    std::optional<QUuid> passwordSourceID;
    bool skipsHostKeyCheck = false;
    HostKeyRule hostKeyRule;
    // "[user@]host[:port]"
    std::optional<QString> jumpHost;
    // The hops to the target, first dialled first, each resolved as the SSH client resolves it.
    // None: jumpHost read as one hop.
    std::vector<JumpHop> jumps;
    // Why this connection cannot be made as the SSH client configuration it follows says: a sentence
    // naming the file and line. Connecting then fails with it before anything is sent.
    std::optional<QString> refusal;
    // How the server's file names are written: paths and commands are sent in it, listings and
    // command output read from it.
    RemoteTextEncoding encoding = RemoteTextEncoding::utf8;

    bool operator==(const EmbeddedTransportConfig&) const = default;
};

} // namespace tavik
