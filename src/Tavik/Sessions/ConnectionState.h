#pragma once

#include <QString>

namespace tavik {

// Where a session's connection stands. A failure carries the complete, already localised sentence
// the user sees; a connection being made says whether sign-in has begun (the server has taken the
// key exchange, and a host-key question is behind it).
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
    // Connecting, with sign-in begun.
    static ConnectionState signingIn()
    {
        ConnectionState state(Kind::connecting, {});
        state.m_signingIn = true;
        return state;
    }
    static ConnectionState connected() { return ConnectionState(Kind::connected, {}); }

    Kind kind() const { return m_kind; }
    bool isFailed() const { return m_kind == Kind::failed; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isConnecting() const { return m_kind == Kind::connecting; }
    bool isConnected() const { return m_kind == Kind::connected; }
    bool isSigningIn() const { return m_signingIn; }
    // The failure's sentence; empty for every other case.
    const QString& message() const { return m_message; }

    friend bool operator==(const ConnectionState& a, const ConnectionState& b)
    {
        return a.m_kind == b.m_kind && a.m_signingIn == b.m_signingIn &&
               (a.m_kind != Kind::failed || a.m_message == b.m_message);
    }

private:
    ConnectionState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::idle;
    QString m_message;
    bool m_signingIn = false;
};

} // namespace tavik
