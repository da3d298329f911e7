#pragma once
// Serves "exec" and "env" requests on a session channel through the server's exec delegate: the
// command runs on three pipes, its standard output and standard error stream to the client as they
// come, and the exit status follows once both have reached their end. Requests are handled, and
// answered, in the order they arrive, so an env request reaches the delegate before the command
// starts. One command per channel; a command that cannot start is answered with a failure and its
// channel closed. With a forced command (from the user's certificate) that command runs whatever
// the client asked.

#include "Korvane/Exec/ExecCommandContext.h"
#include "Korvane/Exec/ExecDelegate.h"
#include "Korvane/Server/ChannelRequestOrder.h"
#include "Korvane/Server/DetachedTask.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/Task.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane {

class PipeChannel;

class ExecHandler final : public runtime::ChannelHandler, public std::enable_shared_from_this<ExecHandler> {
public:
    // `order` is shared with the channel's other handlers that answer requests; a channel of its own
    // when absent.
    ExecHandler(std::shared_ptr<ExecDelegate> delegate, std::optional<std::string> username,
                std::shared_ptr<DelegatePool> pool, std::optional<std::string> forcedCommand = std::nullopt,
                std::shared_ptr<ChannelRequestOrder> order = nullptr);

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

    // Loop only.
    const std::shared_ptr<ExecCommandContext>& context() const { return context_; }
    const std::shared_ptr<runtime::Channel>& pipeChannel() const { return pipeChannel_; }

private:
    struct Prepared {
        // The exit-status or exit-signal request that reports the command's end.
        runtime::Promise<runtime::AnyMessage> exit;
        runtime::Promise<void> stdoutDone;
        runtime::Promise<void> stderrDone;
        runtime::Future<std::shared_ptr<PipeChannel>> pipe;
        std::shared_ptr<ExecOutputHandler> output;
        std::string command;
        // Completed once the request's answer has been sent (or none is due any more).
        runtime::Promise<void> answered;
    };
    void exec(std::shared_ptr<runtime::Channel> channel, std::string command, bool wantReply,
              runtime::Promise<void> answered);
    void setEnvironment(std::shared_ptr<runtime::Channel> channel,
                        const rendossh::SSHChannelRequestEvent::EnvironmentRequest& request);
    // The requests before this one have been handled and answered.
    runtime::Future<void> previousRequests(runtime::EventLoop& loop) const;
    runtime::Task<void> run(std::shared_ptr<runtime::Channel> channel, Prepared prepared, bool wantReply);
    void endInput(runtime::EventLoop& loop);

    std::shared_ptr<ExecDelegate> delegate_;
    std::shared_ptr<ExecCommandContext> context_;
    std::shared_ptr<runtime::Channel> pipeChannel_;
    // The running command's standard-input pipe, closed when the client ends its input.
    std::shared_ptr<ExecOutputHandler> outputHandler_;
    // An exec request was accepted; a second one is refused.
    bool commandRequested_ = false;
    // The client ended its input, perhaps before the command's input was connected.
    bool inputEnded_ = false;
    // The channel has gone: a command that starts now is terminated at once.
    bool inactive_ = false;
    std::shared_ptr<ChannelRequestOrder> order_;
    std::optional<runtime::Promise<runtime::AnyMessage>> exit_;
    std::optional<std::string> username_;
    std::shared_ptr<DelegatePool> pool_;
    std::optional<std::string> forcedCommand_;
};

} // namespace korvane
