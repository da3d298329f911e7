/*
 * Streams a command's output into its answer while the exit status or signal is only stored, to be
 * turned into a CommandEnding when the channel goes inactive. A refused answer or a caught error
 * fails the result earlier and closes the channel itself.
 */
#include "Tavik/Embedded/CommandChannelHandler.h"

#include "Korvane/Exec/Client/SignalExitCode.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Tavik/Transport/TransportError.h"

#include <array>
#include <limits>
#include <string_view>

namespace tavik {

std::int32_t CommandChannelHandler::exitStatus(std::optional<std::uint32_t> status,
                                               const std::optional<std::string>& signal)
{
    // A status too large for the signed result becomes 255: 3 stays 3, 4294967295 gives 255.
    if (status)
        return *status <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) ? std::int32_t(*status)
                                                                                  : 255;
    return signal ? korvane::exitCodeForSignal(*signal) : 255;
}

void CommandChannelHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    const auto* message = std::any_cast<rendossh::SSHChannelData>(&data);
    // Bytes still arriving after a refusal are dropped, so the answer is not called again once it
    // has refused.
    if (!message || m_refused)
        return;
    const auto bytes = message->data.readableBytesView();
    const auto stream = message->type == rendossh::SSHChannelData::DataType::stdErr
                            ? CommandAnswer::Stream::error
                            : CommandAnswer::Stream::output;
    const auto refusal = m_answer->take(
        stream, QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (!refusal)
        return;
    // Nothing more is read: the server is told to stop, and the connection goes on.
    m_refused = true;
    m_result.fail(std::make_exception_ptr(TransportError::commandFailed(*refusal)));
    ctx.close(runtime::CloseMode::all);
}

void CommandChannelHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                      runtime::AnyMessage event)
{
    // Both kinds can be stored; a status then takes precedence, and the signal is left out of the
    // ending.
    if (const auto* status = std::any_cast<rendossh::SSHChannelRequestEvent::ExitStatus>(&event))
        m_status = status->exitStatus;
    else if (const auto* signal = std::any_cast<rendossh::SSHChannelRequestEvent::ExitSignal>(&event)) {
        m_signal = signal->signalName;
        m_dumpedCore = signal->dumpedCore;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void CommandChannelHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    // With neither status nor signal the code is 255, and hasExitStatus being false tells this
    // apart from a command that itself exited with 255.
    CommandEnding output{exitStatus(m_status, m_signal)};
    if (!m_status) {
        output.hasExitStatus = false;
        if (m_signal)
            output.signal = ExitSignal{QString::fromStdString(*m_signal), m_dumpedCore};
    }
    m_result.succeed(std::move(output));
    ctx.fireChannelInactive();
}

void CommandChannelHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    // Failed before the close, because closing leads to channelInactive(), which would otherwise
    // report an ending in place of the error.
    m_result.fail(error);
    ctx.close(runtime::CloseMode::all);
}

} // namespace tavik
