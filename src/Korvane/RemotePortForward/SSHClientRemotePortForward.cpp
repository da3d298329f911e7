#include "Korvane/RemotePortForward/SSHClientRemotePortForward.h"
#include "Korvane/ErrorDescription.h"

#include "Korvane/ChannelBytes.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/Client/SSHClientSession.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/RemotePortForward/AcceptHandlers.h"
#include "Korvane/RemotePortForward/ForwardedConnectionRelay.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ChannelError.h"

namespace korvane {

namespace {
using Response = std::optional<rendossh::GlobalRequest::TCPForwardingResponse>;
using Request = rendossh::GlobalRequest::TCPForwardingRequest;

runtime::Future<Response> sendRequest(const std::shared_ptr<SSHClient>& client, Request request)
{
    auto session = client->session();
    auto& loop = session->channel()->eventLoop();
    runtime::Promise<Response> reply(loop);
    auto logger = client->logger();
    loop.execute([session, request, reply, logger] {
        if (const auto* listen = std::get_if<Request::Listen>(&request.value); listen && logger)
            logger->debug("Sending TCP forwarding request host={} port={}", listen->host, listen->port);
        try {
            session->sshHandler()->sendTCPForwardingRequest(request, reply);
        } catch (...) {
            reply.fail(std::current_exception());
        }
    });
    return reply.future();
}

} // namespace

runtime::Future<void>
SSHClientRemotePortForward::sendTCPIPForwardingCancellationRequest(const std::shared_ptr<SSHClient>& client,
                                                                   std::string host, int port)
{
    return sendRequest(client, Request{Request::Cancel{std::move(host), port}}).map([](const Response&) {});
}

runtime::Future<void> SSHClientRemotePortForward::withRemotePortForward(std::shared_ptr<SSHClient> client,
                                                                        std::string host, int port,
                                                                        OnOpen onOpen,
                                                                        HandleChannel handleChannel,
                                                                        runtime::Future<void> cancellation)
{
    auto session = client->session();
    auto* loopPointer = &session->channel()->eventLoop();
    auto& loop = *loopPointer;
    auto table = session->inboundChannelHandler();
    const SSHRemotePortForward requested{host, port};
    if (port < 0 || port > 65535)
        return loop.makeFailedFuture<void>(std::make_exception_ptr(SSHClientError::channelCreationFailed()));
    if (!table->registerForward(requested, handleChannel))
        return loop.makeFailedFuture<void>(std::make_exception_ptr(SSHClientError::channelCreationFailed()));

    // The entries to remove at the very end: the requested key, and the bound one for port 0.
    auto keys = std::make_shared<std::vector<SSHRemotePortForward>>(std::vector{requested});
    auto boundPort = std::make_shared<int>(port);
    runtime::Promise<void> ended(loop);
    auto finish = [table, keys, ended](std::exception_ptr error) {
        for (const auto& key : *keys)
            table->unregisterForward(key);
        error ? ended.fail(error) : ended.succeed();
    };
    auto cancel = [client, host, boundPort] {
        return sendTCPIPForwardingCancellationRequest(client, host, *boundPort);
    };

    sendRequest(client, Request{Request::Listen{host, port}})
        .whenComplete([client, host, port, table, keys, boundPort, handleChannel, onOpen, cancellation,
                       finish, cancel, loopPointer](const runtime::Result<Response>& reply) {
            if (!reply.ok()) {
                finish(reply.error());
                return;
            }
            if (!reply.value()) {
                if (client->logger())
                    client->logger()->error("No response from server for TCP forwarding request");
                finish(std::make_exception_ptr(SSHClientError::channelCreationFailed()));
                return;
            }
            const int bound = reply.value()->boundPort ? static_cast<int>(*reply.value()->boundPort) : port;
            if (client->logger())
                client->logger()->info("Server accepted port forward bound_port={}", bound);
            if (port == 0 && bound != 0) {
                // The server reports its channels under the port it chose.
                *boundPort = bound;
                if (table->registerForward(SSHRemotePortForward{host, bound}, handleChannel))
                    keys->push_back(SSHRemotePortForward{host, bound});
            }
            runtime::Future<void> opened = loopPointer->makeSucceededVoidFuture();
            try {
                opened = onOpen(SSHRemotePortForward{host, bound});
            } catch (...) {
                opened = loopPointer->makeFailedFuture<void>(std::current_exception());
            }
            opened.whenComplete([=](const runtime::Result<void>& openResult) {
                if (!openResult.ok()) {
                    cancel().whenComplete([=](const runtime::Result<void>& cancelled) {
                        finish(cancelled.ok() ? openResult.error() : cancelled.error());
                    });
                    return;
                }
                // The cancel request goes out as a continuation of the cancellation, so after what was
                // set to happen on it first (the forward's handlers are told to stop before it).
                const bool cancelledBefore = cancellation.isDone();
                cancellation.whenComplete([=](const runtime::Result<void>&) {
                    // Cancelled before the hold began: the caller is owed no error, and a cancel
                    // request that failed gets a second chance.
                    if (cancelledBefore) {
                        cancel().whenComplete([=](const runtime::Result<void>& first) {
                            if (first.ok()) {
                                finish(nullptr);
                                return;
                            }
                            cancel().whenComplete([=](const runtime::Result<void>& second) {
                                finish(second.ok() ? first.error() : second.error());
                            });
                        });
                        return;
                    }
                    // Held open until the caller cancelled, which ends the hold with the cancellation.
                    cancel().whenComplete([=](const runtime::Result<void>& cancelled) {
                        finish(cancelled.ok() ? std::make_exception_ptr(runtime::CancellationError())
                                              : cancelled.error());
                    });
                });
            });
        });
    return ended.future();
}

runtime::Future<void> SSHClientRemotePortForward::withRemotePortForward(
    std::shared_ptr<SSHClient> client, std::string host, int port, Configure configure, OnOpen onOpen,
    OnAccept onAccept, runtime::Future<void> cancellation, std::shared_ptr<AcceptHandlers> accepting)
{
    if (client->logger())
        client->logger()->debug("Setting up a remote port forward with configured channels host={} port={}",
                                host, port);
    Adopt adopt = [onAccept](std::shared_ptr<runtime::Channel> channel) -> Accept {
        return [onAccept, channel](runtime::Future<void> stop) { return onAccept(channel, std::move(stop)); };
    };
    return forward(std::move(client), std::move(host), port, std::move(configure), std::move(onOpen),
                   std::move(adopt), std::move(cancellation), std::move(accepting));
}

void SSHClientRemotePortForward::logWrappedSetUp(const SSHClient& client, const std::string& host, int port)
{
    if (client.logger())
        client.logger()->debug("Setting up a high-level remote port forward over the asynchronous channel "
                               "wrapper host={} port={}",
                               host, port);
}

runtime::Future<void> SSHClientRemotePortForward::forward(std::shared_ptr<SSHClient> client, std::string host,
                                                          int port, Configure configure, OnOpen onOpen,
                                                          Adopt adopt, runtime::Future<void> cancellation,
                                                          std::shared_ptr<AcceptHandlers> accepting)
{
    auto logger = client->logger();
    if (!accepting)
        accepting = std::make_shared<AcceptHandlers>();
    HandleChannel handle = [configure, adopt, logger,
                            accepting](std::shared_ptr<runtime::Channel> channel,
                                       const rendossh::SSHChannelType::ForwardedTCPIP&) {
        auto& loop = channel->eventLoop();
        // Once the caller has cancelled or the forward has ended, a channel goes to nobody: refused.
        // The server may still open some while the cancel request waits for its reply.
        if (accepting->stopped())
            return loop.makeFailedFuture<void>(
                std::make_exception_ptr(KorvaneError::channelCreationFailed()));
        runtime::Future<void> configured = loop.makeSucceededVoidFuture();
        try {
            // Nothing is read before the caller has attached its handlers: what the peer sends
            // first waits in the channel's window instead of passing an empty pipeline.
            channel->setOptionSync(runtime::ChannelOption::autoRead(), false);
            if (configure)
                configured = configure(channel);
        } catch (...) {
            configured = loop.makeFailedFuture<void>(std::current_exception());
        }
        return configured.flatMap([channel, adopt, logger, accepting] {
            auto& loop = channel->eventLoop();
            const auto started = accepting->start(loop);
            if (!started)
                return loop.makeFailedFuture<void>(
                    std::make_exception_ptr(KorvaneError::channelCreationFailed()));
            // Taken over before the channel is confirmed: one that cannot be is refused.
            Accept accept;
            try {
                accept = adopt(channel);
            } catch (...) {
                accepting->end(started->id);
                return loop.makeFailedFuture<void>(std::current_exception());
            }
            // Handed over once the engine has confirmed the channel.
            loop.execute([channel, accept, logger, accepting, started = *started] {
                runtime::Future<void> accepted = channel->eventLoop().makeSucceededVoidFuture();
                try {
                    accepted = accept(started.stop);
                } catch (...) {
                    accepted = channel->eventLoop().makeFailedFuture<void>(std::current_exception());
                }
                accepted.whenComplete(
                    [channel, logger, accepting, id = started.id](const runtime::Result<void>& outcome) {
                        if (!outcome.ok() && logger)
                            logger->error("Error in remote port forwarded connection error={}",
                                          describeError(outcome.error()));
                        // A connection lives as long as its handler keeps it, and no longer.
                        channel->close();
                        accepting->end(id);
                    });
            });
            return loop.makeSucceededVoidFuture();
        });
    };
    // Cancelled before the forward is even asked for: no channel will ever be handed over, so the
    // handlers are done now, and decide the outcome before anything the server answers.
    if (cancellation.isDone())
        accepting->stop();
    // The caller's cancellation reaches every running handler through this one continuation.
    cancellation.whenComplete(
        [weak = std::weak_ptr<AcceptHandlers>(accepting)](const runtime::Result<void>&) {
            if (const auto handlers = weak.lock())
                handlers->stop();
        });
    // Two parts that end on their own: the forward, and the handlers, which are done once the forward
    // has stopped accepting and the last of them has ended. The first to end decides the outcome;
    // it is given once both have ended. The handlers' part is waited for before the forward begins,
    // so that handlers already done are told first.
    auto& loop = client->session()->channel()->eventLoop();
    runtime::Promise<void> ended(loop);
    struct Parts {
        bool decided = false;
        std::exception_ptr error; // of the first to end; none when it ended normally
        int ended = 0;
    };
    auto parts = std::make_shared<Parts>();
    auto partEnded = [parts, ended](std::exception_ptr error) {
        if (!parts->decided) {
            parts->decided = true;
            parts->error = error;
        }
        if (++parts->ended == 2)
            parts->error ? ended.fail(parts->error) : ended.succeed();
    };
    accepting->whenDone(loop).whenComplete([partEnded](const runtime::Result<void>&) { partEnded(nullptr); });
    auto forwarded = withRemotePortForward(std::move(client), std::move(host), port, std::move(onOpen),
                                           std::move(handle), std::move(cancellation));
    forwarded.whenComplete([accepting, partEnded](const runtime::Result<void>& outcome) {
        partEnded(outcome.error());
        // No channel reaches a handler from here on, then the running ones are told to stop.
        accepting->stop();
    });
    return ended.future();
}

runtime::Future<void> SSHClientRemotePortForward::runRemotePortForward(
    std::shared_ptr<SSHClient> client, std::string host, int port, std::string targetHost, int targetPort,
    OnOpen onOpen, runtime::Future<void> cancellation, std::shared_ptr<AcceptHandlers> accepting)
{
    Configure configure = [](std::shared_ptr<runtime::Channel> channel) {
        try {
            channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
        } catch (...) {
            return channel->eventLoop().makeFailedFuture<void>(std::current_exception());
        }
        return channel->eventLoop().makeSucceededVoidFuture();
    };
    using Forwarded = ForwardedConnectionRelay::Forwarded;
    TypedOnAccept<rendossh::ByteBuffer, rendossh::ByteBuffer> relay =
        [targetHost, targetPort](std::shared_ptr<Forwarded> forwarded, runtime::Future<void> stop) {
            return ForwardedConnectionRelay::run(std::move(forwarded), targetHost, targetPort,
                                                 std::move(stop));
        };
    return withWrappedChannels<rendossh::ByteBuffer, rendossh::ByteBuffer>(
        std::move(client), std::move(host), port, std::move(configure), std::move(onOpen), std::move(relay),
        std::move(cancellation), {}, std::move(accepting));
}

} // namespace korvane
