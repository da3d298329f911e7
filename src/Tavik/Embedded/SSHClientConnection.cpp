#include "Tavik/Embedded/SSHClientConnection.h"

#include "Korvane/Client/SSHAuthenticationMethod.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHHostKeyValidator.h"
#include "Korvane/Client/SSHReconnectMode.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Scheduled.h"
#include "Tavik/Embedded/AuthSequence.h"
#include "Tavik/Embedded/CommandChannelHandler.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/KnownHostsValidator.h"
#include "Tavik/Embedded/RSAHostPublicKey.h"
#include "Tavik/Embedded/ShellChannelHandler.h"

#include <QThreadPool>

#include <spdlog/spdlog.h>

#include <algorithm>

namespace tavik {

using korvane::SSHClient;
using ConnectionPtr = std::shared_ptr<EmbeddedSSHConnection>;

namespace {

korvane::SSHHostKeyValidator validatorFor(const EmbeddedTransportConfig& config, const QString& host,
                                          int port)
{
    if (config.skipsHostKeyCheck)
        return korvane::SSHHostKeyValidator::acceptAnything();
    return korvane::SSHHostKeyValidator::custom(std::make_shared<KnownHostsValidator>(host, port));
}

std::uint32_t ptyDimension(int value)
{
    return static_cast<std::uint32_t>(std::max(value, 0));
}

// Opens a session channel on the connection with `handler` last in its pipeline; the peer's
// end-of-file leaves it open so that the exit status after it still arrives.
runtime::Future<std::shared_ptr<runtime::Channel>>
openSessionChannel(const std::shared_ptr<SSHClient>& client, std::shared_ptr<runtime::ChannelHandler> handler,
                   bool windowFollowsConsumption = false)
{
    const auto session = client->session();
    runtime::EventLoop& loop = session->channel()->eventLoop();
    runtime::Promise<std::shared_ptr<runtime::Channel>> opened(loop);
    loop.execute([session, handler, opened, windowFollowsConsumption] {
        auto timer =
            session->channel()->eventLoop().scheduleTask(SSHClientConnection::channelOpenTimeout, [opened] {
                opened.fail(korvane::KorvaneError::channelCreationFailed());
            });
        runtime::Promise<std::shared_ptr<runtime::Channel>> created(session->channel()->eventLoop());
        session->sshHandler()->createChannel(
            created, rendossh::SSHChannelType::session(),
            [handler, windowFollowsConsumption](std::shared_ptr<runtime::Channel> channel,
                                                rendossh::SSHChannelType) {
                channel->pipeline().addHandler(handler);
                if (windowFollowsConsumption) {
                    channel->setOption(
                        rendossh::SSHChildChannelOptions::Types::WindowFollowsConsumptionOption, true);
                    channel->setOption(rendossh::SSHChildChannelOptions::Types::InboundWindowTargetOption,
                                       SSHClientConnection::shellWindow);
                }
                return channel->setOption(runtime::ChannelOption::allowRemoteHalfClosure(), true);
            });
        created.future().whenComplete(
            [opened, timer](const runtime::Result<std::shared_ptr<runtime::Channel>>& r) {
                timer.cancel();
                if (!r.ok()) {
                    opened.fail(r.error());
                    return;
                }
                // Opened after the time-out: nobody waits for it any more.
                if (!opened.succeed(r.value()))
                    r.value()->close(runtime::CloseMode::all);
            });
    });
    return opened.future();
}

// Sends a request on the channel and waits until the engine has passed it on.
runtime::Future<void> send(const std::shared_ptr<runtime::Channel>& channel, std::any request)
{
    runtime::Promise<void> sent(channel->eventLoop());
    channel->eventLoop().execute([channel, request = std::move(request), sent] {
        channel->pipeline().triggerUserOutboundEvent(request, sent);
    });
    return sent.future();
}

runtime::Future<ConnectionPtr> dial(const EmbeddedTransportConfig& config,
                                    std::shared_ptr<AuthSequence> target,
                                    std::optional<EmbeddedTransportConfig> jumpConfig,
                                    std::shared_ptr<AuthSequence> jumpSequence)
{
    using korvane::SSHAuthenticationMethod;
    if (!jumpConfig) {
        return SSHClient::connect(
                   config.host.toStdString(), config.port, SSHAuthenticationMethod::custom(target),
                   validatorFor(config, config.host, config.port), korvane::SSHReconnectMode::never)
            .map([](const std::shared_ptr<SSHClient>& client) -> ConnectionPtr {
                return std::make_shared<SSHClientConnection>(client, nullptr);
            });
    }
    return SSHClient::connect(jumpConfig->host.toStdString(), jumpConfig->port,
                              SSHAuthenticationMethod::custom(jumpSequence),
                              validatorFor(config, jumpConfig->host, jumpConfig->port),
                              korvane::SSHReconnectMode::never)
        .flatMap([config, target](const std::shared_ptr<SSHClient>& jump) {
            korvane::SSHClientSettings settings(
                config.host.toStdString(), config.port,
                [target] { return SSHAuthenticationMethod::custom(target); },
                validatorFor(config, config.host, config.port));
            return jump->jump(std::move(settings))
                .map([jump](const std::shared_ptr<SSHClient>& client) -> ConnectionPtr {
                    return std::make_shared<SSHClientConnection>(client, jump);
                })
                .flatMapError([jump](std::exception_ptr error) {
                    // A jump connection that carries nothing is not kept open.
                    jump->close();
                    return jump->eventLoop().makeFailedFuture<ConnectionPtr>(error);
                });
        });
}

} // namespace

SSHClientConnection::SSHClientConnection(std::shared_ptr<SSHClient> client, std::shared_ptr<SSHClient> jump)
    : m_client(std::move(client)), m_jump(std::move(jump))
{}

runtime::Future<ConnectionPtr> SSHClientConnection::connect(const EmbeddedTransportConfig& config,
                                                            std::shared_ptr<PasswordVault> vault,
                                                            const QString& home)
{
    runtime::Promise<ConnectionPtr> out(runtime::EventLoopGroup::shared().next());
    // Reading keys may wait for passphrases, so it runs on a worker thread, never on a loop.
    QThreadPool::globalInstance()->start([config, vault, home, out] {
        try {
            RSAHostPublicKey::registerWithEngine();
            auto target = AuthSequence::make(config, vault.get(), home);
            std::optional<EmbeddedTransportConfig> jumpConfig;
            std::shared_ptr<AuthSequence> jumpSequence;
            if (config.jumpHost && !config.jumpHost->isEmpty()) {
                jumpConfig = EmbeddedSSHTransport::jumpConfig(config);
                jumpSequence = AuthSequence::make(*jumpConfig, vault.get(), home);
            }
            dial(config, std::move(target), std::move(jumpConfig), std::move(jumpSequence)).cascade(out);
        } catch (...) {
            out.fail(std::current_exception());
        }
    });
    return out.future();
}

bool SSHClientConnection::isActive() const
{
    const auto channel = m_client->channel();
    return channel && channel->isActive();
}

runtime::Future<CommandResult> SSHClientConnection::execute(const QString& command)
{
    runtime::Promise<CommandResult> result(m_client->eventLoop());
    auto handler = std::make_shared<CommandChannelHandler>(result);
    openSessionChannel(m_client, handler)
        .whenComplete([result, command](const runtime::Result<std::shared_ptr<runtime::Channel>>& opened) {
            if (!opened.ok()) {
                result.fail(opened.error());
                return;
            }
            const auto channel = opened.value();
            send(channel, rendossh::SSHChannelRequestEvent::ExecRequest{command.toStdString(), true})
                .whenFailure([result, channel](std::exception_ptr error) {
                    result.fail(error);
                    channel->close(runtime::CloseMode::all);
                });
        });
    return result.future();
}

runtime::Future<std::shared_ptr<TerminalChannel>> SSHClientConnection::openShell(const QString& term,
                                                                                 int columns, int rows)
{
    auto shell = EmbeddedShell::create();
    rendossh::SSHChannelRequestEvent::PseudoTerminalRequest pty;
    pty.wantReply = true;
    pty.term = term.toStdString();
    pty.terminalCharacterWidth = ptyDimension(columns);
    pty.terminalRowHeight = ptyDimension(rows);
    // The terminal reports what it has taken; until then the server's output waits at the server.
    return openSessionChannel(m_client, std::make_shared<ShellChannelHandler>(shell), true)
        .flatMap([shell, pty](const std::shared_ptr<runtime::Channel>& channel) {
            shell->attach(channel);
            return send(channel, pty).flatMap([channel] {
                return send(channel, rendossh::SSHChannelRequestEvent::ShellRequest{true});
            });
        })
        .map([shell]() -> std::shared_ptr<TerminalChannel> { return shell; });
}

runtime::Future<std::shared_ptr<korvane::SFTPClient>> SSHClientConnection::openSFTP()
{
    static const auto logger = [] {
        auto made = std::make_shared<spdlog::logger>("io.tavik.client.sftp",
                                                     spdlog::default_logger()->sinks().begin(),
                                                     spdlog::default_logger()->sinks().end());
        made->set_level(spdlog::level::warn);
        return made;
    }();
    return korvane::openSFTP(m_client, logger);
}

runtime::Future<void> SSHClientConnection::close()
{
    auto jump = m_jump;
    return m_client->close().recover([](std::exception_ptr) {}).flatMap([jump]() -> runtime::Future<void> {
        if (!jump)
            return runtime::EventLoopGroup::shared().next().makeSucceededVoidFuture();
        return jump->close().recover([](std::exception_ptr) {});
    });
}

} // namespace tavik
