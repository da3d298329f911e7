#pragma once

#include <QString>

namespace tavik {

// Where a session's connection stands. A failure carries the complete, already localised sentence
// the user sees.
class ConnectionState {
public:
    enum class Kind { failed, idle, connecting, connected };

    ConnectionState() = default;

    static ConnectionState failed(QString message)
    {
        return ConnectionState(Kind::failed, std::move(message));
    }
    static ConnectionState idle() { return ConnectionState(Kind::idle, {}); }
    static ConnectionState connecting() { return ConnectionState(Kind::connecting, {}); }
    static ConnectionState connected() { return ConnectionState(Kind::connected, {}); }

    Kind kind() const { return m_kind; }
    bool isFailed() const { return m_kind == Kind::failed; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isConnecting() const { return m_kind == Kind::connecting; }
    bool isConnected() const { return m_kind == Kind::connected; }
    // The failure's sentence; empty for every other case.
    const QString& message() const { return m_message; }

    friend bool operator==(const ConnectionState& a, const ConnectionState& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::failed || a.m_message == b.m_message);
    }

private:
    ConnectionState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace tavik
