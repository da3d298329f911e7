/*
 * Sorts the requests on a session channel and queues inbound data until the configured_ promise
 * completes. handlerAdded hooks that promise: success replays the queue through releaseHeldData,
 * failure empties it. userInboundEventTriggered hands requests to serve, refuseShell or
 * recordTerminal, or passes them on; for a request passed on, the handler behind can complete the
 * promise through markConfigured. Replies go through order_, so a service that is slow to set up
 * delays the answers after its own. The flags serving_, released_ and paused_ have no lock, so the
 * methods are meant to run on the channel's event loop.
 */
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
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

#include <algorithm>
#include <limits>

namespace korvane {

using rendossh::SSHChannelRequestEvent;

namespace {
std::size_t messageSize(const runtime::AnyMessage& message)
{
    if (const auto* data = std::any_cast<rendossh::SSHChannelData>(&message))
        return data->data.readableBytes();
    if (const auto* bytes = std::any_cast<rendossh::ByteBuffer>(&message))
        return bytes->readableBytes();
    // Other messages are queued too but weigh nothing, so they cannot pause reading by themselves.
    return 0;
}
} // namespace

// When no order is given the handler makes its own, so order_ is never null and is used unchecked.
// The callback on configured_ is not registered here because shared_from_this works only once a
// shared_ptr owns the handler; handlerAdded does it.
SubsystemHandler::SubsystemHandler(std::shared_ptr<SFTPDelegate> sftp, std::shared_ptr<ShellDelegate> shell,
                                   runtime::EventLoop& eventLoop, std::shared_ptr<DelegatePool> pool,
                                   SSHServerSettings settings, std::optional<std::string> forcedCommand,
                                   std::shared_ptr<ChannelRequestOrder> order)
    : shell_(std::move(shell)), sftp_(std::move(sftp)), eventLoop_(&eventLoop), configured_(eventLoop),
      order_(order ? std::move(order) : std::make_shared<ChannelRequestOrder>()), pool_(std::move(pool)),
      settings_(settings), forcedCommand_(std::move(forcedCommand))
{}

SubsystemHandler::~SubsystemHandler()
{
    // Completes the future for whoever still waits on configured(). This also runs after a normal
    // success, so the promise has to tolerate completions after the first.
    configured_.fail(KorvaneError::channelCreationFailed());
}

void SubsystemHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // Kept because releaseHeldData runs from a future's callback, which is given no context.
    context_ = ctx.pipeline().context(ctx.handler());
    try {
        // The client may end its input while the service still has output to send, so the end of
        // input must not take the whole channel down. A failure to set the option is reported
        // through the pipeline instead of leaving this method.
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (...) {
        ctx.fireErrorCaught(std::current_exception());
    }
    // The handler owns the promise and the promise owns this callback; a strong pointer here would
    // form a cycle and keep both alive.
    std::weak_ptr<SubsystemHandler> weak = shared_from_this();
    configured_.future().whenComplete([weak](const runtime::Result<void>& r) {
        auto self = weak.lock();
        if (!self)
            return;
        if (r.ok()) {
            self->releaseHeldData();
        } else {
            self->held_.clear();
            self->heldBytes_ = 0;
        }
    });
}

void SubsystemHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    // Completed before the context is dropped: releaseHeldData forwards through context_ and gives
    // up when it is null.
    configured_.succeed();
    context_.reset();
}

void SubsystemHandler::releaseHeldData()
{
    if (released_)
        return;
    // Set before anything is forwarded, so a second call made while the queue drains returns at
    // once.
    released_ = true;
    auto ctx = context_;
    if (!ctx)
        return;
    const bool any = !held_.empty();
    while (!held_.empty()) {
        auto message = std::move(held_.front());
        held_.pop_front();
        // The queue mixes data with the end-of-input event, and each must go on by the route it
        // came in on. Keeping both in one queue is what makes the end of input arrive after the
        // data sent before it.
        if (std::any_cast<runtime::ChannelEvent>(&message))
            ctx->fireUserInboundEventTriggered(std::move(message));
        else
            ctx->fireChannelRead(std::move(message));
    }
    heldBytes_ = 0;
    if (any)
        ctx->fireChannelReadComplete();
    // Reading starts again only after the queue has been emptied. The explicit read goes with the
    // option because reading had been stopped and has to be set going again.
    if (paused_) {
        paused_ = false;
        auto& channel = ctx->channel();
        channel.setOptionSync(runtime::ChannelOption::autoRead(), true);
        channel.pipeline().read();
    }
}

void SubsystemHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    if (released_) {
        ctx.fireChannelRead(std::move(data));
        return;
    }
    // The message is counted and kept before the limit is checked, so the total may pass the limit
    // by part of the last message. With a limit of 100 and 60 held, a message of 50 brings it to
    // 110: both stay queued and reading pauses. Exactly 100 does not pause it.
    heldBytes_ += messageSize(data);
    held_.push_back(std::move(data));
    // The client's window closes once it has sent what the channel has granted.
    if (heldBytes_ > settings_.channelInputLimit && !paused_) {
        paused_ = true;
        ctx.channel().setOptionSync(runtime::ChannelOption::autoRead(), false);
    }
}

void SubsystemHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                 runtime::AnyMessage event)
{
    // The client's end of file comes after its data: it waits with the data held back.
    if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed() && !released_) {
        held_.push_back(std::move(event));
        return;
    }
    if (auto* terminal = std::any_cast<SSHChannelRequestEvent::PseudoTerminalRequest>(&event)) {
        recordTerminal(ctx, *terminal);
        return;
    }
    auto* exec = std::any_cast<SSHChannelRequestEvent::ExecRequest>(&event);
    auto* shell = std::any_cast<SSHChannelRequestEvent::ShellRequest>(&event);
    auto* subsystem = std::any_cast<SSHChannelRequestEvent::SubsystemRequest>(&event);
    // Each pointer is null unless the event has that type, so at most one of the three is set.
    const bool sftp = subsystem && subsystem->subsystem == "sftp";
    // A subsystem of another name is no service here, unless a forced command takes its place.
    if (!exec && !shell && !sftp && !(subsystem && forcedCommand_)) {
        ctx.fireUserInboundEventTriggered(std::move(event));
        return;
    }
    // The last branch may use subsystem unchecked: the return above leaves only events for which
    // one of the three pointers is set.
    const bool wantReply = exec ? exec->wantReply : shell ? shell->wantReply : subsystem->wantReply;
    // One service per channel: a second one would be glued to the first one's input and output.
    if (serving_) {
        if (wantReply)
            order_->reply(ctx.channel().shared_from_this(), rendossh::ChannelFailureEvent{});
        return;
    }
    // Set before the request is passed on or served, so a second service request is refused even
    // while the first is still being set up, and stays refused if that set-up fails.
    serving_ = true;
    if (forcedCommand_ && !exec) {
        // The client's wantReply is carried over, so the handler that runs the command knows
        // whether the shell or subsystem request it replaces expects an answer.
        ctx.fireUserInboundEventTriggered(SSHChannelRequestEvent::ExecRequest{*forcedCommand_, wantReply});
        return;
    }
    if (exec) {
        ctx.fireUserInboundEventTriggered(std::move(event));
        return;
    }
    if (shell) {
        if (shell_)
            serve(ctx, wantReply, false);
        else
            refuseShell(ctx, wantReply);
        return;
    }
    if (sftp_) {
        serve(ctx, wantReply, true);
    } else {
        ctx.close(runtime::CloseMode::all);
        configured_.succeed();
    }
}

void SubsystemHandler::recordTerminal(runtime::ChannelHandlerContext& ctx,
                                      const SSHChannelRequestEvent::PseudoTerminalRequest& request)
{
    // Only a shell of this server has a terminal: a command runs on pipes, and a forced command is
    // a command. One terminal per channel, asked for before its service starts.
    const bool granted = shell_ && !forcedCommand_ && !serving_ && !terminal_;
    if (granted) {
        // The client sends unsigned 32-bit sizes, while WindowSize holds int. Values above the
        // largest int are cut to it instead of turning negative: 80 stays 80, and with a 32-bit
        // int 4294967295 becomes 2147483647.
        const auto dimension = [](std::uint32_t value) {
            return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
        };
        terminal_ =
            SSHShellContext::Terminal{request.term, request.terminalModes,
                                      SSHShellContext::WindowSize{dimension(request.terminalCharacterWidth),
                                                                  dimension(request.terminalRowHeight)}};
    }
    if (!request.wantReply)
        return;
    if (granted)
        order_->reply(ctx.channel().shared_from_this(), rendossh::ChannelSuccessEvent{});
    else
        order_->reply(ctx.channel().shared_from_this(), rendossh::ChannelFailureEvent{});
}

