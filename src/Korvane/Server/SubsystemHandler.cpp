#include "Korvane/Server/SubsystemHandler.h"

#include "Korvane/ClientLogger.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/SFTP/Server/SFTPServerSubsystem.h"
#include "Korvane/SSHChannelDataUnwrapper.h"
#include "Korvane/SSHOutboundChannelDataWrapper.h"
#include "Korvane/Shell/Server/ShellServerInboundHandler.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

namespace korvane {

using rendossh::SSHChannelRequestEvent;

SubsystemHandler::SubsystemHandler(std::shared_ptr<SFTPDelegate> sftp, std::shared_ptr<ShellDelegate> shell,
                                   runtime::EventLoop& eventLoop, std::shared_ptr<DelegatePool> pool,
                                   SSHServerSettings settings)
    : shell_(std::move(shell)), sftp_(std::move(sftp)), eventLoop_(&eventLoop), configured_(eventLoop),
      pool_(std::move(pool)), settings_(settings)
{}

SubsystemHandler::~SubsystemHandler()
{
    configured_.fail(KorvaneError::channelCreationFailed());
}

void SubsystemHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    context_ = ctx.pipeline().context(ctx.handler());
    try {
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (...) {
        ctx.fireErrorCaught(std::current_exception());
    }
    std::weak_ptr<SubsystemHandler> weak = shared_from_this();
    configured_.future().whenComplete([weak](const runtime::Result<void>& r) {
        auto self = weak.lock();
        if (!self)
            return;
        if (r.ok())
            self->releaseHeldData();
        else
            self->held_.clear();
    });
}

void SubsystemHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    configured_.succeed();
    context_.reset();
}

void SubsystemHandler::releaseHeldData()
{
    if (released_)
        return;
    released_ = true;
    auto ctx = context_;
    if (!ctx)
        return;
    const bool any = !held_.empty();
    while (!held_.empty()) {
        auto message = std::move(held_.front());
        held_.pop_front();
        ctx->fireChannelRead(std::move(message));
    }
    if (any)
        ctx->fireChannelReadComplete();
}

void SubsystemHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    if (released_) {
        ctx.fireChannelRead(std::move(data));
        return;
    }
    held_.push_back(std::move(data));
}

void SubsystemHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                 runtime::AnyMessage event)
{
    if (auto* shell = std::any_cast<SSHChannelRequestEvent::ShellRequest>(&event)) {
        if (shell_)
            serve(ctx, shell->wantReply, false);
        else
            refuseShell(ctx, shell->wantReply);
        return;
    }
    if (auto* subsystem = std::any_cast<SSHChannelRequestEvent::SubsystemRequest>(&event);
        subsystem && subsystem->subsystem == "sftp") {
        if (sftp_) {
            serve(ctx, subsystem->wantReply, true);
        } else {
            ctx.close(runtime::CloseMode::all);
            configured_.succeed();
        }
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void SubsystemHandler::refuseShell(runtime::ChannelHandlerContext& ctx, bool wantReply)
{
    auto channel = ctx.channel().shared_from_this();
    if (!wantReply) {
        configured_.succeed();
        channel->close();
        return;
    }
    auto self = shared_from_this();
    runtime::Promise<void> sent(*eventLoop_);
    ctx.triggerUserOutboundEvent(rendossh::ChannelFailureEvent{}, sent);
    sent.future().whenSuccess([self, channel](const std::monostate&) {
        self->configured_.succeed();
        channel->close();
    });
}

void SubsystemHandler::serve(runtime::ChannelHandlerContext& ctx, bool wantReply, bool sftp)
{
    auto channel = ctx.channel().shared_from_this();
    auto self = shared_from_this();
    auto fail = [channel, wantReply] {
        if (wantReply)
            channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelFailureEvent{});
    };
    // One service per channel: a second one could not write past the first one's wrapper.
    if (serving_) {
        fail();
        return;
    }
    runtime::Future<void> installed = eventLoop_->makeSucceededVoidFuture();
    try {
        auto parent = channel->parent();
        auto handler = parent ? parent->pipeline().handler<rendossh::RendoSSHHandler>() : nullptr;
        if (!handler)
            throw KorvaneError::channelCreationFailed();
        auto logger = clientLogger("io.tavik.sftp-server");
        if (sftp) {
            installed =
                SFTPServerSubsystem::setupChannelHandlers(channel, sftp_, logger, handler->username(), pool_);
        } else {
            auto& pipeline = channel->pipeline();
            pipeline.addHandler(std::make_shared<SSHChannelDataUnwrapper>());
            pipeline.addHandler(std::make_shared<SSHOutboundChannelDataWrapper>());
            pipeline.addHandler(std::make_shared<ShellServerInboundHandler>(logger, shell_, *eventLoop_,
                                                                            handler->username(), pool_));
            pipeline.addHandler(std::make_shared<CloseErrorHandler>(logger));
        }
    } catch (...) {
        installed = eventLoop_->makeFailedFuture<void>(std::current_exception());
    }
    serving_ = true;
    installed
        .flatMap([channel, wantReply, this, self]() {
            if (!wantReply)
                return eventLoop_->makeSucceededVoidFuture();
            runtime::Promise<void> sent(*eventLoop_);
            channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelSuccessEvent{}, sent);
            return sent.future();
        })
        .whenComplete([self, fail](const runtime::Result<void>& r) {
            if (r.ok())
                self->configured_.succeed();
            else
                fail();
        });
}

} // namespace korvane
