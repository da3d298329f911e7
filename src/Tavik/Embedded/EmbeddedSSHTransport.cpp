#include "Tavik/Embedded/EmbeddedSSHTransport.h"

#include "Runtime/ChannelError.h"

#include <QCoreApplication>

#include <system_error>

namespace tavik {

namespace {

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString sentence(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

} // namespace

EmbeddedSSHTransport::JumpTarget EmbeddedSSHTransport::parseJump(const QString& text,
                                                                 const QString& defaultUser)
{
    const QString trimmed = trimSpacesAndTabs(text);
    JumpTarget target;
    QString rest = trimmed;
    const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        target.user = trimmed.left(at);
        rest = trimmed.mid(at + 1);
    } else {
        target.user = defaultUser;
    }
    target.host = rest;
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString digits = rest.mid(colon + 1);
        bool ok = false;
        const int port = digits.toInt(&ok, 10);
        if (!digits.isEmpty() && ok && !digits.contains(QLatin1Char(' ')) &&
            !digits.contains(QLatin1Char('\t'))) {
            target.host = rest.left(colon);
            target.port = port;
        }
    }
    return target;
}

EmbeddedTransportConfig EmbeddedSSHTransport::jumpConfig(const EmbeddedTransportConfig& config)
{
    const JumpTarget target = parseJump(config.jumpHost.value_or(QString()), config.user);
    EmbeddedTransportConfig jump = config;
    jump.host = target.host;
    jump.port = target.port;
    jump.user = target.user;
    jump.auth = AuthMethod::automatic;
    jump.identityFile.reset();
    jump.jumpHost.reset();
    jump.passwordSourceID.reset();
    return jump;
}

std::optional<QString> EmbeddedSSHTransport::connectionReason(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const runtime::ChannelError& channelError) {
        using Kind = runtime::ChannelError::Kind;
        switch (channelError.kind()) {
        case Kind::connectTimeout:
            return sentence(
                "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지, 주소·포트가 맞는지 "
                "확인하십시오");
        case Kind::ioOnClosedChannel:
        case Kind::alreadyClosed:
        case Kind::outputClosed:
        case Kind::inputClosed:
        case Kind::eof:
            return sentence(
                "서버가 응답하지 않습니다 — 주소·포트가 맞는지, 방화벽이 막지 않는지 확인하십시오");
        case Kind::operationUnsupported:
        case Kind::unsupportedMessage:
            break;
        }
        return sentence("연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오");
    } catch (const std::system_error& connectionError) {
        // A failure to reach the host: judged by its error code first, then by its text.
        const std::error_condition condition = connectionError.code().default_error_condition();
        const QString text = (QString::fromLocal8Bit(connectionError.what()) + QLatin1Char(' ') +
                              QString::fromStdString(connectionError.code().message()))
                                 .toLower();
        auto has = [&text](const char* marker) { return text.contains(QLatin1String(marker)); };
        if (condition == std::errc::connection_refused || has("refused"))
            return sentence("연결이 거부되었습니다 — 그 포트에서 SSH가 실행 중인지 확인하십시오");
        if (condition == std::errc::host_unreachable || condition == std::errc::network_unreachable ||
            has("no route") || has("unreachable"))
            return sentence("서버에 닿지 못했습니다 — 네트워크와 주소를 확인하십시오");
        if (condition == std::errc::timed_out || has("timed out") || has("timeout"))
            return sentence(
                "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지 확인하십시오");
        return sentence("연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오");
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tavik
