#pragma once

#include "Runtime/ChannelHandler.h"
#include "Tavik/Embedded/EmbeddedShell.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavik {

// The last handler of a shell's channel: hands every chunk of output (ordinary and standard
// error alike) to the shell, remembers the exit status, and turns the channel's end or an error
// into the shell's one closing message.
class ShellChannelHandler final : public runtime::ChannelHandler {
public:
    explicit ShellChannelHandler(std::shared_ptr<EmbeddedShell> shell) : m_shell(std::move(shell)) {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

private:
    std::shared_ptr<EmbeddedShell> m_shell;
    std::optional<std::uint32_t> m_exitStatus;
};

} // namespace tavik
