#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tavik {

// The contract's errors. Each describes itself as one complete, localised sentence; what()
// returns the same sentence in UTF-8, so callers that catch std::exception can show it too.
class TransportError : public std::exception {
public:
    enum class Kind { commandFailed, launchFailed, notConnected };

    static TransportError commandFailed(const QString& reason);
    static TransportError launchFailed(const QString& reason);
    static TransportError notConnected();

    Kind kind() const { return m_kind; }
    // What failed and why; empty for notConnected.
    const QString& payload() const { return m_payload; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    TransportError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

} // namespace tavik
