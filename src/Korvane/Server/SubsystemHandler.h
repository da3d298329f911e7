#pragma once
// The first handler of every session channel a server accepts. It routes the "shell" request and
// the "sftp" subsystem request to the delegates that were enabled when the channel opened, grants a
// "pty-req" only where a shell will have the terminal (its size becomes the shell's first window
// size; its type and modes go to the shell), answers every request in order with the channel's other
// handlers, and holds the client's channel data back until the service that will read it is in place; past
// the channel input limit the channel stops reading until then. A channel serves one service (exec, shell or
// sftp): later requests for one are refused. A channel whose service cannot be set up is closed. With a
// forced command every service request becomes an exec request for it.

#include "Korvane/Server/ChannelRequestOrder.h"
#include "Korvane/Server/SSHServerSettings.h"
#include "Korvane/Shell/Server/SSHShellContext.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class ShellDelegate;
class SFTPDelegate;
class DelegatePool;

class SubsystemHandler final : public runtime::ChannelHandler,
                               public std::enable_shared_from_this<SubsystemHandler> {
public:
    SubsystemHandler(std::shared_ptr<SFTPDelegate> sftp, std::shared_ptr<ShellDelegate> shell,
                     runtime::EventLoop& eventLoop, std::shared_ptr<DelegatePool> pool,
                     SSHServerSettings settings = {}, std::optional<std::string> forcedCommand = std::nullopt,
                     std::shared_ptr<ChannelRequestOrder> order = nullptr);
    ~SubsystemHandler() override;

    // Readiness of the channel: inbound data waits for it.
    runtime::Future<void> configured() const { return configured_.future(); }
    // Lets the held data through (a service behind this handler is ready for it).
    void markConfigured() { configured_.succeed(); }

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

private:
    void serve(runtime::ChannelHandlerContext& ctx, bool wantReply, bool sftp);
    void failSetUp(const std::shared_ptr<runtime::Channel>& channel, bool wantReply);
    void refuseShell(runtime::ChannelHandlerContext& ctx, bool wantReply);
    void recordTerminal(runtime::ChannelHandlerContext& ctx,
                        const rendossh::SSHChannelRequestEvent::PseudoTerminalRequest& request);
    void releaseHeldData();

    std::shared_ptr<ShellDelegate> shell_;
    std::shared_ptr<SFTPDelegate> sftp_;
    runtime::EventLoop* eventLoop_;
    runtime::Promise<void> configured_;
    std::shared_ptr<ChannelRequestOrder> order_;
    // The terminal a "pty-req" asked for, granted only when a shell can have it.
    std::optional<SSHShellContext::Terminal> terminal_;
    std::shared_ptr<runtime::ChannelHandlerContext> context_;
    std::deque<runtime::AnyMessage> held_;
    std::size_t heldBytes_ = 0;
    // Reading was stopped because too much is held.
    bool paused_ = false;
    bool released_ = false;
    bool serving_ = false;
    std::shared_ptr<DelegatePool> pool_;
    SSHServerSettings settings_;
    std::optional<std::string> forcedCommand_;
};

} // namespace korvane
