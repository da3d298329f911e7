#include "Tavik/Embedded/EmbeddedTransportError.h"

#include <QCoreApplication>

namespace tavik {

EmbeddedTransportError& EmbeddedTransportError::described()
{
    m_what = errorDescription().toUtf8();
    return *this;
}

EmbeddedTransportError EmbeddedTransportError::encryptedKey(const QString& path)
{
    EmbeddedTransportError e(Kind::encryptedKey);
    e.m_path = path;
    return e.described();
}

EmbeddedTransportError EmbeddedTransportError::unknownHost(const QString& host, const QString& fingerprint)
{
    EmbeddedTransportError e(Kind::unknownHost);
    e.m_host = host;
    e.m_fingerprint = fingerprint;
    return e.described();
}

EmbeddedTransportError EmbeddedTransportError::hostKeyChanged(const QString& host, const QString& fingerprint)
{
    EmbeddedTransportError e(Kind::hostKeyChanged);
    e.m_host = host;
    e.m_fingerprint = fingerprint;
    return e.described();
}

EmbeddedTransportError EmbeddedTransportError::revokedHostKey(const QString& host, const QString& fingerprint)
{
    EmbeddedTransportError e(Kind::revokedHostKey);
    e.m_host = host;
    e.m_fingerprint = fingerprint;
    return e.described();
}

EmbeddedTransportError EmbeddedTransportError::connectionFailed(const QString& host, int port,
                                                                const QString& reason)
{
    EmbeddedTransportError e(Kind::connectionFailed);
    e.m_host = host;
    e.m_port = port;
    e.m_reason = reason;
    return e.described();
}

EmbeddedTransportError EmbeddedTransportError::noCredentials()
{
    return EmbeddedTransportError(Kind::noCredentials).described();
}

QString EmbeddedTransportError::errorDescription() const
{
    // Outside texts are appended, never substituted, so a "%1" in a host name stays as it is.
    switch (m_kind) {
    case Kind::encryptedKey:
        return QCoreApplication::translate("Tavik", "패스워드가 걸린 키는 아직 열지 못합니다: ") + m_path;
    case Kind::unknownHost:
        return QCoreApplication::translate("Tavik", "처음 보는 서버입니다: ") + m_host +
               QCoreApplication::translate("Tavik", " — 호스트 키 지문 ") + m_fingerprint;
    case Kind::hostKeyChanged:
        return QCoreApplication::translate("Tavik", "서버의 호스트 키가 바뀌었습니다: ") + m_host +
               QCoreApplication::translate("Tavik", " — 새 지문 ") + m_fingerprint;
    case Kind::revokedHostKey:
        return QCoreApplication::translate("Tavik", "폐기된 호스트 키입니다: ") + m_host +
               QCoreApplication::translate("Tavik", " — 지문 ") + m_fingerprint;
    case Kind::connectionFailed:
        return m_host + QLatin1Char(':') + QString::number(m_port) +
               QCoreApplication::translate("Tavik", " 에 연결할 수 없습니다 — ") + m_reason;
    case Kind::noCredentials:
        return QCoreApplication::translate("Tavik", "쓸 수 있는 키나 패스워드가 없습니다.");
    }
    return {};
}

} // namespace tavik
