/*
 * Turns an exception into one sentence for the user by rethrowing it and matching its type.
 * describeError takes login time-outs first, then asks the transport for a network reason, and
 * only then goes through its list of handlers, which hands SFTP and engine errors to helpers of
 * their own. The first handler that fits wins, so a derived type has to stand before its base.
 * Text taken from the server's standard error or its algorithm lists is reduced to printable
 * characters and cut before it enters a sentence.
 */
#include "Tavik/Embedded/ErrorDescription.h"

#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/InvalidHostKey.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/Client/SSHExecError.h"
#include "Korvane/Client/TTYSTDError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SSHChannelError.h"
#include "RendoSSH/KeyExchange/SSHKeyExchangeStateMachine.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/TransportProtection/PacketAuthenticationFailure.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

namespace tavik {

namespace {

// The Korean text is both the lookup key and the fallback: translate() gives it back unchanged
// when no translation is installed. Rewording a literal therefore detaches it from its existing
// translations.
QString errorSentence(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// The last line with something to read of what a server program wrote on its standard error,
// without control characters, at most a line's length.
QString lastLineShown(const std::string& text)
{
    // Counted in UTF-16 units, with the ellipsis on top: a line of 250 comes out as 201.
    static constexpr qsizetype longest = 200;
    const QStringList lines = QString::fromUtf8(text.data(), qsizetype(text.size())).split(QLatin1Char('\n'));
    // Searched from the end, since the last words usually tell why a program stopped. "denied\n\n"
    // splits into "denied" and two empty lines, which are passed over.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString shown;
        // Tested one UTF-16 unit at a time. Surrogate halves do not count as printable, so a
        // character outside the basic plane drops out whole and the cut below cannot split a pair.
        for (const QChar c : *line)
            if (c.isPrint())
                shown.append(c);
        shown = shown.trimmed();
        if (shown.isEmpty())
            continue;
        return shown.size() > longest ? shown.left(longest) + QChar(u'…') : shown;
    }
    return {};
}

// The server took the request for its file service, but what it started there ended at once.
QString subsystemEndedSentence(const korvane::SFTPError& error)
{
    QString sentence = errorSentence("서버의 파일 서비스(SFTP)를 시작하지 못했습니다");
    if (error.exitStatus())
        sentence += errorSentence(" (종료 코드 %1)").arg(*error.exitStatus());
    // Joined on after arg() has run, so a "%1" among the server's words stays plain text. Exit
    // code 127 with the line "not found" reads "(종료 코드 127): not found" in the middle of the
    // sentence.
    if (const QString words = lastLineShown(error.standardError()); !words.isEmpty())
        sentence += QStringLiteral(": ") + words;
    return sentence + errorSentence(" — 서버의 sftp 서브시스템과 ForceCommand 설정을 확인하십시오");
}

QString sftpSentence(const korvane::SFTPError& error)
{
    using korvane::SFTPError;
    using korvane::SFTPStatusCode;
    // A status sent by the server decides before the kind does; the switch below is reached only
    // by errors that carry none.
    if (error.status()) {
        if (error.status()->errorCode == SFTPStatusCode::noSuchFile)
            return errorSentence("그런 파일이나 폴더가 없습니다");
        if (error.status()->errorCode == SFTPStatusCode::permissionDenied)
            return errorSentence("권한이 없습니다");
        return errorSentence("서버가 파일 요청을 거절했습니다");
    }
    switch (error.kind()) {
    case SFTPError::Kind::subsystemRefused:
        return errorSentence(
            "이 서버는 SFTP를 제공하지 않습니다 — 서버의 sftp 서브시스템 설정을 확인하십시오");
    case SFTPError::Kind::subsystemEnded:
        return subsystemEndedSentence(error);
    case SFTPError::Kind::missingResponse:
        return errorSentence("서버가 SFTP 요청에 응답하지 않습니다");
    case SFTPError::Kind::connectionClosed:
        return errorSentence("파일을 주고받는 중에 연결이 끊겼습니다");
    case SFTPError::Kind::responseTooLarge:
        return errorSentence("서버의 응답이 너무 큽니다");
    // Kinds without a case of their own are told as a breach of the protocol, so a new kind with
    // another cause needs a case above.
    default:
        return errorSentence("서버가 SFTP 규약에 맞지 않게 응답했습니다");
    }
}

// Algorithm names as the server sent them, fit to be shown: printable characters only, and no
// more than a line's worth of them.
QString namesShown(const std::vector<std::string>& names)
{
    static constexpr qsizetype longest = 400;
    QString shown;
    for (const auto& name : names) {
        if (!shown.isEmpty())
            shown += QStringLiteral(", ");
        for (const QChar c : QString::fromUtf8(name.data(), qsizetype(name.size())))
            if (c.isPrint())
                shown.append(c);
        // Checked after each name, so the joining stops at the first one that takes the text past
        // the limit.
        if (shown.size() > longest)
            return shown.left(longest) + QChar(u'…');
    }
    // The dash stands for an empty list, or one with nothing printable in it, so that the sentence
    // has no gap.
    return shown.isEmpty() ? QStringLiteral("-") : shown;
}

// No algorithm of one kind in common: which kind, what the server offers and what the app speaks,
// as sshd's own log says it ("no matching cipher found. Their offer: ...").
QString negotiationSentence(const rendossh::RendoSSHError::NegotiationFailure& failure)
{
    using A = rendossh::RendoSSHError::NegotiationFailure::Algorithm;
    // MAC is the fallback for whatever is not one of the three kinds tested before it.
    const QString kind = failure.algorithm == A::keyExchange ? errorSentence("키 교환")
                         : failure.algorithm == A::hostKey   ? errorSentence("호스트 키")
                         : failure.algorithm == A::cipher    ? errorSentence("암호")
                                                             : errorSentence("MAC");
    // One arg() call with three strings fills all places in a single pass. Chained calls would
    // search the inserted names again, and a "%3" inside a name from the server would be taken for
    // a place to fill.
    return errorSentence("서버와 함께 쓸 수 있는 %1 방식이 없습니다 — 서버가 제시한 것: %2 / 이 앱이 쓰는 "
                         "것: %3 — 서버의 알고리즘 설정을 확인하십시오")
        .arg(kind, namesShown(failure.theirs), namesShown(failure.ours));
}

QString engineSentence(const rendossh::RendoSSHError& error)
{
    using T = rendossh::RendoSSHError::ErrorType;
    const T type = error.type();
    if (type == T::keyExchangeNegotiationFailure) {
        // The two lists are optional in the error; without them only the general sentence below
        // can be given.
        if (error.negotiationFailure())
            return negotiationSentence(*error.negotiationFailure());
        return errorSentence(
            "서버와 함께 쓸 수 있는 암호 방식이 없습니다 — 서버의 알고리즘 설정을 확인하십시오");
    }
    if (type == T::invalidExchangeHashSignature || type == T::invalidHostKeyForKeyExchange)
        return errorSentence(
            "서버의 호스트 키 서명이 맞지 않습니다 — 누군가 연결을 가로채고 있을 수 있습니다");
    if (type == T::unsupportedVersion)
        return errorSentence("SSH 2를 쓰지 않는 서버입니다 — 주소·포트가 맞는지 확인하십시오");
    if (type == T::channelSetupRejected)
        return errorSentence(
            "서버가 채널을 열어 주지 않았습니다 — 서버의 세션 수 제한(MaxSessions)을 확인하십시오");
    if (type == T::tcpShutdown || type == T::creatingChannelAfterClosure)
        return errorSentence("연결이 끊겼습니다 — 다시 접속하십시오");
    if (type == T::globalRequestRefused || type == T::unsupportedGlobalRequest)
        return errorSentence("서버가 요청을 거절했습니다");
    // The remaining engine errors all end here, blamed on the server's messages; a type with
    // another cause has to be tested above.
    return errorSentence("서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다");
}

} // namespace

QString loginTimedOutReason(const korvane::LoginTimedOut& timedOut)
{
    using Step = korvane::LoginTimedOut::Step;
    switch (timedOut.step()) {
    case Step::identification:
        return errorSentence(
            "SSH 서버가 답하지 않습니다 — 그 포트에서 SSH가 실행 중인지, 주소·포트가 맞는지 확인하십시오");
    case Step::keyExchange:
        return errorSentence("서버가 키 교환을 마치기 전에 멈췄습니다 — 잠시 뒤에 다시 접속하고, 되풀이되면 "
                             "서버의 sshd 로그를 확인하십시오");
    case Step::authentication:
        // Leaves the switch for the sentence after it, so the function also returns something for
        // a value outside the enum. Without a default, a compiler can warn about a step that has
        // no case.
        break;
    }
    return errorSentence("서버가 인증을 끝내지 않아 로그인 시간이 다 되었습니다 — 서버의 인증 "
                         "설정(AuthenticationMethods)과 sshd 로그를 확인하십시오");
}

QString shortRSAKeyFileSentence(const QString& path, int bits)
{
    return errorSentence("키 파일의 RSA 키가 %1비트로 너무 짧아 쓸 수 없습니다: %2 — %3비트 이상인 키를 "
                         "쓰십시오")
        .arg(bits)
        .arg(path)
        .arg(korvane::RSAKeyTooShort::minimumBits);
}

QString describeError(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is not allowed, so it is answered before the first rethrow.
    if (!error)
        return errorSentence("알 수 없는 오류가 났습니다");
    // Before the network's reasons: a login that ran out of time is a connect time-out to them, but
    // the connection was made.
    try {
        // A probe for one type only. The empty catch (...) lets go of anything else, while `error`
        // still holds the exception for the steps below.
        std::rethrow_exception(error);
    } catch (const korvane::LoginTimedOut& timedOut) {
        return loginTimedOutReason(timedOut);
    } catch (...) {
    }
    // A reason found here wins over the handlers below, even if one of them names the exception's
    // type.
    if (auto reason = EmbeddedSSHTransport::connectionReason(error))
        return *reason;
    try {
        std::rethrow_exception(error);
    } catch (const rendossh::PacketAuthenticationFailure&) {
        // A packet whose MAC did not match, told as AES-GCM's failed tag is, whatever the scheme
        // (an engine error or the library's by its type).
        return errorSentence("암호 처리에 실패해 연결을 끊었습니다 — 다시 접속하십시오");
    } catch (const korvane::RSAKeyTooShort& shortKey) {
        // Read in the key exchange: the server's host key (a user's key file is refused, and said
        // so, when it is read).
        return errorSentence("서버의 RSA 호스트 키가 %1비트로 너무 짧아 믿을 수 없습니다 — %2비트 이상이어야 "
                             "합니다. 서버 관리자에게 호스트 키를 새로 만들도록 알리십시오")
            .arg(shortKey.bits())
            .arg(korvane::RSAKeyTooShort::minimumBits);
    } catch (const EmbeddedTransportError& e) {
        return e.errorDescription();
    } catch (const TransportError& e) {
        return e.localizedDescription();
    } catch (const korvane::ClientHandshakeHandler::Disconnected&) {
        return errorSentence("서버가 연결을 끊었습니다 — 다시 접속하십시오");
    } catch (const korvane::KorvaneError& e) {
        using K = korvane::KorvaneError::Kind;
        switch (e.kind()) {
        case K::channelCreationFailed:
            return errorSentence(
                "서버가 새 채널을 열어 주지 않았습니다 — 서버의 세션 수 제한(MaxSessions)을 확인하십시오");
        case K::channelFailure:
        case K::unsupported:
        case K::unauthorized:
            return errorSentence("서버가 요청을 거절했습니다");
        case K::commandOutputTooLarge:
            return errorSentence("명령의 출력이 너무 큽니다");
        case K::resourceLimitReached:
            return errorSentence("서버가 더 받을 수 없습니다 — 잠시 뒤에 다시 하십시오");
        // The kinds not listed are told as a failure of the encryption, so a new kind needs its
        // own case if that is not what happened.
        default:
            return errorSentence("암호 처리에 실패해 연결을 끊었습니다 — 다시 접속하십시오");
        }
    } catch (const korvane::SSHClientError& e) {
        // The same literal as for KorvaneError's kind of this name; the two must stay equal to
        // share one translation.
        if (e.kind() == korvane::SSHClientError::Kind::channelCreationFailed)
            return errorSentence(
                "서버가 새 채널을 열어 주지 않았습니다 — 서버의 세션 수 제한(MaxSessions)을 확인하십시오");
        return errorSentence(
            "서버가 로그인을 받아들이지 않았습니다 — 사용자 이름과 인증 방법을 확인하십시오");
    } catch (const korvane::InvalidHostKey&) {
        return errorSentence("믿을 수 없는 호스트 키입니다 — 서버의 호스트 키를 확인하십시오");
    } catch (const korvane::SFTPError& e) {
        return sftpSentence(e);
    } catch (const korvane::SFTPMessage::Status& status) {
        // A status can also be thrown bare. It is wrapped first, so that sftpSentence words both
        // forms.
        return sftpSentence(korvane::SFTPError::errorStatus(status));
    } catch (const rendossh::RendoSSHError& e) {
        return engineSentence(e);
    } catch (const rendossh::CryptographyError&) {
        return errorSentence("암호 처리에 실패해 연결을 끊었습니다 — 다시 접속하십시오");
    } catch (const korvane::SSHClientCommandFailed& failed) {
        // The number is appended outside the translated text, so a translation has to end where
        // the code follows.
        return errorSentence("명령이 실패했습니다 — 종료 코드 ") + QString::number(failed.exitCode);
    } catch (const korvane::TTYSTDError&) {
        return errorSentence("명령이 오류를 냈습니다");
    } catch (const korvane::SSHChannelError&) {
        // This handler and the next three give one sentence; C++ has no handler for several
        // unrelated types, so each is written out.
        return errorSentence("서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다");
    } catch (const korvane::SSHExecError&) {
        return errorSentence("서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다");
    } catch (const rendossh::SSHKeyExchangeError&) {
        return errorSentence("서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다");
    } catch (const rendossh::SSHMessage::ParsingError&) {
        return errorSentence("서버가 SSH 규약에 맞지 않는 메시지를 보냈습니다 — 연결을 끊었습니다");
    } catch (const std::exception& other) {
        // The application's own errors say what went wrong in their text.
        return errorSentence("예상하지 못한 오류가 났습니다: ") + QString::fromUtf8(other.what());
    } catch (...) {
    }
    // Reached only by a thrown value that no handler above names and that is not a std::exception:
    // the last catch (...) is empty and falls through to here.
    return errorSentence("예상하지 못한 오류가 났습니다 — 다시 접속하십시오");
}

} // namespace tavik
