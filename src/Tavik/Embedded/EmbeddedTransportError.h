#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tavik {

// The embedded transport's own failures, each described by one sentence for the user; what()
// returns the same sentence in UTF-8.
class EmbeddedTransportError : public std::exception {
public:
    enum class Kind {
        encryptedKey,
        unknownHost,
        hostKeyChanged,
        connectionFailed,
        noCredentials,
        revokedHostKey
    };

    // A key file that needs a passphrase and did not get a right one; the path as configured.
    static EmbeddedTransportError encryptedKey(const QString& path);
    static EmbeddedTransportError unknownHost(const QString& host, const QString& fingerprint);
    static EmbeddedTransportError hostKeyChanged(const QString& host, const QString& fingerprint);
    // A key that known_hosts lists as revoked for the host; it is never offered for trust.
    static EmbeddedTransportError revokedHostKey(const QString& host, const QString& fingerprint);
    static EmbeddedTransportError connectionFailed(const QString& host, int port, const QString& reason);
    static EmbeddedTransportError noCredentials();

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& fingerprint() const { return m_fingerprint; }
    const QString& reason() const { return m_reason; }

    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    explicit EmbeddedTransportError(Kind kind) : m_kind(kind) {}
    EmbeddedTransportError& described();

    Kind m_kind;
    QString m_path;
    QString m_host;
    int m_port = 0;
    QString m_fingerprint;
    QString m_reason;
    QByteArray m_what;
};

} // namespace tavik
