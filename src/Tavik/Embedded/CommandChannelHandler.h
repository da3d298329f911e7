#pragma once

#include "Runtime/ChannelHandler.h"
#include "Runtime/Future.h"
#include "Tavik/Embedded/CommandOutput.h"

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

namespace tavik {

// The last handler of one remote command's channel: gathers the bytes of both output streams and the way
// the command ended, and completes the result when the channel has closed. A command that
// ends without an exit status is a failure: 128 + the number of the signal that killed it, or
// 255 when the channel or connection ended without either.
class CommandChannelHandler final : public runtime::ChannelHandler {
public:
    explicit CommandChannelHandler(runtime::Promise<CommandOutput> result) : m_result(std::move(result)) {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

    // The exit status reported for a command: its own status, else 128 + signal, else 255.
    static std::int32_t exitStatus(std::optional<std::uint32_t> status,
                                   const std::optional<std::string>& signal);

private:
    runtime::Promise<CommandOutput> m_result;
    QByteArray m_stdout;
    QByteArray m_stderr;
    std::optional<std::uint32_t> m_status;
    std::optional<std::string> m_signal;
    bool m_dumpedCore = false;
};

} // namespace tavik
