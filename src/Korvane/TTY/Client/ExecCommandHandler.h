#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandler.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

namespace korvane {

// The one handler of a command's session channel: reports its output, its exit status and its end
// to the function given, and never passes the channel's data on.
class ExecCommandHandler final : public runtime::ChannelHandler {
public:
    struct Output {
        struct Stdout {
            rendossh::ByteBuffer buffer;
        };
        struct Stderr {
            rendossh::ByteBuffer buffer;
        };
        // The channel ended (no error), or an error, a refused request or unusable data ended it.
        struct Eof {
            std::exception_ptr error;
        };
        // The exit status, or 128 plus the number of the signal that killed the command.
        struct Exit {
            std::int64_t code;
        };
        struct ChannelSuccess {};
        std::variant<Stdout, Stderr, Eof, Exit, ChannelSuccess> value;
    };
    using OnOutput = std::function<void(runtime::Channel&, Output)>;

    ExecCommandHandler(std::shared_ptr<spdlog::logger> logger, OnOutput onOutput)
        : logger_(std::move(logger)), onOutput_(std::move(onOutput))
    {}

    // The exit code a shell reports for a command killed by the named signal ("KILL", "TERM"…);
    // 255 for a name it does not know.
    static std::int64_t exitCodeForSignal(const std::string& signalName);

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

private:
    void report(runtime::ChannelHandlerContext& ctx, Output output);

    std::shared_ptr<spdlog::logger> logger_;
    OnOutput onOutput_;
};

} // namespace korvane
