#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// A connection's question about a host key it cannot verify against known_hosts.
struct HostKeyQuestion {
    enum class Kind { unknown, changed };

    QUuid id = QUuid::createUuid();
    // The site whose connection asks, so that the question can name it: a session in the
    // background asks over the active one, and sites may share a host.
    std::optional<QUuid> siteID;
    // The session whose connection asks: two sessions of one site ask apart. Set by the registry from
    // the question's owner.
    std::optional<QUuid> sessionID;
    QString host;
    int port = 22;
    Kind kind = Kind::unknown;
    QString keyType;
    // "SHA256:" and the unpadded base64 of the SHA-256 digest of the key's wire encoding.
    QString fingerprint;
    std::optional<QString> oldKeyType;
    std::optional<QString> oldFingerprint;

    // The command that prints the fingerprint on the server itself, for comparison.
    QString verifyCommand() const;

    bool operator==(const HostKeyQuestion&) const = default;
};

} // namespace tavik
