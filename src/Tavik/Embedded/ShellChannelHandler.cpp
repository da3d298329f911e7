#include "Tavik/Embedded/ShellChannelHandler.h"

#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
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

void ShellChannelHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                    runtime::AnyMessage event)
{
    if (const auto* status = std::any_cast<rendossh::SSHChannelRequestEvent::ExitStatus>(&event))
        m_exitStatus = status->exitStatus;
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void ShellChannelHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    if (m_exitStatus)
        m_shell->finish(QCoreApplication::translate("Tavik", "셸이 종료되었습니다. (종료 코드: %1)")
                            .arg(static_cast<qint64>(*m_exitStatus)));
    else
        m_shell->finish(QCoreApplication::translate("Tavik", "연결이 닫혔습니다."));
    ctx.fireChannelInactive();
}

void ShellChannelHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    m_shell->finish(QCoreApplication::translate("Tavik", "연결 오류: ") + describeError(error));
    ctx.close(runtime::CloseMode::all);
}

} // namespace tavik
