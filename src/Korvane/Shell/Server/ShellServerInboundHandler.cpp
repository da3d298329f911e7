/*
 * Connects one shell to its channel through three streams and an output gate. handlerAdded starts
 * the delegate through the pool and writeOutput on the event loop; from then on channelRead fills
 * the input stream, window changes fill the size stream, and writeOutput drains what the shell
 * writes. The count of queued input and the pause flag are shared between the side that takes
 * input and the event loop, which stops and resumes reading. A refused start, the end of the
 * session and a channel gone inactive all lead to finishStreams.
 */
#include "Korvane/Shell/Server/ShellServerInboundHandler.h"

#include "Korvane/ChannelBytes.h"
#include "Korvane/Server/DetachedTask.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

namespace korvane {

// The loop is kept as a plain pointer, so it must outlive the handler; the three streams complete
// their futures on it.
ShellServerInboundHandler::ShellServerInboundHandler(
    std::shared_ptr<spdlog::logger> logger, std::shared_ptr<ShellDelegate> delegate,
    runtime::EventLoop& eventLoop, std::optional<std::string> username, std::shared_ptr<DelegatePool> pool,
    std::size_t inputLimit, std::optional<SSHShellContext::Terminal> terminal, std::size_t outputLimit)
    : logger_(std::move(logger)), delegate_(std::move(delegate)), username_(std::move(username)),
      eventLoop_(&eventLoop), inbound_(eventLoop), outbound_(eventLoop),
      outputGate_(std::make_shared<ShellOutputGate>(outputLimit, &eventLoop)), windowSize_(eventLoop),
      pool_(std::move(pool)), inputLimit_(inputLimit), terminal_(terminal)
{}

void ShellServerInboundHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // Needs the handler to be owned by a shared_ptr already. The completion callbacks below hold
    // this pointer, so the handler lives until the session has been wound up.
    auto self = shared_from_this();
    auto channel = ctx.channel().shared_from_this();
    auto context = ctx.pipeline().context(ctx.handler());
    SSHShellContext shellContext{SSHContext{username_}, channel, windowSize_, terminal_};

    channel_ = channel;
    if (terminal_)
        windowSize_.continuation().yield(terminal_->size);
    // The hook is stored inside inbound_, which this handler owns: a strong pointer there would
    // form a cycle and keep both alive. The counter and flag are captured as shared pointers, so
    // the hook can use them even after the handler has gone.
    std::weak_ptr<ShellServerInboundHandler> weak = self;
    inbound_.onTaken([weak, queued = queuedInput_, paused = paused_, limit = inputLimit_,
                      loop = eventLoop_](const ShellClientEvent& event) {
        const auto size = std::get<ShellClientEvent::Stdin>(event.value).bytes.readableBytes();
        // fetch_sub returns the count before the subtraction, so size is taken off again. With a
        // limit of 100 and 120 bytes queued, taking 80 leaves 40, which is within half the limit,
        // and a resume is posted to the loop.
        const auto left = queued->fetch_sub(size) - size;
        if (*paused && left <= limit / 2)
            loop->execute([weak] {
                if (auto self = weak.lock())
                    self->resumeInput();
            });
    });

    auto delegate = delegate_;
    auto inbound = inbound_;
    ShellOutboundWriter writer{outbound_.continuation(), outputGate_};
    auto started = tryDetachedTask(
        *eventLoop_, pool_,
        [delegate, inbound, writer, shellContext] { delegate->startShell(inbound, writer, shellContext); },
        DelegatePool::Admission::dedicated);
    // The writer and the output task have no shell to serve here, so the streams end at once and
    // admitted_ stays false.
    if (!started) {
        finishStreams();
        return;
    }
    admitted_ = true;
    auto shell = *started;
    auto output = runtime::spawn(*eventLoop_, writeOutput(channel));

