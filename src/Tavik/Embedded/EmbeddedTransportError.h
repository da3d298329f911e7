#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
        jumpRefused,
        noCredentials,
        revokedHostKey,
        authenticationRefused,
        questionDismissed,
        keyFileMissing,
        keyFileUnreadable,
        notAKey,
        unsupportedKeyType,
        unsupportedKeyFormat,
        unsupportedKeyProtection,
        tooManyKeyRounds,
        wrongPassphrase,
        terminalRefused,
        shellRefused,
        endedAfterConnecting,
        failed,
    };

    // What the server refused before nothing was left to offer; the sentence names the last thing
    // the user can change.
    enum class Refused { keys, password, passwordThreeTimes, interactive };
    // Which question the user dismissed.
    enum class Question { keyPassphrase, login };

    // A key file that needs a passphrase and could not be asked for one; the path as configured.
    static EmbeddedTransportError encryptedKey(const QString& path);
    static EmbeddedTransportError unknownHost(const QString& host, const QString& fingerprint);
    static EmbeddedTransportError hostKeyChanged(const QString& host, const QString& fingerprint);
    // A key that known_hosts lists as revoked for the host; it is never offered for trust.
    static EmbeddedTransportError revokedHostKey(const QString& host, const QString& fingerprint);
    static EmbeddedTransportError connectionFailed(const QString& host, int port, const QString& reason);
    // The jump host refused to open the way on to the target; `reasonCode` and `reason` are what
    // it said (RFC 4254 5.1), the reason already fit to be shown.
    static EmbeddedTransportError jumpRefused(const QString& jumpHost, int jumpPort, const QString& target,
                                              int targetPort, quint32 reasonCode, const QString& reason);
    // The server took the connection and then ended the attempt (went silent, stalled, hung up
    // during the login); `reason` says how far it went.
    static EmbeddedTransportError endedAfterConnecting(const QString& host, int port, const QString& reason);
    // As endedAfterConnecting, for a server that gave up the login while the user had not answered
    // its question yet: as good as a question closed, for whoever would ask again at once.
    static EmbeddedTransportError endedWhileAsking(const QString& host, int port, const QString& reason);
    // Nothing this side has fits what the server accepts; `accepted` lists the server's login
    // methods by their protocol names (empty: not known).
    static EmbeddedTransportError noCredentials(const QStringList& accepted = {});
    static EmbeddedTransportError authenticationRefused(const QString& user, const QString& host,
                                                        Refused refused);
    // The user closed a question without answering; `subject` is the key path or "user@host".
    static EmbeddedTransportError questionDismissed(Question question, const QString& subject);
    static EmbeddedTransportError keyFileMissing(const QString& path);
    static EmbeddedTransportError keyFileUnreadable(const QString& path, const QString& reason);
    static EmbeddedTransportError notAKey(const QString& path);
    // An OpenSSH key of a type the client cannot sign with; `type` as the user knows it ("ECDSA P-256").
    static EmbeddedTransportError unsupportedKeyType(const QString& path, const QString& type);
    // A private key in another file format (PEM, PKCS #8, PuTTY).
    static EmbeddedTransportError unsupportedKeyFormat(const QString& path);
    // A protected OpenSSH key locked with a cipher or key derivation the client does not have;
    // `name` is the file's name for it.
    static EmbeddedTransportError unsupportedKeyProtection(const QString& path, const QString& name);
    // A protected key whose bcrypt rounds are beyond what is derived at all.
    static EmbeddedTransportError tooManyKeyRounds(const QString& path, quint32 rounds, quint32 maximum);
    static EmbeddedTransportError wrongPassphrase(const QString& path);
    // The server refused the shell channel's pseudo-terminal or the shell itself.
    static EmbeddedTransportError terminalRefused();
    static EmbeddedTransportError shellRefused();
    // Any other failure of an open connection, already put into a sentence.
    static EmbeddedTransportError failed(const QString& sentence);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_details.path; }
    const QString& host() const { return m_details.host; }
    // For jumpRefused: the target the jump host was to reach, and the code of its refusal.
    const QString& target() const { return m_details.target; }
    int targetPort() const { return m_details.targetPort; }
    quint32 reasonCode() const { return m_details.reasonCode; }
    const QString& user() const { return m_details.user; }
    int port() const { return m_details.port; }
    const QString& fingerprint() const { return m_details.fingerprint; }
    const QString& reason() const { return m_details.reason; }
    Refused refused() const { return m_details.refused; }
    Question question() const { return m_details.question; }
    bool endedUnanswered() const { return m_details.unanswered; }

    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    // What each kind names; a kind fills only the fields its sentence uses.
    struct Details {
        QString path{};
        QString host{};
        QString user{};
        int port = 0;
        QString fingerprint{};
        QString reason{};
        QString target{};
        int targetPort = 0;
        quint32 reasonCode = 0;
        Refused refused = Refused::keys;
        Question question = Question::login;
        bool unanswered = false;
    };

    EmbeddedTransportError(Kind kind, Details details);

    Kind m_kind;
    Details m_details;
    QByteArray m_what;
};

} // namespace tavik
