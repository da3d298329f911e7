/*
 * Runs one command, or a shell, on a session channel of its own over an existing SSH connection.
 * The open coroutine creates the channel with a handler installed, sends the environment and then
 * the requests the mode calls for, and returns the channel with its output stream. From then on
 * the handler's reports drive a shared CommandState, which yields chunks, remembers the exit code
 * and, in a shell with a command, types it in. The stream's end carries the verdict, drawn from
 * the error or the remembered code.
 */
#include "Korvane/TTY/Client/CommandChannel.h"

#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/TTY/Client/ExecCommandHandler.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/Scheduled.h"
#include "Runtime/Task.h"

#include <mutex>

namespace korvane {

namespace {

// The per-command state the handler's reports act on.
struct CommandState {
    CommandState(AsyncThrowingStream<ExecCommandOutput>::Continuation stream,
                 std::shared_ptr<spdlog::logger> logger, CommandMode mode)
        : stream(std::move(stream)), logger(std::move(logger)), mode(std::move(mode))
    {}

    AsyncThrowingStream<ExecCommandOutput>::Continuation stream;
    std::shared_ptr<spdlog::logger> logger;
    CommandMode mode;
    // Guards written, so that two success reports cannot both type the command.
    std::mutex writtenMutex;
    bool written = false;
    // Guards exitCode, which is stored by one report and read by a later one.
    std::mutex exitCodeMutex;
    std::optional<std::int64_t> exitCode;

    void onOutput(runtime::Channel& channel, ExecCommandHandler::Output output)
    {
        using Output = ExecCommandHandler::Output;
        // The report is visited by mutable reference so that its buffer can be moved into the
        // stream instead of copied.
        std::visit(
            [&](auto& report) {
                using R = std::decay_t<decltype(report)>;
                if constexpr (std::is_same_v<R, Output::Stdout>) {
                    stream.yield(ExecCommandOutput::stdout(std::move(report.buffer)));
                } else if constexpr (std::is_same_v<R, Output::Stderr>) {
                    stream.yield(ExecCommandOutput::stderr(std::move(report.buffer)));
                } else if constexpr (std::is_same_v<R, Output::Exit>) {
                    if (logger->should_log(spdlog::level::debug))
                        logger->debug(
                            "Process exited with status code {}. Will await on EOF for correct exit",
                            report.code);
                    std::lock_guard lock(exitCodeMutex);
                    // Only remembered here: output may still follow the exit status, so finish
                    // judges the code when the channel ends.
                    exitCode = report.code;
                } else if constexpr (std::is_same_v<R, Output::ChannelSuccess>) {
                    typeCommand(channel);
                } else {
                    // The remaining kind of report is the end of the channel, with an error or a
                    // null one.
                    finish(report.error);
                }
            },
            output.value);
    }

    // In a shell with a command, the command goes in once the server has said yes to the shell.
    void typeCommand(runtime::Channel& channel)
    {
        const auto* tty = std::get_if<CommandMode::Tty>(&mode.value);
        // Exec and pty modes, and a shell without a command, have nothing to type.
        if (!tty || !tty->command)
            return;
        {
            std::lock_guard lock(writtenMutex);
            if (written)
                return;
            // Set before the write and under the lock; later success replies then return early,
            // and the lock is not held while the channel is written to.
            written = true;
        }
        // Typed as a line of shell input: "ls" goes out as "ls;exit\n". An exit without an
        // argument ends the shell with the status of the last command, so the command's own status
        // is what the server reports.
        channel.writeAndFlush(
            rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel,
                                     rendossh::ByteBuffer::fromString(*tty->command + ";exit\n")});
    }