void SubsystemHandler::refuseShell(runtime::ChannelHandlerContext& ctx, bool wantReply)
{
    auto channel = ctx.channel().shared_from_this();
    if (!wantReply) {
        configured_.succeed();
        channel->close();
        return;
    }
    // The channel is closed only from the reply's callback, since closing it first could lose the
    // refusal. The callback holds the handler and the channel so that both outlive the wait for
    // earlier answers.
    auto self = shared_from_this();
    order_->reply(channel, rendossh::ChannelFailureEvent{},
                  [self, channel](const runtime::Result<void>& sent) {
                      if (!sent.ok())
                          return;
                      self->configured_.succeed();
                      channel->close();
                  });
}

void SubsystemHandler::serve(runtime::ChannelHandlerContext& ctx, bool wantReply, bool sftp)
{
    auto channel = ctx.channel().shared_from_this();
    auto self = shared_from_this();
    // Starts as succeeded because the shell branch installs its handlers on the spot; the SFTP
    // branch replaces it with a future of its own.
    runtime::Future<void> installed = eventLoop_->makeSucceededVoidFuture();
    try {
        // The user name is known to the connection's handler, which sits in the parent channel's
        // pipeline. A channel without that parent or handler cannot be served.
        auto parent = channel->parent();
        auto handler = parent ? parent->pipeline().handler<rendossh::RendoSSHHandler>() : nullptr;
        if (!handler)
            throw KorvaneError::channelCreationFailed();
        auto logger = clientLogger("io.tavik.sftp-server");
        if (sftp) {
            installed = SFTPServerSubsystem::setupChannelHandlers(channel, sftp_, logger, handler->username(),
                                                                  pool_, settings_);
        } else {
            auto& pipeline = channel->pipeline();
            pipeline.addHandler(std::make_shared<SSHChannelDataUnwrapper>());
            pipeline.addHandler(std::make_shared<SSHOutboundChannelDataWrapper>());
            // The shell gets the terminal recorded so far. It cannot change later, because
            // serving_ is already set and recordTerminal then grants nothing.
            auto shellHandler = std::make_shared<ShellServerInboundHandler>(
                logger, shell_, *eventLoop_, handler->username(), pool_, settings_.channelInputLimit,
                terminal_, settings_.channelOutputLimit);
            pipeline.addHandler(shellHandler);
            pipeline.addHandler(std::make_shared<CloseErrorHandler>(logger));
            // No thread for it: the client is told its shell was refused, never left waiting.
            if (!shellHandler->admitted())
                throw KorvaneError::resourceLimitReached();
        }
    } catch (...) {
        // A throw becomes a failed future, so immediate and later failures take the same path
        // below and are answered in turn.
        installed = eventLoop_->makeFailedFuture<void>(std::current_exception());
    }
    // The answer goes out after every answer before it, and the requests behind wait for it.
    auto previous = order_->previous(*eventLoop_);
    runtime::Promise<void> answered(*eventLoop_);
    order_->append(answered.future());
    installed.whenComplete([self, channel, wantReply, previous, answered](const runtime::Result<void>& set) {
        // The result of the earlier answer is ignored: only its turn matters, and its failure must
        // not block this one. Every path below completes answered, failures included, since
        // requests behind would otherwise wait forever.
        previous.whenComplete([self, channel, wantReply, answered, set](const runtime::Result<void>&) {
            if (!set.ok()) {
                self->failSetUp(channel, wantReply);
                answered.succeed();
                return;
            }
            if (!wantReply) {
                self->configured_.succeed();
                answered.succeed();
                return;
            }
            runtime::Promise<void> sent(*self->eventLoop_);
            channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelSuccessEvent{}, sent);
            // Held input is released only once the success reply has gone out. If sending it
            // fails, the service counts as not set up.
            sent.future().whenComplete([self, channel, wantReply, answered](const runtime::Result<void>& r) {
                if (r.ok())
                    self->configured_.succeed();
                else
                    self->failSetUp(channel, wantReply);
                answered.succeed();
            });
        });
    });
}

void SubsystemHandler::failSetUp(const std::shared_ptr<runtime::Channel>& channel, bool wantReply)
{
    // Nothing will ever read this channel: what it holds goes, and so does the channel.
    configured_.fail(KorvaneError::channelCreationFailed());
    if (!wantReply) {
        channel->close();
        return;
    }
    runtime::Promise<void> sent(*eventLoop_);
    channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelFailureEvent{}, sent);
    // The channel is closed whether or not the refusal could be sent. It may have closed by itself
    // in the meantime, hence the check.
    sent.future().whenComplete([channel](const runtime::Result<void>&) {
        if (channel->isActive())
            channel->close();
    });
}

} // namespace korvane
