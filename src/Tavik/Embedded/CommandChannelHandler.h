#pragma once

#include "Runtime/ChannelHandler.h"
#include "Runtime/Future.h"
#include "Tavik/Embedded/CommandEnding.h"
#include "Tavik/Transport/Listing/CommandAnswer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavik {

// The last handler of one remote command's channel: hands the bytes of both output streams to the
// command's answer as they arrive, notes the way the command ended, and completes the result when
// the channel has closed. An answer past its bound ends the command at once: the channel is closed
// and the result fails with the answer's sentence. A command that ends without an exit status is a
// failure: 128 + the number of the signal that killed it, or 255 when the channel or connection
// ended without either.
class CommandChannelHandler final : public runtime::ChannelHandler {
public:
    CommandChannelHandler(runtime::Promise<CommandEnding> result, std::shared_ptr<CommandAnswer> answer)
        : m_result(std::move(result)), m_answer(std::move(answer))
    {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

    // The exit status reported for a command: its own status, else 128 + signal, else 255.
    static std::int32_t exitStatus(std::optional<std::uint32_t> status,
                                   const std::optional<std::string>& signal);

private:
    runtime::Promise<CommandEnding> m_result;
    std::shared_ptr<CommandAnswer> m_answer;
    bool m_refused = false;
    std::optional<std::uint32_t> m_status;
    std::optional<std::string> m_signal;
    bool m_dumpedCore = false;
};

} // namespace tavik