    void finish(std::exception_ptr error)
    {
        logger->debug("EOF triggered, ending the command stream.");
        // An error outranks an exit code that came earlier.
        if (error) {
            stream.finish(error);
            return;
        }
        // Copied out so that the lock is released before the stream is finished, which may
        // complete a waiting consumer.
        std::optional<std::int64_t> code;
        {
            std::lock_guard lock(exitCodeMutex);
            code = exitCode;
        }
        // An empty optional does not equal 0. So 0 ends the stream normally, 3 fails it with 3,
        // and a missing code fails it with 255.
        if (code == 0) {
            stream.finish();
            return;
        }
        // No exit status at all means the command's outcome is unknown: never report that as
        // success.
        stream.finish(std::make_exception_ptr(SSHClientCommandFailed(code.value_or(255))));
    }
};

// The parameters are taken by value because the coroutine goes on using them after its caller has
// returned.
runtime::Task<CommandChannel>
open(std::shared_ptr<runtime::Channel> connection, std::shared_ptr<spdlog::logger> logger,
     std::vector<rendossh::SSHChannelRequestEvent::EnvironmentRequest> environment, CommandMode mode,
     std::chrono::nanoseconds creationTimeout)
{
    auto& loop = connection->eventLoop();
    AsyncThrowingStream<ExecCommandOutput> output(loop);
    // The mode is copied here, as it is needed again below to choose the requests.
    auto handler = std::make_shared<ExecCommandHandler>(
        logger, commandOutputFunction(output.continuation(), logger, mode));

    rendossh::RendoSSHHandler::ChannelPromise created(loop);
    // Without the SSH handler in the pipeline no channel can be made; the exception fails the
    // future the caller holds.
    auto ssh = connection->pipeline().handler<rendossh::RendoSSHHandler>();
    if (!ssh)
        throw KorvaneError::channelCreationFailed();
    ssh->createChannel(created, rendossh::SSHChannelType::session(),
                       [handler](std::shared_ptr<runtime::Channel> channel, rendossh::SSHChannelType) {
                           // Installed while the channel is being set up, so the handler is in
                           // place before the first request goes out.
                           channel->pipeline().addHandler(handler, "exec-command");
                           return channel->eventLoop().makeSucceededVoidFuture();
                       });
    // A limit of zero has run out before any server could answer.
    if (creationTimeout <= std::chrono::nanoseconds::zero())
        created.fail(KorvaneError::channelCreationFailed());
    // The timer is not cancelled when the channel opens, so this relies on a promise keeping its
    // first result and ignoring the later failure.
    loop.scheduleTask(creationTimeout, [created] { created.fail(KorvaneError::channelCreationFailed()); });

    // Awaited futures are named locals: GCC 12 can destroy temporaries of a co_await twice.
    const auto creation = created.future();
    // Throws if the creation failed or ran out of time, and no request is sent.
    auto channel = co_await creation;

    // The variables go ahead of the shell or exec request, since they must be known when the
    // process starts. Each wait covers the handing over for sending, not an answer from the
    // server.
    for (auto& entry : environment) {
        const auto sent = triggerOutboundEvent(channel, std::move(entry));
        co_await sent;
    }
    using Request = rendossh::SSHChannelRequestEvent;
    // The terminal is requested before the shell, so that the shell starts on it.
    if (auto* pty = std::get_if<CommandMode::Pty>(&mode.value)) {
        const auto terminal = triggerOutboundEvent(channel, pty->request);
        co_await terminal;
        const auto shell = triggerOutboundEvent(channel, Request::ShellRequest{true});
        co_await shell;
    } else if (std::holds_alternative<CommandMode::Tty>(mode.value)) {
        // The command is not part of this request; typeCommand sends it once a success report
        // arrives.
        const auto shell = triggerOutboundEvent(channel, Request::ShellRequest{true});
        co_await shell;
    } else {
        const auto exec = triggerOutboundEvent(
            channel, Request::ExecRequest{std::get<CommandMode::Command>(mode.value).command, true});
        co_await exec;
    }
    // The command may still be running at this point; its output and its outcome arrive through
    // the stream.
    co_return CommandChannel{channel, output};
}

} // namespace

ExecCommandHandler::OnOutput
commandOutputFunction(AsyncThrowingStream<ExecCommandOutput>::Continuation stream,
                      std::shared_ptr<spdlog::logger> logger, CommandMode mode)
{
    // The state contains mutexes and cannot be copied, so the returned function holds it by shared
    // pointer, and copies of that function act on the same state.
    auto state = std::make_shared<CommandState>(std::move(stream), std::move(logger), std::move(mode));
    return [state](runtime::Channel& channel, ExecCommandHandler::Output report) {
        state->onOutput(channel, std::move(report));
    };
}

runtime::Future<void> triggerOutboundEvent(const std::shared_ptr<runtime::Channel>& channel,
                                           runtime::AnyMessage event)
{
    runtime::Promise<void> passed(channel->eventLoop());
    // Mutable so that the event can be moved out, which means it may run only once.
    auto run = [channel, passed, event = std::move(event)]() mutable {
        channel->pipeline().triggerUserOutboundEvent(std::move(event), passed);
    };
    // On the loop's own thread the event goes out before this function returns; from another
    // thread it is queued, and the future tells when it has been passed on.
    if (channel->eventLoop().inEventLoop())
        run();
    else
        channel->eventLoop().execute(std::move(run));
    return passed.future();
}

runtime::Future<CommandChannel>
openCommandChannel(std::shared_ptr<runtime::Channel> connection, std::shared_ptr<spdlog::logger> logger,
                   std::vector<rendossh::SSHChannelRequestEvent::EnvironmentRequest> environment,
                   CommandMode mode, std::chrono::nanoseconds creationTimeout)
{
    // Fetched first because the call below moves connection away, and the order in which arguments
    // are evaluated is not fixed.
    auto& loop = connection->eventLoop();
    return runtime::spawn(loop, open(std::move(connection), std::move(logger), std::move(environment),
                                     std::move(mode), creationTimeout));
}

} // namespace korvane
