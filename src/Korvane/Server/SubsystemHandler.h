#pragma once
// The first handler of every session channel a server accepts. It routes the "shell" request and
// the "sftp" subsystem request to the delegates that were enabled when the channel opened, and
// holds the client's channel data back until the service that will read it is in place.

#include "Korvane/SSHServerSettings.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <deque>
#include <memory>

namespace korvane {

class ShellDelegate;
class SFTPDelegate;
class DelegatePool;

class SubsystemHandler final : public runtime::ChannelHandler,
                               public std::enable_shared_from_this<SubsystemHandler> {
public:
    SubsystemHandler(std::shared_ptr<SFTPDelegate> sftp, std::shared_ptr<ShellDelegate> shell,
                     runtime::EventLoop& eventLoop, std::shared_ptr<DelegatePool> pool,
                     SSHServerSettings settings = {});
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
    void refuseShell(runtime::ChannelHandlerContext& ctx, bool wantReply);
    void releaseHeldData();

    std::shared_ptr<ShellDelegate> shell_;
    std::shared_ptr<SFTPDelegate> sftp_;
    runtime::EventLoop* eventLoop_;
    runtime::Promise<void> configured_;
    std::shared_ptr<runtime::ChannelHandlerContext> context_;
    std::deque<runtime::AnyMessage> held_;
    bool released_ = false;
    bool serving_ = false;
    std::shared_ptr<DelegatePool> pool_;
    SSHServerSettings settings_;
};

} // namespace korvane
