// SSHClient's buffered command execution.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Exec/Client/TTYHandler.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Scheduled.h"

namespace korvane {

// Opens a new session channel for each command, sends the exec request on it and returns the
// future of done. The TTYHandler on that channel settles done from what the server sends, while
// the code here settles it when the channel cannot be opened or the request cannot be sent.
runtime::Future<rendossh::ByteBuffer> SSHClient::executeCommand(std::string command,
                                                                std::size_t maxResponseSize)
{
    auto current = session();
    auto& loop = current->channel()->eventLoop();
    runtime::Promise<rendossh::ByteBuffer> done(loop);
    auto creationTimeout = timeouts_.channelCreation;

    // The channel is created on the session's loop. The submitted task itself returns a future,
    // which the flatMap below unwraps.
    auto channelFuture =
        loop.submit([current, done, maxResponseSize, creationTimeout] {
                auto& l = current->channel()->eventLoop();
                // Two promises keep the race apart: opened carries the handler's answer, and ready
                // takes whichever comes first, that answer or the timeout.
                runtime::Promise<std::shared_ptr<runtime::Channel>> ready(l);
                rendossh::RendoSSHHandler::ChannelPromise opened(l);
                current->sshHandler()->createChannel(
                    opened, rendossh::SSHChannelType::session(),
                    [done, maxResponseSize](std::shared_ptr<runtime::Channel> child,
                                            rendossh::SSHChannelType) {
                        // Added during channel setup, before the exec request is sent, so no
                        // output can arrive ahead of its collector.
                        child->pipeline().addHandler(std::make_shared<TTYHandler>(maxResponseSize, done));
                        return child->eventLoop().makeSucceededVoidFuture();
                    });
                // A limit of zero has run out before any server could answer.
                if (creationTimeout <= std::chrono::nanoseconds::zero())
                    ready.fail(KorvaneError::channelCreationFailed());
                auto timer = l.scheduleTask(creationTimeout,
                                            [ready] { ready.fail(KorvaneError::channelCreationFailed()); });
                opened.future().whenComplete(
                    [ready, timer](const runtime::Result<std::shared_ptr<runtime::Channel>>& r) {
                        // If the timer has already failed ready, complete returns false and a
                        // channel that opened late is closed.
                        timer.cancel();
                        // A channel confirmed after we gave up on it would stay open for nobody.
                        if (!ready.complete(r) && r.ok())
                            r.value()->close().whenFailure([](std::exception_ptr) {});
                    });
                return ready.future();
            })
            .flatMap([](const runtime::Future<std::shared_ptr<runtime::Channel>>& f) { return f; });

    // Without a channel, no request is sent and no output arrives, so done is failed here.
    channelFuture.whenFailure([done](std::exception_ptr error) { done.fail(error); });
    return channelFuture.flatMap(
        [done, command = std::move(command)](const std::shared_ptr<runtime::Channel>& channel) {
            runtime::Promise<void> sent(channel->eventLoop());
            // The true asks the server for a reply; a refusal reaches TTYHandler as a
            // ChannelFailureEvent.
            channel->pipeline().triggerUserOutboundEvent(
                rendossh::SSHChannelRequestEvent::ExecRequest{command, true}, sent);
            // A request that was never sent gets no answer, so the channel is closed and the
            // caller is told at once.
            sent.future().whenFailure([done, channel](std::exception_ptr error) {
                channel->close().whenFailure([](std::exception_ptr) {});
                done.fail(error);
            });
            // The caller waits for the command's result, not merely for the request to be sent.
            return done.future();
        });
}

} // namespace korvane
