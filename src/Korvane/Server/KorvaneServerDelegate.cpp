#include "Korvane/Server/KorvaneServerDelegate.h"

#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/DirectTCPIP/DirectTCPIPDelegate.h"
#include "Korvane/Exec/ExecHandler.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/RemotePortForward/RemotePortForwardDelegate.h"
#include "Korvane/Server/SubsystemHandler.h"
#include "RendoSSH/RendoSSHHandler.h"

namespace korvane {

KorvaneServerDelegate::KorvaneServerDelegate(SSHServerSettings settings)
    : settings(settings),
      pool(std::make_shared<DelegatePool>(settings.delegateThreads, settings.delegateQueueLength))
{}

runtime::Future<void>
KorvaneServerDelegate::initializeSshChildChannel(std::shared_ptr<runtime::Channel> channel,
                                                 const rendossh::SSHChannelType& type,
                                                 std::optional<std::string> username)
{
    auto& loop = channel->eventLoop();
    try {
        if (const auto* request = type.asDirectTCPIP()) {
            auto delegate = directTCPIP.get();
            if (!delegate)
                return loop.makeFailedFuture<void>(std::make_exception_ptr(KorvaneError::unsupported()));
            channel->pipeline().addHandler(std::make_shared<DataToBufferCodec>());
            return delegate->initializeDirectTCPIPChannel(channel, *request, SSHContext{std::move(username)});
        }
        if (type.asForwardedTCPIP())
            return loop.makeFailedFuture<void>(std::make_exception_ptr(KorvaneError::unsupported()));
        auto subsystem = std::make_shared<SubsystemHandler>(sftp.get(), shell.get(), loop, pool, settings);
        auto execHandler = std::make_shared<ExecHandler>(exec.get(), std::move(username), pool);
        channel->pipeline().addHandler(subsystem);
        channel->pipeline().addHandler(execHandler);
        return loop.makeSucceededVoidFuture();
    } catch (...) {
        return loop.makeFailedFuture<void>(std::current_exception());
    }
}

void KorvaneServerDelegate::tcpForwardingRequest(
    const rendossh::GlobalRequest::TCPForwardingRequest& request, rendossh::RendoSSHHandler& handler,
    runtime::Promise<rendossh::GlobalRequest::TCPForwardingResponse> promise)
{
    using Response = rendossh::GlobalRequest::TCPForwardingResponse;
    auto delegate = remotePortForward.get();
    if (!delegate) {
        promise.fail(KorvaneError::unsupported());
        return;
    }
    auto& loop = promise.future().eventLoop();
    const SSHContext context{handler.username()};
    if (const auto* listen =
            std::get_if<rendossh::GlobalRequest::TCPForwardingRequest::Listen>(&request.value)) {
        delegate->startListening(listen->host, listen->port, handler, loop, context)
            .whenComplete([promise](const runtime::Result<std::optional<int>>& r) {
                if (!r.ok())
                    promise.fail(r.error());
                else if (!r.value() || *r.value() < 0)
                    promise.fail(KorvaneError::unsupported());
                else
                    promise.succeed(Response{static_cast<std::uint32_t>(*r.value())});
            });
        return;
    }
    const auto& cancel = std::get<rendossh::GlobalRequest::TCPForwardingRequest::Cancel>(request.value);
    delegate->stopListening(cancel.host, cancel.port, loop, context)
        .whenComplete([promise](const runtime::Result<void>& r) {
            if (r.ok())
                promise.succeed(Response{std::nullopt});
            else
                promise.fail(r.error());
        });
}

} // namespace korvane
