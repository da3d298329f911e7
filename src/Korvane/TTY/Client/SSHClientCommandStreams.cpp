// SSHClient's streamed commands and interactive sessions, all on command channels.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/TTY/Client/CommandChannel.h"
#include "Runtime/ChannelError.h"
#include "Runtime/Task.h"

namespace korvane {

namespace {

// In a shell the command is typed as input; otherwise it is sent as a single exec request.
CommandMode modeFor(std::string command, bool inShell)
{
    return inShell ? CommandMode::tty(std::move(command)) : CommandMode::command(std::move(command));
}

runtime::Future<void> closeChannel(const std::shared_ptr<runtime::Channel>& channel)
{
    return channel->close(runtime::CloseMode::all);
}

// A session whose channel the server closed first (the command ended) is over, not failed.
bool alreadyClosed(std::exception_ptr error)
{
    // An exception_ptr does not reveal its type, so it is thrown again and sorted by the catch
    // clauses.
    try {
        std::rethrow_exception(error);
    } catch (const runtime::ChannelError& e) {
        return e.kind() == runtime::ChannelError::Kind::alreadyClosed;
    } catch (...) {
        return false;
    }
}

// Collects the output into one buffer until the stream ends. The parameters are taken by value
// because the coroutine outlives the callback that starts it. An error from the stream leaves
// through co_await and fails the task.
runtime::Task<rendossh::ByteBuffer> gather(CommandChannel command, std::shared_ptr<spdlog::logger> logger,
                                           std::int64_t maxResponseSize, bool mergeStreams)
{
    rendossh::ByteBuffer result;
    for (;;) {
        const auto next = command.output.next();
        auto chunk = co_await next;
        if (!chunk)
            break;
        if (chunk->isStderr() && !mergeStreams) {
            logger->debug("Error data received, but ignored because `mergeStreams` is disabled");
            // Skipped before the size check, so ignored error output does not count towards the
            // limit.
            continue;
        }
        // Checked before appending, so the result never exceeds the limit: with a limit of 10 and
        // 8 bytes held, 2 more are accepted and 3 more fail. A negative limit is tested first,
        // since the cast would turn it into a huge number; it rejects the first chunk that gets
        // this far.
        const auto total = result.readableBytes() + chunk->buffer().readableBytes();
        if (maxResponseSize < 0 || total > static_cast<std::uint64_t>(maxResponseSize)) {
            // Nobody reads the rest: the stream ends here, dropping whatever still comes, and the
            // channel closes so that the command stops sending.
            command.output.continuation().finish(
                std::make_exception_ptr(KorvaneError::commandOutputTooLarge()));
            // Nobody waits for this close, so its failure is dropped and the size error is the one
            // the caller gets.
            command.channel->close(runtime::CloseMode::all).whenFailure([](std::exception_ptr) {});
            throw KorvaneError::commandOutputTooLarge();
        }
        result.writeBuffer(chunk->buffer());
    }
    co_return result;
}

// Opens the channel and splits its output over two streams. Each error, one from opening included,
// ends in the catch block and finishes both streams, because the caller discards this task's
// future and would not see it there.
runtime::Task<void> forwardPair(std::shared_ptr<runtime::Channel> connection,
                                std::shared_ptr<spdlog::logger> logger, CommandMode mode,
                                std::chrono::nanoseconds creationTimeout, ExecCommandStream::Continuation to)
{
    try {
        const auto opened =
            openCommandChannel(std::move(connection), logger, {}, std::move(mode), creationTimeout);
        auto command = co_await opened;
        // The loop reads only the output, so this reference to the channel is given up early.
        command.channel.reset();
        for (;;) {
            const auto next = command.output.next();
            auto chunk = co_await next;
            if (!chunk)
                break;
            if (chunk->isStdout())
                to.stdout.yield(chunk->buffer());
            else
                to.stderr.yield(chunk->buffer());
        }
        to.stdout.finish();
        to.stderr.finish();
    } catch (...) {
        to.stdout.finish(std::current_exception());
        to.stderr.finish(std::current_exception());
    }
}

// Opens a channel, lets perform use it, and closes it whether perform succeeded or not. If opening
// fails, the exception leaves at once: perform is not called and there is nothing to close.
runtime::Task<void> runSession(std::shared_ptr<runtime::Channel> connection,
                               std::shared_ptr<spdlog::logger> logger, SSHClient::Environment environment,
                               CommandMode mode, std::chrono::nanoseconds creationTimeout,
                               SSHClient::Perform perform)
{
    const auto opened = openCommandChannel(std::move(connection), logger, std::move(environment),
                                           std::move(mode), creationTimeout);
    auto command = co_await opened;
    // Kept for the writer and for the close after perform is done.
    auto channel = command.channel;

    std::exception_ptr performError;
    try {
        // Both the call and the wait are inside the try, so an exception thrown before perform
        // returns its future is caught as well.
        const auto performed = perform(TTYOutput{command.output}, TTYStdinWriter(channel));
        co_await performed;
    } catch (...) {
        // The error is stored because co_await is not allowed inside a catch block, and the
        // channel still has to be closed.
        performError = std::current_exception();
    }

    std::exception_ptr closeError;
    try {
        const auto closed = closeChannel(channel);
        co_await closed;
    } catch (...) {
        if (!alreadyClosed(std::current_exception()))
            closeError = std::current_exception();
    }
    // When both failed, the close error takes precedence and the error from perform is dropped.
    if (performError) {
        if (closeError)
            std::rethrow_exception(closeError);
        std::rethrow_exception(performError);
    }
    // Perform succeeded but the close failed, so closing is tried once more. The session fails in
    // either case: with the first close error if the second try works or finds the channel closed,
    // otherwise with the second error.
    if (closeError) {
        try {
            const auto again = closeChannel(channel);
            co_await again;
        } catch (...) {
            if (!alreadyClosed(std::current_exception()))
                throw;
        }
        std::rethrow_exception(closeError);
    }
}

} // namespace

// The future completes once the command channel is open and gives the stream; what happens to the
// command after that is seen through the stream.
runtime::Future<AsyncThrowingStream<ExecCommandOutput>>
SSHClient::executeCommandStream(std::string command, Environment environment, bool inShell)
{
    auto opened = openCommandChannel(session()->channel(), logger_, std::move(environment),
                                     modeFor(std::move(command), inShell), timeouts_.channelCreation);
    // The channel stays open until it closes by itself; the stream ends then.
    return opened.map([](const CommandChannel& c) { return c.output; });
}

runtime::Future<rendossh::ByteBuffer>
SSHClient::executeCommand(std::string command, std::int64_t maxResponseSize, bool mergeStreams, bool inShell)
{
    // The callback gets its own copy of the logger and does not capture this, so it does not
    // depend on the client when it runs later.
    auto logger = logger_;
    auto& loop = session()->channel()->eventLoop();
    return openCommandChannel(session()->channel(), logger_, {}, modeFor(std::move(command), inShell),
                              timeouts_.channelCreation)
        .flatMap([&loop, logger, maxResponseSize, mergeStreams](const CommandChannel& c) {
            return runtime::spawn(loop, gather(c, logger, maxResponseSize, mergeStreams));
        });
}

// Returns the streams at once, before the channel is open, so a failure to open it also reaches
// the caller through them.
ExecCommandStream SSHClient::executeCommandPair(std::string command, bool inShell)
{
    auto connection = session()->channel();
    // Taken before connection is moved into the task, which leaves the local pointer null.
    auto& loop = connection->eventLoop();
    ExecCommandStream streams{AsyncThrowingStream<rendossh::ByteBuffer>(loop),
                              AsyncThrowingStream<rendossh::ByteBuffer>(loop)};
    // The task writes through these continuations while the caller keeps the streams they belong
    // to.
    ExecCommandStream::Continuation to{streams.stdout.continuation(), streams.stderr.continuation()};
    runtime::spawn(loop, forwardPair(std::move(connection), logger_, modeFor(std::move(command), inShell),
                                     timeouts_.channelCreation, to));
    return streams;
}

// Runs perform on a shell with the requested pseudo-terminal. The returned future completes after
// perform has ended and the channel's close has been dealt with.
runtime::Future<void> SSHClient::withPTY(rendossh::SSHChannelRequestEvent::PseudoTerminalRequest request,
                                         Environment environment, Perform perform)
{
    auto connection = session()->channel();
    auto& loop = connection->eventLoop();
    return runtime::spawn(loop, runSession(std::move(connection), logger_, std::move(environment),
                                           CommandMode::pty(std::move(request)), timeouts_.channelCreation,
                                           std::move(perform)));
}

// As withPTY, but without a pseudo-terminal request; no command is typed into the shell, so
// perform supplies all input.
runtime::Future<void> SSHClient::withTTY(Environment environment, Perform perform)
{
    auto connection = session()->channel();
    auto& loop = connection->eventLoop();
    return runtime::spawn(loop,
                          runSession(std::move(connection), logger_, std::move(environment),
                                     CommandMode::tty(), timeouts_.channelCreation, std::move(perform)));
}

// As withTTY, but runs the one command given instead of a shell.
runtime::Future<void> SSHClient::withExec(std::string command, Environment environment, Perform perform)
{
    auto connection = session()->channel();
    auto& loop = connection->eventLoop();
    return runtime::spawn(loop, runSession(std::move(connection), logger_, std::move(environment),
                                           CommandMode::command(std::move(command)),
                                           timeouts_.channelCreation, std::move(perform)));
}

} // namespace korvane
