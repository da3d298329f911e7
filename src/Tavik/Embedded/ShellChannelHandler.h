#pragma once

#include "Runtime/ChannelHandler.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Transport/ExitSignal.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

namespace tavik {

// The last handler of a shell's channel: hands every chunk of output (ordinary and standard
// error alike) to the shell, remembers the exit status or the signal that ended it, and turns the
// channel's end or an error into the shell's one closing message.
class ShellChannelHandler final : public runtime::ChannelHandler {
public:
    explicit ShellChannelHandler(std::shared_ptr<EmbeddedShell> shell) : m_shell(std::move(shell)) {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

    // How a shell's end reads: by its exit status, else by the signal that killed it, else by
    // whether the connection itself went away (or this side closed the shell) or only the shell's
    // channel was closed.
    static QString closingMessage(std::optional<std::uint32_t> exitStatus,
                                  const std::optional<ExitSignal>& signal, bool connectionGone);

private:
    std::shared_ptr<EmbeddedShell> m_shell;
    std::optional<std::uint32_t> m_exitStatus;
    std::optional<ExitSignal> m_signal;
};

} // namespace tavik
