/*
 * Feeds what arrives on a shell's channel into the shell and words its ending. Output is delivered
 * as it comes, while an exit status or signal is only stored when its event arrives. The closing
 * message is chosen when the channel goes inactive, from whatever was stored by then; an error
 * finishes the shell at once with its own text and closes the channel.
 */
#include "Tavik/Embedded/ShellChannelHandler.h"

#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Tavik/Embedded/ErrorDescription.h"

#include <QCoreApplication>

namespace tavik {

void ShellChannelHandler::channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data)
{
    const auto* message = std::any_cast<rendossh::SSHChannelData>(&data);
    if (!message)
        return;
    const auto bytes = message->data.readableBytesView();
    m_shell->deliver(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString ShellChannelHandler::closingMessage(std::optional<std::uint32_t> exitStatus,
                                            const std::optional<ExitSignal>& signal, bool connectionGone)
{
    // The status wins even when a signal was stored too, and any value counts, so 0 also gives the
    // exit code message.
    if (exitStatus)
        return QCoreApplication::translate("Tavik", "셸이 종료되었습니다. (종료 코드: %1)")
            .arg(static_cast<qint64>(*exitStatus));
    if (signal && signal->dumpedCore)
        return QCoreApplication::translate("Tavik", "셸이 종료되었습니다. (신호: %1, 코어 덤프)")
            .arg(signal->shownName());
    if (signal)
        return QCoreApplication::translate("Tavik", "셸이 종료되었습니다. (신호: %1)")
            .arg(signal->shownName());
    if (connectionGone)
        return QCoreApplication::translate("Tavik", "연결이 닫혔습니다.");
    return QCoreApplication::translate("Tavik", "서버가 종료 상태를 알리지 않고 셸을 닫았습니다.");
}

void ShellChannelHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                    runtime::AnyMessage event)
{
    if (const auto* status = std::any_cast<rendossh::SSHChannelRequestEvent::ExitStatus>(&event)) {
        m_exitStatus = status->exitStatus;
    } else if (const auto* signal = std::any_cast<rendossh::SSHChannelRequestEvent::ExitSignal>(&event)) {
        m_signal = ExitSignal{QString::fromStdString(signal->signalName), signal->dumpedCore};
    }
    // Must come last: status and signal point into the event, which is moved away here.
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void ShellChannelHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    const auto parent = ctx.channel().parent();
    // A missing or inactive parent means the connection itself went; a close begun on this side is
    // worded the same way.
    const bool connectionGone = !parent || !parent->isActive() || m_shell->isClosing();
    // An empty status compares unequal to 0, so a shell ended by a signal, or without any report,
    // counts as broken just like exit code 1.
    const auto ending =
        m_exitStatus == 0u ? TerminalChannel::Ending::finished : TerminalChannel::Ending::broken;
    m_shell->finish(closingMessage(m_exitStatus, m_signal, connectionGone), ending);
    ctx.fireChannelInactive();
}

void ShellChannelHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    m_shell->finish(QCoreApplication::translate("Tavik", "연결 오류: ") + describeError(error));
    ctx.close(runtime::CloseMode::all);
}

} // namespace tavik
