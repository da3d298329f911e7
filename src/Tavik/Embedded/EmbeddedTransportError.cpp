/*
 * Turns each way a connection, sign-in or key file can fail into an error with one sentence for
 * the user. The named factories choose a Kind and fill only the details that kind needs; the
 * constructor then renders the sentence once and keeps it as UTF-8. errorDescription() builds the
 * text from the kind and the details, so a factory and its case there must agree on what each
 * field holds. Some fields serve several purposes: the reason may be a cause, a list of sign-in
 * methods, a key type or a round count.
 */
#include "Tavik/Embedded/EmbeddedTransportError.h"

#include <QCoreApplication>

#include <utility>

namespace tavik {

namespace {

// The context "Tavik" is part of the lookup key. When no translation is installed for a text, Qt
// returns the text itself, so the Korean source is also the fallback.
QString tr(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

} // namespace

// errorDescription() reads m_kind and m_details while m_what is being initialised. Members are
// initialised in the order of their declaration, so both must stay declared ahead of m_what.
EmbeddedTransportError::EmbeddedTransportError(Kind kind, Details details)
    : m_kind(kind), m_details(std::move(details)), m_what(errorDescription().toUtf8())
{}

EmbeddedTransportError EmbeddedTransportError::encryptedKey(const QString& path)
{
    return EmbeddedTransportError(Kind::encryptedKey, {.path = path});
}

EmbeddedTransportError EmbeddedTransportError::unknownHost(const QString& host, const QString& fingerprint)
{
    return EmbeddedTransportError(Kind::unknownHost, {.host = host, .fingerprint = fingerprint});
}

EmbeddedTransportError EmbeddedTransportError::hostKeyChanged(const QString& host, const QString& fingerprint)
{
    return EmbeddedTransportError(Kind::hostKeyChanged, {.host = host, .fingerprint = fingerprint});
}

EmbeddedTransportError EmbeddedTransportError::revokedHostKey(const QString& host, const QString& fingerprint)
{
    return EmbeddedTransportError(Kind::revokedHostKey, {.host = host, .fingerprint = fingerprint});
}

EmbeddedTransportError EmbeddedTransportError::connectionFailed(const QString& host, int port,
                                                                const QString& reason)
{
    return EmbeddedTransportError(Kind::connectionFailed, {.host = host, .port = port, .reason = reason});
}

// The host and port are those of the jump host that refused; the machine behind it goes into
// target and targetPort. The designated initialisers must keep the order in which Details declares
// its fields.
EmbeddedTransportError EmbeddedTransportError::jumpRefused(const QString& jumpHost, int jumpPort,
                                                           const QString& target, int targetPort,
                                                           quint32 reasonCode, const QString& reason)
{
    return EmbeddedTransportError(Kind::jumpRefused, {.host = jumpHost,
                                                      .port = jumpPort,
                                                      .reason = reason,
                                                      .target = target,
                                                      .targetPort = targetPort,
                                                      .reasonCode = reasonCode});
}

EmbeddedTransportError EmbeddedTransportError::endedAfterConnecting(const QString& host, int port,
                                                                    const QString& reason)
{
    return EmbeddedTransportError(Kind::endedAfterConnecting, {.host = host, .port = port, .reason = reason});
}

// Shares its kind, and so its sentence, with endedAfterConnecting(); only the unanswered flag
// tells the two apart.
EmbeddedTransportError EmbeddedTransportError::endedWhileAsking(const QString& host, int port,
                                                                const QString& reason)
{
    return EmbeddedTransportError(Kind::endedAfterConnecting,
                                  {.host = host, .port = port, .reason = reason, .unanswered = true});
}

// The methods become one text, such as "publickey, password". An empty list gives an empty reason,
// which selects the shorter sentence in errorDescription().
EmbeddedTransportError EmbeddedTransportError::noCredentials(const QStringList& accepted)
{
    return EmbeddedTransportError(Kind::noCredentials, {.reason = accepted.join(QStringLiteral(", "))});
}

EmbeddedTransportError EmbeddedTransportError::authenticationRefused(const QString& user, const QString& host,
                                                                     Refused refused)
{
    return EmbeddedTransportError(Kind::authenticationRefused,
                                  {.host = host, .user = user, .refused = refused});
}

// The subject travels in the path field for every question, even where it is not a key file.
EmbeddedTransportError EmbeddedTransportError::questionDismissed(Question question, const QString& subject)
{
    return EmbeddedTransportError(Kind::questionDismissed, {.path = subject, .question = question});
}

EmbeddedTransportError EmbeddedTransportError::keyFileMissing(const QString& path)
{
    return EmbeddedTransportError(Kind::keyFileMissing, {.path = path});
}

EmbeddedTransportError EmbeddedTransportError::keyFileUnreadable(const QString& path, const QString& reason)
{
    return EmbeddedTransportError(Kind::keyFileUnreadable, {.path = path, .reason = reason});
}

EmbeddedTransportError EmbeddedTransportError::notAKey(const QString& path)
{
    return EmbeddedTransportError(Kind::notAKey, {.path = path});
}

// The key type is kept as the reason and later shown in parentheses after the path.
EmbeddedTransportError EmbeddedTransportError::unsupportedKeyType(const QString& path, const QString& type)
{
    return EmbeddedTransportError(Kind::unsupportedKeyType, {.path = path, .reason = type});
}

EmbeddedTransportError EmbeddedTransportError::unsupportedKeyFormat(const QString& path)
{
    return EmbeddedTransportError(Kind::unsupportedKeyFormat, {.path = path});
}

EmbeddedTransportError EmbeddedTransportError::unsupportedKeyProtection(const QString& path,
                                                                        const QString& name)
{
    return EmbeddedTransportError(Kind::unsupportedKeyProtection, {.path = path, .reason = name});
}

// Substitution with arg() is harmless here because both values are plain digits. With 500 rounds
// and a maximum of 100 the reason reads "500회, 최대 100회".
EmbeddedTransportError EmbeddedTransportError::tooManyKeyRounds(const QString& path, quint32 rounds,
                                                                quint32 maximum)
{
    return EmbeddedTransportError(
        Kind::tooManyKeyRounds,
        {.path = path,
         .reason = tr("%1회, 최대 %2회").arg(QString::number(rounds), QString::number(maximum))});
}

EmbeddedTransportError EmbeddedTransportError::wrongPassphrase(const QString& path)
{
    return EmbeddedTransportError(Kind::wrongPassphrase, {.path = path});
}

EmbeddedTransportError EmbeddedTransportError::terminalRefused()
{
    return EmbeddedTransportError(Kind::terminalRefused, {});
}

EmbeddedTransportError EmbeddedTransportError::shellRefused()
{
    return EmbeddedTransportError(Kind::shellRefused, {});
}

// The sentence is shown exactly as given, with nothing put before or after it, so it must be
// complete and already translated.
EmbeddedTransportError EmbeddedTransportError::failed(const QString& sentence)
{
    return EmbeddedTransportError(Kind::failed, {.reason = sentence});
}

QString EmbeddedTransportError::errorDescription() const
{
    // Outside texts are appended, never substituted, so a "%1" in a host name stays as it is.
    const QString account = m_details.user + QLatin1Char('@') + m_details.host;
    // There is no default label: a kind without a case leaves the switch and gets the empty string
    // at the end.
    switch (m_kind) {
    case Kind::encryptedKey:
        return tr("패스워드가 걸린 키는 아직 열지 못합니다: ") + m_details.path;
    case Kind::unknownHost:
        return tr("처음 보는 서버입니다: ") + m_details.host + tr(" — 호스트 키 지문 ") +
               m_details.fingerprint;
    case Kind::hostKeyChanged:
        return tr("서버의 호스트 키가 바뀌었습니다: ") + m_details.host + tr(" — 새 지문 ") +
               m_details.fingerprint;
    case Kind::revokedHostKey:
        return tr("폐기된 호스트 키입니다: ") + m_details.host + tr(" — 지문 ") + m_details.fingerprint;
    case Kind::connectionFailed:
        return m_details.host + QLatin1Char(':') + QString::number(m_details.port) +
               tr(" 에 연결할 수 없습니다 — ") + m_details.reason;
    // The first part ends inside an open parenthesis, as in "점프 호스트(j:22)가 대상(t:2222", and each
    // return below supplies the closing one. A new branch has to begin with ")" too.
    case Kind::jumpRefused: {
        // RFC 4254 5.1: 1 administratively prohibited, 2 connect failed.
        const QString hops = tr("점프 호스트(") + m_details.host + QLatin1Char(':') +
                             QString::number(m_details.port) + tr(")가 대상(") + m_details.target +
                             QLatin1Char(':') + QString::number(m_details.targetPort);
        // The server's own words bring their colon along, so an empty reason leaves no stray ": "
        // in the sentence.
        const QString said = m_details.reason.isEmpty() ? QString() : QStringLiteral(": ") + m_details.reason;
        if (m_details.reasonCode == 2)
            return hops + tr(")에 연결하지 못했습니다") + said +
                   tr(" — 대상의 주소·포트가 맞는지, 그 서버가 켜져 있는지 확인하십시오");
        if (m_details.reasonCode == 1)
            return hops + tr(")으로 가는 길을 열어 주지 않았습니다") + said +
                   tr(" — 점프 호스트의 AllowTcpForwarding 설정을 확인하십시오");
        // Any other code, 0 included, gets the refusal without advice, since it points at neither
        // the target's address nor the forwarding setting.
        return hops + tr(")으로 가는 길을 열어 주지 않았습니다") + said;
    }
    // The text stops at "connected, but", so the reason has to be a clause that finishes the
    // sentence, unlike the one after the dash in connectionFailed.
    case Kind::endedAfterConnecting:
        return m_details.host + QLatin1Char(':') + QString::number(m_details.port) + tr(" 에 연결했지만 ") +
               m_details.reason;
    case Kind::noCredentials:
        if (m_details.reason.isEmpty())
            return tr("쓸 수 있는 키나 패스워드가 없습니다.");
        return tr("쓸 수 있는 키나 패스워드가 없습니다 — 서버가 받는 로그인 방법: ") + m_details.reason;
    case Kind::authenticationRefused:
        switch (m_details.refused) {
        case Refused::keys:
            return tr("서버가 키를 받아들이지 않았습니다: ") + account +
                   tr(" — 서버의 authorized_keys에 공개키가 있는지 확인하십시오");
        case Refused::password:
            return tr("서버가 패스워드를 받아들이지 않았습니다: ") + account +
                   tr(" — 사용자 이름과 패스워드를 확인하십시오");
        // The number three is fixed in the sentence and not passed in, so a change to how many
        // tries are allowed has to change this text as well.
        case Refused::passwordThreeTimes:
            return tr("패스워드가 세 번 틀렸습니다: ") + account +
                   tr(" — 사용자 이름과 패스워드를 확인하십시오");
        case Refused::interactive:
            return tr("서버가 로그인을 받아들이지 않았습니다: ") + account +
                   tr(" — 사용자 이름과 입력한 답을 확인하십시오");
        }
        // Reached only by a refusal without a case above; without the break it would run on into
        // the text for a dismissed question.
        break;
    case Kind::questionDismissed:
        // For a key passphrase the path names the key file; for the other questions it is whatever
        // subject the caller gave.
        if (m_details.question == Question::keyPassphrase)
            return tr("키 패스워드를 입력하지 않아 접속하지 않았습니다: ") + m_details.path;
        return tr("로그인 질문을 닫아 접속하지 않았습니다: ") + m_details.path;
    case Kind::keyFileMissing:
        return tr("키 파일이 없습니다: ") + m_details.path +
               tr(" — 사이트 설정의 키 파일 경로를 확인하십시오");
    case Kind::keyFileUnreadable:
        return tr("키 파일을 읽지 못했습니다: ") + m_details.path + QStringLiteral(" — ") + m_details.reason;
    case Kind::notAKey:
        return tr("키 파일이 아닙니다: ") + m_details.path + tr(" — OpenSSH 개인 키 파일을 고르십시오");
    case Kind::unsupportedKeyType:
        return tr("이 종류의 키는 쓸 수 없습니다: ") + m_details.path + QStringLiteral(" (") +
               m_details.reason + tr(") — Ed25519나 RSA 키를 쓰십시오");
    case Kind::unsupportedKeyFormat:
        return tr("이 형식의 키 파일은 읽지 못합니다: ") + m_details.path +
               tr(" — ssh-keygen -p -f 로 OpenSSH 형식으로 바꾸십시오");
    case Kind::unsupportedKeyProtection:
        return tr("이 키의 잠금 방식은 읽지 못합니다: ") + m_details.path + QStringLiteral(" (") +
               m_details.reason + tr(") — ssh-keygen -p -f 로 다시 잠그십시오");
    // The reason already holds both the rounds and the limit, so it only needs the parentheses
    // around it.
    case Kind::tooManyKeyRounds:
        return tr("키의 bcrypt 라운드가 너무 많아 열지 않습니다: ") + m_details.path + QStringLiteral(" (") +
               m_details.reason + tr(") — ssh-keygen -p -a 100 -f 로 줄이십시오");
    // As with the password, the count of three is part of the wording, so this error fits only
    // after the third wrong passphrase.
    case Kind::wrongPassphrase:
        return tr("키 패스워드가 세 번 틀렸습니다: ") + m_details.path;
    case Kind::terminalRefused:
        return tr("서버가 터미널을 열어 주지 않았습니다 — 서버의 PermitTTY 설정을 확인하십시오");
    case Kind::shellRefused:
        return tr("서버가 셸을 열어 주지 않았습니다 — 이 계정에 셸이 허용되는지 확인하십시오");
    case Kind::failed:
        return m_details.reason;
    }
    return {};
}

} // namespace tavik
