#pragma once
// Remote port forwarding from the client's side (RFC 4254 sections 7.1 and 7.2): the server listens
// for us and hands each connection back as a "forwarded-tcpip" channel. A forward lives until the
// caller's `cancellation` future completes (with any outcome) or onOpen fails; then a
// "cancel-tcpip-forward" goes out. The returned futures complete when the forward has ended.

#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientInboundChannelHandler.h"
#include "Korvane/Client/SSHRemotePortForward.h"
#include "Korvane/RemotePortForward/AcceptHandlers.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/CancellationError.h"

#include <functional>
#include <memory>
#include <string>

namespace korvane {

class SSHClientRemotePortForward {
public:
    using OnOpen = std::function<runtime::Future<void>(SSHRemotePortForward forward)>;
    using HandleChannel = SSHClientInboundChannelHandler::ForwardedChannelInitializer;
    // Sets up a forwarded channel's pipeline on its loop; the channel is refused when it fails.
    using Configure = std::function<runtime::Future<void>(std::shared_ptr<runtime::Channel>)>;
    // Takes over a configured channel; a failure is logged and the forward goes on. `stop` completes
    // when the forward stops accepting (the caller cancelled, or the forward ended): the handler is
    // then expected to end.
    using OnAccept = std::function<runtime::Future<void>(std::shared_ptr<runtime::Channel> channel,
                                                         runtime::Future<void> stop)>;
    // The typed form's onAccept: the wrapped channel, and `stop` as for OnAccept.
    template <class Inbound, class Outbound>
    using TypedOnAccept = std::function<runtime::Future<void>(
        std::shared_ptr<runtime::AsyncChannel<Inbound, Outbound>> channel, runtime::Future<void> stop)>;

    // Fails at once with SSHClientError::channelCreationFailed when this client already forwards
    // that host and port; with the engine's error when the server refuses. With port 0 the server
    // chooses: the forward then answers and cancels under the port it reported. Cancelled once it
    // holds the forward open (onOpen has returned), it sends one cancel request and fails with
    // runtime::CancellationError, or the request's failure. Cancelled before that, it returns
    // normally once the cancel request is granted; a failed one is tried once more, and the forward
    // fails with the first failure, or the second's when that one fails too.
    static runtime::Future<void> withRemotePortForward(std::shared_ptr<SSHClient> client, std::string host,
                                                       int port, OnOpen onOpen, HandleChannel handleChannel,
                                                       runtime::Future<void> cancellation);
    // Each channel is configured and then handed to onAccept on its loop, with auto-read off:
    // what the peer sends first waits in the channel until the caller has attached its handlers
    // and reads (turns auto-read on and calls read()). A channel is closed once its onAccept future
    // has completed. Once the caller cancels or the forward ends, new channels are refused and every
    // running onAccept is told through its `stop`; the returned future completes when the forward
    // has ended and every onAccept future has completed, with the outcome of whichever of the two
    // came first. `accepting`, when given (fresh), is the set the forward keeps its running handlers
    // in, for a caller that counts them.
    static runtime::Future<void> withRemotePortForward(std::shared_ptr<SSHClient> client, std::string host,
                                                       int port, Configure configure, OnOpen onOpen,
                                                       OnAccept onAccept, runtime::Future<void> cancellation,
                                                       std::shared_ptr<AcceptHandlers> accepting = nullptr);
    // The typed form: each channel is configured (`configure` adds the handlers that turn its
    // bytes into Inbound and Outbound into bytes) and wrapped in an AsyncChannel with the given
    // read-ahead before it is confirmed (a channel that cannot be wrapped is refused), then handed
    // to onAccept with the forward's `stop`. When the forward stops accepting, `stop` completes and
    // then the wrapper is cancelled: a waiting next() yields none and a write held back by its peer
    // fails with runtime::CancellationError; an onAccept that waits on anything else ends through
    // `stop`. The wrapper, and with it the channel, goes once onAccept's future has completed. Ends
    // as the form above.
    template <class Inbound, class Outbound>
    static runtime::Future<void>
    withRemotePortForward(std::shared_ptr<SSHClient> client, std::string host, int port, Configure configure,
                          OnOpen onOpen, TypedOnAccept<Inbound, Outbound> onAccept,
                          runtime::Future<void> cancellation,
                          typename runtime::AsyncChannel<Inbound, Outbound>::Configuration wrapping = {})
    {
        return withWrappedChannels<Inbound, Outbound>(
            std::move(client), std::move(host), port, std::move(configure), std::move(onOpen),
            std::move(onAccept), std::move(cancellation), wrapping, nullptr);
    }
    // Relays every forwarded connection to targetHost:targetPort (see ForwardedConnectionRelay): a
    // relay that fails is logged as a failed connection and the forward goes on; cancelling the
    // forward ends every relay and closes its connections, and the returned future completes after
    // that. A relay is forgotten once it has ended. `accepting` as above.
    static runtime::Future<void> runRemotePortForward(std::shared_ptr<SSHClient> client, std::string host,
                                                      int port, std::string targetHost, int targetPort,
                                                      OnOpen onOpen, runtime::Future<void> cancellation,
                                                      std::shared_ptr<AcceptHandlers> accepting = nullptr);

    // "cancel-tcpip-forward", answered or refused.
    static runtime::Future<void>
    sendTCPIPForwardingCancellationRequest(const std::shared_ptr<SSHClient>& client, std::string host,
                                           int port);

private:
    // What takes over one configured channel, given the forward's `stop`.
    using Accept = std::function<runtime::Future<void>(runtime::Future<void> stop)>;
    // Makes the Accept of a configured channel, on its loop, before the channel is confirmed; the
    // channel is refused when this throws.
    using Adopt = std::function<Accept(std::shared_ptr<runtime::Channel>)>;

    static runtime::Future<void> forward(std::shared_ptr<SSHClient> client, std::string host, int port,
                                         Configure configure, OnOpen onOpen, Adopt adopt,
                                         runtime::Future<void> cancellation,
                                         std::shared_ptr<AcceptHandlers> accepting);
    static void logWrappedSetUp(const SSHClient& client, const std::string& host, int port);

    template <class Inbound, class Outbound>
    static runtime::Future<void>
    withWrappedChannels(std::shared_ptr<SSHClient> client, std::string host, int port, Configure configure,
                        OnOpen onOpen, TypedOnAccept<Inbound, Outbound> accept,
                        runtime::Future<void> cancellation,
                        typename runtime::AsyncChannel<Inbound, Outbound>::Configuration wrapping,
                        std::shared_ptr<AcceptHandlers> accepting)
    {
        using Wrapped = runtime::AsyncChannel<Inbound, Outbound>;
        logWrappedSetUp(*client, host, port);
        Adopt wrap = [accept, wrapping](std::shared_ptr<runtime::Channel> channel) -> Accept {
            auto wrapped = std::make_shared<Wrapped>(std::move(channel), wrapping);
            return [accept, wrapped](runtime::Future<void> stop) {
                auto accepted = accept(wrapped, stop);
                // The forward's end reaches what the caller awaits of the wrapper.
                stop.whenComplete([weak = std::weak_ptr<Wrapped>(wrapped)](const runtime::Result<void>&) {
                    if (const auto cancelled = weak.lock())
                        cancelled->cancel();
                });
                return accepted.map([wrapped] {});
            };
        };
        return forward(std::move(client), std::move(host), port, std::move(configure), std::move(onOpen),
                       std::move(wrap), std::move(cancellation), std::move(accepting));
    }
};

} // namespace korvane
