#include "Korvane/Exec/ExecHandler.h"

#include "Korvane/Exec/GlueHandler.h"
#include "Korvane/Exec/PipeChannel.h"
#include "Korvane/SSHInboundChannelDataWrapper.h"
#include "Korvane/SSHOutboundChannelDataUnwrapper.h"
#include "Korvane/Server/DetachedTask.h"
#include "Korvane/Server/SubsystemHandler.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

using rendossh::SSHChannelRequestEvent;

namespace {

int duplicate(int descriptor)
{
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
    return copy;
}

// Completes `ended` when the pipe channel's input (the command's standard output) reaches its end
// or the channel goes away: by then everything read has been handed on and flushed.
class EndOfOutputWatcher final : public runtime::ChannelHandler {
public:
    explicit EndOfOutputWatcher(runtime::Promise<void> ended) : ended_(std::move(ended)) {}
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override
    {
        if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
            e && *e == runtime::ChannelEvent::inputClosed())
            ended_.succeed();
        ctx.fireUserInboundEventTriggered(std::move(event));
    }
    void channelInactive(runtime::ChannelHandlerContext& ctx) override
    {
        ended_.succeed();
        ctx.fireChannelInactive();
    }

private:
    runtime::Promise<void> ended_;
};

// Streams the command's standard error to the client as extended data while the command runs,
// one read at a time: the next read waits until the last write has gone out, so a command that
// writes faster than the client reads waits on its pipe rather than filling memory. `done`
// completes once the end of the pipe has been reached and everything before it written.
class StandardErrorForwarder : public std::enable_shared_from_this<StandardErrorForwarder> {
public:
    StandardErrorForwarder(std::shared_ptr<runtime::Channel> channel, int descriptor,
                           runtime::Promise<void> done)
        : channel_(std::move(channel)), descriptor_(channel_->eventLoop().context()), done_(std::move(done))
    {
        descriptor_.assign(descriptor);
        buffer_.resize(16 * 1024);
    }
    void start()
    {
        auto self = shared_from_this();
        descriptor_.async_read_some(asio::buffer(buffer_), [self](const std::error_code& ec, std::size_t n) {
            if (!ec) {
                rendossh::ByteBuffer data = rendossh::ByteBuffer::withCapacity(n);
                data.writeBytes(std::span<const std::uint8_t>(self->buffer_.data(), n));
                // A write that fails (the client has gone) ends the forwarding like the end of
                // the pipe: the command's end is reported, or not, by the exec sequence.
                self->channel_
                    ->writeAndFlush(
                        rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::stdErr, std::move(data)})
                    .whenComplete([self](const runtime::Result<void>& written) {
                        if (written.ok())
                            self->start();
                        else
                            self->finish();
                    });
                return;
            }
            if (ec != asio::error::eof) {
                self->channel_->close();
                std::error_code ignored;
                self->descriptor_.close(ignored);
                self->done_.fail(std::make_exception_ptr(std::system_error(ec)));
                return;
            }
            self->finish();
        });
    }

private:
    void finish()
    {
        std::error_code ignored;
        descriptor_.close(ignored);
        done_.succeed();
    }

    std::shared_ptr<runtime::Channel> channel_;
    asio::posix::stream_descriptor descriptor_;
    runtime::Promise<void> done_;
    std::vector<std::uint8_t> buffer_;
};

runtime::Future<void> reply(const std::shared_ptr<runtime::Channel>& channel, bool success)
{
    runtime::Promise<void> sent(channel->eventLoop());
    if (success)
        channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelSuccessEvent{}, sent);
    else
        channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelFailureEvent{}, sent);
    return sent.future();
}

void replyFailureAndClose(const std::shared_ptr<runtime::Channel>& channel, bool wantReply)
{
    if (!wantReply) {
        channel->close();
        return;
    }
    runtime::Promise<void> sent(channel->eventLoop());
    channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelFailureEvent{}, sent);
    sent.future().whenComplete([channel](const runtime::Result<void>&) { channel->close(); });
}

} // namespace

ExecHandler::ExecHandler(std::shared_ptr<ExecDelegate> delegate, std::optional<std::string> username,
                         std::shared_ptr<DelegatePool> pool, std::optional<std::string> forcedCommand,
                         std::shared_ptr<ChannelRequestOrder> order)
    : delegate_(std::move(delegate)),
      order_(order ? std::move(order) : std::make_shared<ChannelRequestOrder>()),
      username_(std::move(username)), pool_(std::move(pool)), forcedCommand_(std::move(forcedCommand))
{}

runtime::Future<void> ExecHandler::previousRequests(runtime::EventLoop& loop) const
{
    return order_->previous(loop);
}

void ExecHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    try {
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (...) {
        ctx.fireErrorCaught(std::current_exception());
    }
}

void ExecHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    inactive_ = true;
    // A command that never reports its end must not keep the sequence waiting on a dead channel.
    if (exit_)
        exit_->fail(runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel));
    auto self = shared_from_this();
    auto context = context_;
    auto& loop = ctx.eventLoop();
    if (context) {
        detachedTask(
            loop, pool_, [context] { context->terminate(); }, DelegatePool::Admission::always)
            .whenSuccess([self](const std::monostate&) {
                self->context_.reset();
                self->pipeChannel_.reset();
            });
    } else {
        context_.reset();
        pipeChannel_.reset();
    }
    ctx.fireChannelInactive();
}

void ExecHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event)
{
    auto channel = ctx.channel().shared_from_this();
    if (auto* exec = std::any_cast<SSHChannelRequestEvent::ExecRequest>(&event)) {
        if (!delegate_) {
            if (exec->wantReply)
                order_->reply(channel, rendossh::ChannelFailureEvent{},
                              [channel](const runtime::Result<void>&) { channel->close(); });
            return;
        }
        // One command per channel: a second one would share the first one's pipes and exit status.
        if (commandRequested_) {
            if (exec->wantReply)
                order_->reply(channel, rendossh::ChannelFailureEvent{});
            return;
        }
        commandRequested_ = true;
        auto self = shared_from_this();
        // Answered once the command has started; the requests behind it wait for that.
        runtime::Promise<void> answered(ctx.eventLoop());
        auto previous = previousRequests(ctx.eventLoop());
        order_->append(answered.future());
        previous.whenComplete([self, channel, command = forcedCommand_ ? *forcedCommand_ : exec->command,
                               wantReply = exec->wantReply, answered](const runtime::Result<void>&) {
            self->exec(channel, command, wantReply, answered);
        });
        return;
    }
    if (auto* env = std::any_cast<SSHChannelRequestEvent::EnvironmentRequest>(&event)) {
        if (!delegate_) {
            if (env->wantReply)
                order_->reply(channel, rendossh::ChannelFailureEvent{});
            return;
        }
        setEnvironment(channel, *env);
        return;
    }
    // A subsystem that no handler before this one serves: refused, so the client's next reply
    // still answers its next request.
    if (auto* subsystem = std::any_cast<SSHChannelRequestEvent::SubsystemRequest>(&event)) {
        if (subsystem->wantReply)
            order_->reply(channel, rendossh::ChannelFailureEvent{});
        return;
    }
    if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed()) {
        // Without a command the end of input belongs to the service behind (an SFTP server ends its
        // session on it).
        if (!commandRequested_) {
            ctx.fireUserInboundEventTriggered(std::move(event));
            return;
        }
        // A command still starting gets its end of input once its input is connected: a client
        // that sends its input and EOF right after the exec request must not leave it waiting.
        inputEnded_ = true;
        if (pipeChannel_)
            endInput(ctx.eventLoop());
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void ExecHandler::setEnvironment(std::shared_ptr<runtime::Channel> channel,
                                 const SSHChannelRequestEvent::EnvironmentRequest& request)
{
    // Handled after the requests before it and answered before the ones after it: clients match
    // replies to requests by their order.
    auto& loop = channel->eventLoop();
    runtime::Promise<void> handled(loop);
    auto delegate = delegate_;
    auto pool = pool_;
    previousRequests(loop).whenComplete([=, &loop](const runtime::Result<void>&) {
        detachedTask(loop, pool, [delegate, value = request.value, name = request.name] {
            delegate->setEnvironmentValue(value, name);
        }).whenComplete([=](const runtime::Result<void>& set) {
            if (!request.wantReply) {
                handled.succeed();
                return;
            }
            reply(channel, set.ok()).whenComplete([handled](const runtime::Result<void>&) {
                handled.succeed();
            });
        });
    });
    order_->append(handled.future());
}

void ExecHandler::endInput(runtime::EventLoop& loop)
{
    // The command sees the client's end of file as the end of its standard input.
    if (pipeChannel_)
        pipeChannel_->close(runtime::CloseMode::output);
    if (outputHandler_)
        outputHandler_->stdinPipe().closeWriteEnd();
    if (auto context = context_)
        detachedTask(
            loop, pool_, [context] { context->inputClosed(); }, DelegatePool::Admission::always);
}

runtime::Future<std::shared_ptr<ExecCommandContext>> startCommand(runtime::EventLoop& loop,
                                                                  const std::shared_ptr<DelegatePool>& pool,
                                                                  std::shared_ptr<ExecDelegate> delegate,
                                                                  std::string command,
                                                                  std::shared_ptr<ExecOutputHandler> output)
{
    return detachedTask(loop, pool,
                        [delegate = std::move(delegate), command = std::move(command),
                         output = std::move(output)] { return delegate->start(command, output); });
}

void ExecHandler::exec(std::shared_ptr<runtime::Channel> channel, std::string command, bool wantReply,
                       runtime::Promise<void> answered)
{
    // The channel went away while earlier requests were handled: nothing is started.
    if (inactive_) {
        answered.succeed();
        return;
    }
    // Everything that needs a closure is made here: the sequence itself is a coroutine and only
    // awaits what this prepares.
    auto& loop = channel->eventLoop();
    Prepared p{runtime::Promise<runtime::AnyMessage>(loop),
               runtime::Promise<void>(loop),
               runtime::Promise<void>(loop),
               loop.makeFailedFuture<std::shared_ptr<PipeChannel>>(nullptr),
               nullptr,
               std::move(command),
               answered};
    exit_ = p.exit;
    try {
        auto exit = p.exit;
        p.output = std::make_shared<ExecOutputHandler>(
            username_,
            [exit](std::int64_t code) {
                exit.succeed(SSHChannelRequestEvent::ExitStatus{static_cast<std::uint32_t>(code)});
            },
            [channel, wantReply](std::exception_ptr) {
                channel->eventLoop().execute(
                    [channel, wantReply] { replyFailureAndClose(channel, wantReply); });
            },
            [exit](SSHChannelRequestEvent::ExitSignal signal) { exit.succeed(std::move(signal)); });
        outputHandler_ = p.output;
        auto [sshSide, pipeSide] = GlueHandler::matchedPair();
        std::make_shared<StandardErrorForwarder>(channel, duplicate(p.output->stderrPipe().readEnd()),
                                                 p.stderrDone)
            ->start();
        channel->pipeline().addHandler(sshSide);
        const int in = duplicate(p.output->stdoutPipe().readEnd());
        int out = -1;
        try {
            out = duplicate(p.output->stdinPipe().writeEnd());
        } catch (...) {
            ::close(in);
            throw;
        }
        auto stdoutDone = p.stdoutDone;
        auto glue = pipeSide;
        p.pipe = PipeChannel::make(loop, in, out, true, [glue, stdoutDone](runtime::Channel& pipe) {
            pipe.pipeline().addHandler(std::make_shared<SSHInboundChannelDataWrapper>());
            pipe.pipeline().addHandler(std::make_shared<SSHOutboundChannelDataUnwrapper>());
            pipe.pipeline().addHandler(std::make_shared<EndOfOutputWatcher>(stdoutDone));
            pipe.pipeline().addHandler(glue);
        });
    } catch (...) {
        p.pipe = loop.makeFailedFuture<std::shared_ptr<PipeChannel>>(std::current_exception());
    }
    runtime::spawn(loop, run(channel, std::move(p), wantReply));
}

runtime::Task<void> ExecHandler::run(std::shared_ptr<runtime::Channel> channel, Prepared p, bool wantReply)
{
    auto self = shared_from_this();
    auto& loop = channel->eventLoop();
    std::shared_ptr<PipeChannel> pipe;
    bool failed = false;
    bool startFailed = false;
    try {
        pipe = co_await p.pipe;
        pipeChannel_ = pipe;
        // Input the client sent before the command existed may flow now.
        if (auto subsystem = channel->pipeline().handler<SubsystemHandler>())
            subsystem->markConfigured();
        if (inputEnded_)
            endInput(loop);
        try {
            context_ = co_await startCommand(loop, pool_, delegate_, p.command, p.output);
        } catch (...) {
            startFailed = true;
        }
        if (startFailed) {
            // The client is told, and its channel closed: nothing runs that could end it.
            co_await pipe->close();
            throw KorvaneError::channelFailure();
        }
        if (inactive_) {
            // The client went away while the command started: it must not run on unattended.
            if (auto context = context_)
                detachedTask(
                    loop, pool_, [context] { context->terminate(); }, DelegatePool::Admission::always);
            if (pipe->isActive())
                pipe->close();
            p.answered.succeed();
            co_return;
        }
        if (inputEnded_ && context_) {
            auto context = context_;
            detachedTask(
                loop, pool_, [context] { context->inputClosed(); }, DelegatePool::Admission::always);
        }
        if (wantReply) {
            runtime::Promise<void> sent(loop);
            channel->pipeline().triggerUserOutboundEvent(rendossh::ChannelSuccessEvent{}, sent);
            co_await sent.future();
        }
        p.answered.succeed();
        auto exitRequest = co_await p.exit.future();
        // Everything the command wrote goes out before its exit status.
        co_await p.stdoutDone.future();
        co_await p.stderrDone.future();
        if (pipe->isActive())
            co_await pipe->close();
        runtime::Promise<void> statusSent(loop);
        channel->pipeline().triggerUserOutboundEvent(std::move(exitRequest), statusSent);
        co_await statusSent.future();
    } catch (...) {
        failed = true;
    }
    // A sequence that did not reach the command's end (the client went away meanwhile) still lets
    // go of the command's pipes.
    if (pipe && pipe->isActive())
        pipe->close();
    if (failed && wantReply)
        replyFailureAndClose(channel, true);
    else if (channel->isActive())
        channel->close();
    p.answered.succeed();
}

} // namespace korvane
