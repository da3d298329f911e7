#pragma once
// Bridges a shell delegate to its session channel: channel data becomes stdin events, the granted
// terminal's size and then each window-change request become window sizes, the granted terminal's type
// and modes reach the delegate in its context, and the delegate's output is written to the channel one
// message at a time; past the output limit of bytes written and not yet sent, the delegate's writes
// wait (the client's window decides when bytes are sent). Whichever ends first, the shell or the output,
// closes the channel. While more input than the input limit waits for the shell, the channel stops reading
// (the client's window closes); it reads again once the shell has taken half of it. The end of the client's
// input ends the inbound stream. A shell that returns has its exit (as the writer was told, else status 0)
// sent before the channel closes. The shell holds a delegate thread for its life; when none is free, the
// shell never starts and admitted() says so, for the request to be refused.

#include "Korvane/Server/DetachedTask.h"
#include "Korvane/Server/SSHServerSettings.h"
#include "Korvane/Shell/Server/SSHShellContext.h"
#include "Korvane/Shell/Server/ShellClientEvent.h"
#include "Korvane/Shell/Server/ShellDelegate.h"
#include "Korvane/Shell/Server/ShellOutputGate.h"
#include "Korvane/Shell/Server/ShellServerEvent.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/Task.h"

#include <spdlog/logger.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace korvane {

class ShellServerInboundHandler final : public runtime::ChannelHandler,
                                        public std::enable_shared_from_this<ShellServerInboundHandler> {
public:
    ShellServerInboundHandler(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<ShellDelegate> delegate,
                              runtime::EventLoop& eventLoop, std::optional<std::string> username,
                              std::shared_ptr<DelegatePool> pool,
                              std::size_t inputLimit = SSHServerSettings{}.channelInputLimit,
                              std::optional<SSHShellContext::Terminal> terminal = std::nullopt,
                              std::size_t outputLimit = SSHServerSettings{}.channelOutputLimit);

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

    // Whether the shell got a delegate thread when the handler was added. One that did not has left
    // its channel alone: the refusal and the close are its installer's.
    bool admitted() const { return admitted_; }

private:
    runtime::Task<void> writeOutput(std::shared_ptr<runtime::Channel> channel);
    // The exit-status or exit-signal request for how the shell ended.
    runtime::AnyMessage exitRequest() const;
    void finishStreams();
    void resumeInput();

    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<ShellDelegate> delegate_;
    std::optional<std::string> username_;
    runtime::EventLoop* eventLoop_;
    AsyncThrowingStream<ShellClientEvent> inbound_;
    AsyncThrowingStream<ShellServerEvent> outbound_;
    // Output written and not yet sent: past the output limit the shell's writes wait.
    std::shared_ptr<ShellOutputGate> outputGate_;
    AsyncThrowingStream<SSHShellContext::WindowSize> windowSize_;
    std::shared_ptr<DelegatePool> pool_;
    // Input bytes the shell has not taken yet; over the limit the channel stops reading.
    std::size_t inputLimit_;
    std::shared_ptr<std::atomic<std::size_t>> queuedInput_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<runtime::Channel> channel_;
    // The terminal the client was granted before the shell started: its size is the first window size.
    std::optional<SSHShellContext::Terminal> terminal_;
    bool admitted_ = false;
    // The last exit the shell reported through its writer.
    std::optional<std::variant<ShellServerEvent::ExitStatus, ShellServerEvent::ExitSignal>> exit_;
};

} // namespace korvane
