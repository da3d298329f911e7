/*
 * Builds the three transport errors through named factories, and composes the sentence for what()
 * once, at construction, in the language then in use.
 */
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

namespace tavik {

// localizedDescription() runs inside the initialiser list and reads m_kind and m_payload, so both
// must stay declared before m_what in the class.
TransportError::TransportError(Kind kind, QString payload)
    : m_kind(kind), m_payload(std::move(payload)), m_what(localizedDescription().toUtf8())
{}

TransportError TransportError::commandFailed(const QString& reason)
{
    return TransportError(Kind::commandFailed, reason);
}

TransportError TransportError::launchFailed(const QString& reason)
{
    return TransportError(Kind::launchFailed, reason);
}

TransportError TransportError::notConnected()
{
    return TransportError(Kind::notConnected, QString());
}

QString TransportError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::commandFailed:
        return QCoreApplication::translate("Tavik", "명령이 실패했다: %1").arg(m_payload);
    case Kind::launchFailed:
        return QCoreApplication::translate("Tavik", "실행하지 못했다: %1").arg(m_payload);
    case Kind::notConnected:
        return QCoreApplication::translate("Tavik", "서버에 연결되어 있지 않다.");
    }
    return {};
}

} // namespace tavik
