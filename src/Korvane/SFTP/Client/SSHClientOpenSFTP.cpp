/*
 * Opens an SFTP client as a chain of futures on the connection's event loop. Creating the channel
 * yields two results, the channel and the SFTPClient built by its initializer; the subsystem
 * request follows, and then the version exchange. The promise named opened carries the final
 * outcome, and each step that fails passes its error to it. A single timer covers the steps up to
 * the client's creation, and SFTPClient::initialize receives the timeout again for its own wait.
 */
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"

#include "Korvane/Client/SSHClient.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SSHChannelDataUnwrapper.h"
#include "Korvane/SSHOutboundChannelDataWrapper.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Scheduled.h"

#include <spdlog/sinks/null_sink.h>

namespace korvane {

namespace {

// A null logger is replaced by one that discards its output, so the code below can use the logger
// without checking it.
SFTPClient::Logger orSilentLogger(SFTPClient::Logger logger)
{
    if (logger)
        return logger;
    return std::make_shared<spdlog::logger>("io.tavik.client.sftp",
                                            std::make_shared<spdlog::sinks::null_sink_mt>());
}

} // namespace

runtime::Future<std::shared_ptr<SFTPClient>> openSFTP(const std::shared_ptr<SSHClient>& client,
                                                      SFTPClient::Logger logger,
                                                      std::chrono::nanoseconds timeout)
{
    logger = orSilentLogger(std::move(logger));
    // Without a session channel there is no connection loop to use, so the failed future comes
    // from the shared group.
    const auto session = client->session();
    if (!session || !session->channel())
        return runtime::EventLoopGroup::shared().next().makeFailedFuture<std::shared_ptr<SFTPClient>>(
            std::make_exception_ptr(KorvaneError::channelCreationFailed()));

    auto& loop = session->channel()->eventLoop();
    runtime::Promise<std::shared_ptr<SFTPClient>> opened(loop);
    // The callbacks hold copies of the promises and the session, because this function returns
    // long before they run.
    loop.execute([session, logger, timeout, opened, &loop] {
        rendossh::RendoSSHHandler::ChannelPromise channelPromise(loop);
        runtime::Promise<std::shared_ptr<SFTPClient>> clientPromise(loop);
        runtime::Promise<void> replyGuard(loop);
        // Logs only if replyGuard fails, which the timer below does unless the client was ready
        // and the guard had already succeeded.
        replyGuard.future().whenFailure([logger](std::exception_ptr) {
            logger->warn("SFTP subsystem request or initialize message received no reply after 15 seconds. "
                         "Likely the result of opening too many SFTPClient handles.");
        });

        session->sshHandler()->createChannel(
            channelPromise, rendossh::SSHChannelType::session(),
            [logger, clientPromise](std::shared_ptr<runtime::Channel> channel, rendossh::SSHChannelType) {
                auto sftp =
                    SFTPClient::setupChannelHandlers(channel, logger,
                                                     {std::make_shared<SSHChannelDataUnwrapper>(),
                                                      std::make_shared<SSHOutboundChannelDataWrapper>()});
                // succeed() returns false when the timer has already failed clientPromise.
                if (!clientPromise.succeed(sftp)) {
                    // The open was given up before the peer confirmed the channel: nobody will use it.
                    channel->close(runtime::CloseMode::all);
                }
                return channel->eventLoop().makeSucceededVoidFuture();
            });

        // The timer is not cancelled on success, so it relies on settled promises ignoring a later
        // fail. With a timeout of 10 seconds and a client ready after 3, it still fires at 10 and
        // changes nothing.
        loop.scheduleTask(timeout, [replyGuard, channelPromise, clientPromise] {
            replyGuard.fail(SFTPError::missingResponse());
            channelPromise.fail(SFTPError::missingResponse());
            clientPromise.fail(SFTPError::missingResponse());
        });

        channelPromise.future().whenComplete(
            [logger, opened, clientPromise, replyGuard,
             timeout](const runtime::Result<std::shared_ptr<runtime::Channel>>& made) {
                // The timer can fail channelPromise although the initializer has already built a
                // client, which then still holds an open channel.
                if (!made.ok()) {
                    // A channel that opened after all is of no use to anyone now.
                    clientPromise.future().whenSuccess([](const std::shared_ptr<SFTPClient>& late) {
                        late->channel()->close(runtime::CloseMode::all);
                    });
                    opened.fail(made.error());
                    return;
                }
                auto channel = made.value();
                logger->debug("SFTP requesting subsystem");
                runtime::Promise<void> sent(channel->eventLoop());
                // The true asks for a reply. A refusal does not come back through sent; it reaches
                // SFTPClientInboundHandler as an event and fails the version promise.
                channel->pipeline().triggerUserOutboundEvent(
                    rendossh::SSHChannelRequestEvent::SubsystemRequest{true, "sftp"}, sent);
                sent.future().whenComplete([logger, opened, clientPromise, replyGuard,
                                            timeout](const runtime::Result<void>& written) {
                    if (!written.ok()) {
                        opened.fail(written.error());
                        return;
                    }
                    logger->debug("SFTP subsystem request completed");
                    // The client normally exists by now, since the initializer has run; going
                    // through the future also covers the case where the timer failed it first.
                    clientPromise.future().whenComplete(
                        [opened, replyGuard,
                         timeout](const runtime::Result<std::shared_ptr<SFTPClient>>& made) {
                            if (!made.ok()) {
                                opened.fail(made.error());
                                return;
                            }
                            // Settled before INIT so that the timer logs no warning for a session
                            // that got this far. From here initialize decides the outcome, and
                            // cascade hands its result or error to the caller.
                            replyGuard.succeed();
                            SFTPClient::initialize(made.value(), timeout).cascade(opened);
                        });
                });
            });
    });
    return opened.future();
}

} // namespace korvane