    // The channel closes when the shell has ended, its output has been written and its exit told,
    // or at once when the output cannot be written. The first error decides the outcome.
    runtime::Promise<void> outcome(*eventLoop_);
    // Shared by the callbacks below: a failed write can report first, and the shell's own end then
    // arrives as a second report, which must not close the channel or settle the outcome again.
    auto done = std::make_shared<bool>(false);
    auto closeAndReport = [self, channel, outcome, done](std::exception_ptr error) {
        if (*done)
            return;
        *done = true;
        self->finishStreams();
        if (!channel->isActive()) {
            error ? outcome.fail(error) : outcome.succeed();
            return;
        }
        // An earlier error outranks whatever the close returns. Without one, a failed close on a
        // channel still active is tried once more, and the outcome then fails either way: with the
        // first close error if the retry works, else with the retry's.
        channel->close().whenComplete([channel, outcome, error](const runtime::Result<void>& closed) {
            if (error)
                outcome.fail(error);
            else if (closed.ok() || !channel->isActive())
                outcome.succeed();
            else
                channel->close().whenComplete(
                    [outcome, firstError = closed.error()](const runtime::Result<void>& again) {
                        outcome.fail(again.ok() ? firstError : again.error());
                    });
        });
    };
    shell.whenComplete([self, channel, output, closeAndReport](const runtime::Result<void>& ended) {
        // Elements already buffered are still delivered after a finish, so the output task
        // completes only when the shell's last bytes have been written or a write has failed.
        self->outbound_.continuation().finish();
        output.whenComplete([self, channel, closeAndReport,
                             shellError = ended.error()](const runtime::Result<void>& written) {
            const auto error = shellError ? shellError : written.error();
            if (error || !channel->isActive()) {
                closeAndReport(error);
                return;
            }
            // A client learns how its shell ended only from this request (ssh exits with it).
            runtime::Promise<void> told(*self->eventLoop_);
            channel->pipeline().triggerUserOutboundEvent(self->exitRequest(), told);
            // The result of the send is ignored, so the channel is closed even when the exit
            // request could not be sent.
            told.future().whenComplete(
                [closeAndReport](const runtime::Result<void>&) { closeAndReport(nullptr); });
        });
    });
    // Covers a write that fails while the shell is still running; waiting for the shell alone
    // would leave the channel open until it returned.
    output.whenFailure([closeAndReport](std::exception_ptr error) { closeAndReport(error); });
    outcome.future().whenFailure([context](std::exception_ptr error) {
        if (context)
            context->fireErrorCaught(error);
    });
}

runtime::AnyMessage ShellServerInboundHandler::exitRequest() const
{
    using Request = rendossh::SSHChannelRequestEvent;
    // A shell that returned without reporting an exit counts as a success.
    if (!exit_)
        return Request::ExitStatus{0};
    if (const auto* status = std::get_if<ShellServerEvent::ExitStatus>(&*exit_))
        return Request::ExitStatus{status->status};
    const auto& signal = std::get<ShellServerEvent::ExitSignal>(*exit_);
    return Request::ExitSignal{signal.signalName, signal.errorMessage, "", signal.coreDumped};
}

runtime::Task<void> ShellServerInboundHandler::writeOutput(std::shared_ptr<runtime::Channel> channel)
{
    auto self = shared_from_this();
    for (;;) {
        // Gives nothing once the stream has finished and its buffer is empty, which ends the task.
        auto event = co_await outbound_.next();
        if (!event)
            co_return;
        if (auto* out = std::get_if<ShellServerEvent::Stdout>(&event->event)) {
            // Done once the bytes have gone to the client, which its window decides.
            const auto size = out->bytes.readableBytes();
            // Waiting here before taking the next event keeps a single write in progress. The size
            // was read beforehand because the buffer is moved away.
            co_await channel->writeAndFlush(std::move(out->bytes));
            outputGate_->release(size);
        } else if (auto* status = std::get_if<ShellServerEvent::ExitStatus>(&event->event))
            exit_ = *status;
        else
            exit_ = std::get<ShellServerEvent::ExitSignal>(event->event);
    }
}

void ShellServerInboundHandler::finishStreams()
{
    // The handler's paths may reach this more than once; a stream ignores every finish after its
    // first.
    inbound_.continuation().finish();
    outbound_.continuation().finish();
    windowSize_.continuation().finish();
    outputGate_->close();
}

void ShellServerInboundHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    auto bytes = channelBytes(data);
    if (!bytes)
        return;
    // Counted before the yield, since a waiting shell takes the element inside that call and the
    // hook subtracts at once. Counting afterwards would let the unsigned count wrap below zero.
    const auto size = bytes->readableBytes();
    *queuedInput_ += size;
    // The stream refuses elements once finished, so the bytes are dropped and their count taken
    // back.
    if (!inbound_.continuation().yield(ShellClientEvent::stdinBytes(std::move(*bytes)))) {
        *queuedInput_ -= size;
        return;
    }
    if (*queuedInput_ > inputLimit_ && !*paused_) {
        *paused_ = true;
        ctx.channel().setOptionSync(runtime::ChannelOption::autoRead(), false);
    }
}

void ShellServerInboundHandler::resumeInput()
{
    auto channel = channel_.lock();
    // Checked again on the loop, because several resumes may have been posted and more input may
    // have been queued since.
    if (!channel || !*paused_ || *queuedInput_ > inputLimit_ / 2)
        return;
    *paused_ = false;
    channel->setOptionSync(runtime::ChannelOption::autoRead(), true);
    channel->pipeline().read();
}

void ShellServerInboundHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    // A shell reading its input, or the output task, must not wait on a channel that has gone.
    finishStreams();
    ctx.fireChannelInactive();
}

void ShellServerInboundHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                          runtime::AnyMessage event)
{
    if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed()) {
        // Whatever the client sent before its end of file has been handed on already.
        inbound_.continuation().finish();
        return;
    }
    // Width comes first, then height, both in characters.
    if (auto* change = std::any_cast<rendossh::SSHChannelRequestEvent::WindowChangeRequest>(&event)) {
        windowSize_.continuation().yield(SSHShellContext::WindowSize{
            static_cast<int>(change->terminalCharacterWidth), static_cast<int>(change->terminalRowHeight)});
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

} // namespace korvane
