#pragma once
// Serves "exec" and "env" requests on a session channel through the server's exec delegate: the
// command runs on three pipes, its standard output streams to the client, its standard error goes
// out as one extended-data write once the command has closed it, and the exit status follows once
// both have reached their end.

#include "Korvane/Exec/ExecCommandContext.h"
#include "Korvane/Exec/ExecDelegate.h"
#include "Korvane/Server/DetachedTask.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/Task.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class PipeChannel;

class ExecHandler final : public runtime::ChannelHandler, public std::enable_shared_from_this<ExecHandler> {
public:
    ExecHandler(std::shared_ptr<ExecDelegate> delegate, std::optional<std::string> username,
                std::shared_ptr<DelegatePool> pool);

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

    // Loop only.
    const std::shared_ptr<ExecCommandContext>& context() const { return context_; }
    const std::shared_ptr<runtime::Channel>& pipeChannel() const { return pipeChannel_; }

private:
    struct Prepared {
        runtime::Promise<std::int64_t> exitCode;
        runtime::Promise<void> stdoutDone;
        runtime::Promise<void> stderrDone;
        runtime::Future<std::shared_ptr<PipeChannel>> pipe;
        std::shared_ptr<ExecOutputHandler> output;
        std::string command;
    };
    void exec(const rendossh::SSHChannelRequestEvent::ExecRequest& request,
              runtime::ChannelHandlerContext& ctx);
    runtime::Task<void> run(std::shared_ptr<runtime::Channel> channel, Prepared prepared, bool wantReply);
    void endInput(runtime::EventLoop& loop);

    std::shared_ptr<ExecDelegate> delegate_;
    std::shared_ptr<ExecCommandContext> context_;
    std::shared_ptr<runtime::Channel> pipeChannel_;
    // The running command's standard-input pipe, closed when the client ends its input.
    std::shared_ptr<ExecOutputHandler> outputHandler_;
    // The client ended its input, perhaps before the command's input was connected.
    bool inputEnded_ = false;
    std::optional<runtime::Promise<std::int64_t>> exitCode_;
    std::map<std::string, std::string> environment_;
    std::optional<std::string> username_;
    std::shared_ptr<DelegatePool> pool_;
};

} // namespace korvane
