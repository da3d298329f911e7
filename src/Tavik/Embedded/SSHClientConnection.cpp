#include "Tavik/Embedded/SSHClientConnection.h"

#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "Korvane/Client/SSHAuthenticationMethod.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHHostKeyValidator.h"
#include "Korvane/Client/SSHReconnectMode.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/EventLoop.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Scheduled.h"
#include "Tavik/Embedded/AuthSequence.h"
#include "Tavik/Embedded/ChannelRequestReplies.h"
#include "Tavik/Embedded/CommandChannelHandler.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/ErrorDescription.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/KnownHostsValidator.h"
#include "Tavik/Embedded/RSAHostPublicKey.h"
#include "Tavik/Embedded/ShellChannelHandler.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/QuestionOwner.h"
#include "Tavik/Transport/TransportError.h"

#include <asio/error.hpp>

#include <QCoreApplication>
#include <QThreadPool>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace tavik {

using korvane::SSHClient;
using ConnectionPtr = std::shared_ptr<EmbeddedSSHConnection>;

namespace {

korvane::SSHHostKeyValidator validatorFor(const EmbeddedTransportConfig& config, const QString& host,
                                          int port, const std::shared_ptr<QuestionOwner>& owner)
{
    if (config.skipsHostKeyCheck)
        return korvane::SSHHostKeyValidator::acceptAnything();
    return korvane::SSHHostKeyValidator::custom(std::make_shared<KnownHostsValidator>(
        host, port, KnownHostsValidator::defaultPath(), owner, config.siteID, config.hostKeyRule));
}

// The key types known_hosts already holds for each machine of a connection, so that each is asked
// to prove itself with one of them; none where the host key goes unchecked. Reading the file is
// done once, off the loops, before dialling.
class KnownKeyTypes {
public:
    void read(const EmbeddedTransportConfig& config)
    {
        if (config.skipsHostKeyCheck)
            return;
        auto& types = m_types[KnownHosts::serverName(config.host, config.port)];
        types.clear();
        for (const QString& type : KnownHostsValidator::knownKeyTypes(
                 config.host, config.port, KnownHostsValidator::defaultPath(), config.hostKeyRule))
            types.push_back(type.toStdString());
    }
    std::vector<std::string> of(const EmbeddedTransportConfig& config) const
    {
        if (config.skipsHostKeyCheck)
            return {};
        const auto found = m_types.find(KnownHosts::serverName(config.host, config.port));
        return found == m_types.end() ? std::vector<std::string>{} : found->second;
    }

private:
    std::map<QString, std::vector<std::string>> m_types;
};

// The modes of the terminal the shell talks to: Backspace sends DEL, and a UTF-8 site's line
// editing erases whole characters (IUTF8), as a UTF-8 terminal's own pty does.
rendossh::SSHTerminalModes terminalModes(RemoteTextEncoding encoding)
{
    rendossh::SSHTerminalModes modes;
    modes.modeMapping.emplace(rendossh::SSHTerminalModes::Opcode::VERASE, 127);
    modes.modeMapping.emplace(rendossh::SSHTerminalModes::Opcode::IUTF8,
                              encoding == RemoteTextEncoding::utf8 ? 1 : 0);
    return modes;
}

std::uint32_t ptyDimension(int value)
{
    return static_cast<std::uint32_t>(std::max(value, 0));
}

// Opens a session channel on the connection with `handlers` last in its pipeline, in order; the
// peer's end-of-file leaves it open so that the exit status after it still arrives.
runtime::Future<std::shared_ptr<runtime::Channel>>
openSessionChannel(const std::shared_ptr<SSHClient>& client,
                   std::vector<std::shared_ptr<runtime::ChannelHandler>> handlers,
                   bool windowFollowsConsumption = false)
{
    const auto session = client->session();
    runtime::EventLoop& loop = session->channel()->eventLoop();
    runtime::Promise<std::shared_ptr<runtime::Channel>> opened(loop);
    loop.execute([session, handlers, opened, windowFollowsConsumption] {
        auto timer =
            session->channel()->eventLoop().scheduleTask(SSHClientConnection::channelOpenTimeout, [opened] {
                opened.fail(korvane::KorvaneError::channelCreationFailed());
            });
        runtime::Promise<std::shared_ptr<runtime::Channel>> created(session->channel()->eventLoop());
        session->sshHandler()->createChannel(
            created, rendossh::SSHChannelType::session(),
            [handlers, windowFollowsConsumption](std::shared_ptr<runtime::Channel> channel,
                                                 rendossh::SSHChannelType) {
                for (const auto& handler : handlers)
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

// Sends a request that wants a reply and waits for the server's answer: true for success, false
// for failure. A server that does not answer within the channel time-out fails it.
runtime::Future<bool> ask(const std::shared_ptr<runtime::Channel>& channel,
                          const std::shared_ptr<ChannelRequestReplies>& replies, std::any request)
{
    runtime::EventLoop& loop = channel->eventLoop();
    runtime::Promise<bool> answered(loop);
    loop.execute([channel, replies, request = std::move(request), answered, &loop] {
        replies->expect(answered);
        auto timer = loop.scheduleTask(SSHClientConnection::channelOpenTimeout, [answered] {
            answered.fail(EmbeddedTransportError::failed(QCoreApplication::translate(
                "Tavik", "서버가 셸 요청에 답하지 않습니다 — 잠시 뒤에 다시 접속하십시오")));
        });
        answered.future().whenComplete([timer](const runtime::Result<bool>&) { timer.cancel(); });
        runtime::Promise<void> sent(loop);
        channel->pipeline().triggerUserOutboundEvent(request, sent);
        sent.future().whenFailure([answered](std::exception_ptr error) { answered.fail(error); });
    });
    return answered.future();
}

// The first line a server sent instead of an SSH identification, fit to be shown: what answered
// (a web server's status line, a mail server's greeting) tells the user which port was meant.
QString firstLineShown(const std::string& text)
{
    static constexpr qsizetype longest = 80;
    const QStringList lines =
        QString::fromUtf8(text.data(), qsizetype(text.size())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        QString shown;
        for (const QChar c : line)
            if (c.isPrint())
                shown.append(c);
        shown = shown.trimmed();
        if (shown.isEmpty())
            continue;
        if (shown.size() > longest)
            shown = shown.left(longest) + QChar(u'…');
        return shown;
    }
    return {};
}

std::exception_ptr notSSH(const QString& host, int port, const QString& firstLine)
{
    QString reason = QCoreApplication::translate("Tavik", "그 포트에서 SSH가 아닌 서버가 답했습니다");
    if (!firstLine.isEmpty())
        reason += QStringLiteral(": ") + firstLine;
    reason += QCoreApplication::translate("Tavik", " — 주소·포트가 맞는지 확인하십시오");
    return std::make_exception_ptr(EmbeddedTransportError::connectionFailed(host, port, reason));
}

// The server's own words as it ended the connection, shown as plain text: control characters
// escaped as names are, so nothing it sends can move or restyle the sentence, and cut to a line.
QString serverWordsShown(const std::string& text)
{
    static constexpr qsizetype longest = 200;
    QString shown = DisplayName::of(QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed());
    if (shown.size() > longest) {
        shown.truncate(longest);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown += QChar(u'…');
    }
    return shown;
}

// The server hung up, or went silent, before the login was done. Whether it spoke SSH at all,
// whether it stopped in the key exchange or during the login, and what the login had offered by
// then, is what the user can act on.
std::exception_ptr explainedClose(std::exception_ptr error, const QString& host, int port,
                                  const std::shared_ptr<AuthSequence>& sequence)
{
    // The attempt is over: a question still open goes with it.
    const bool questionWaiting = sequence && sequence->withdrawQuestion();
    bool hungUp = false;
    // ": " and the server's words, when it said why it ended the connection.
    QString said;
    try {
        std::rethrow_exception(error);
    } catch (const korvane::LoginTimedOut& silent) {
        // The connection was made: neither the address nor a firewall kept the server away. The
        // step the login stood at says what to look at.
        return std::make_exception_ptr(
            EmbeddedTransportError::endedAfterConnecting(host, port, loginTimedOutReason(silent)));
    } catch (const korvane::ClientHandshakeHandler::Disconnected& ended) {
        if (!ended.linesBeforeIdentification.empty())
            return notSSH(host, port, firstLineShown(ended.linesBeforeIdentification));
        hungUp = true;
        if (ended.serverReason) {
            const QString words = serverWordsShown(ended.serverReason->description);
            if (!words.isEmpty())
                said = QStringLiteral(": ") + words;
        }
    } catch (const rendossh::RendoSSHError& engine) {
        // Pages of text and no identification in them.
        if (engine.type() == rendossh::RendoSSHError::ErrorType::excessiveVersionLength)
            return notSSH(host, port, {});
    } catch (const std::system_error& reset) {
        // Our first bytes may meet the closed socket before its end is read.
        const auto condition = reset.code().default_error_condition();
        hungUp = reset.code() == asio::error::connection_reset || reset.code() == asio::error::broken_pipe ||
                 condition == std::errc::connection_reset || condition == std::errc::broken_pipe;
    } catch (...) {
    }
    if (hungUp) {
        if (sequence && sequence->hasBegun()) {
            // The server's own time for the login ran out while the user was still asked: nothing
            // was refused, since nothing was sent.
            if (questionWaiting)
                return std::make_exception_ptr(EmbeddedTransportError::endedWhileAsking(
                    host, port,
                    QCoreApplication::translate("Tavik", "서버가 로그인을 기다리다 연결을 끊었습니다 — "
                                                         "다시 접속하여 로그인 질문에 곧바로 답하십시오")));
            if (auto refused = sequence->refusal())
                return std::make_exception_ptr(*refused);
            return std::make_exception_ptr(EmbeddedTransportError::endedAfterConnecting(
                host, port,
                QCoreApplication::translate("Tavik", "서버가 로그인 중에 연결을 끊었습니다") + said +
                    QCoreApplication::translate("Tavik", " — 서버의 sshd 로그를 확인하십시오")));
        }
        return std::make_exception_ptr(EmbeddedTransportError::connectionFailed(
            host, port,
            QCoreApplication::translate("Tavik", "서버가 로그인 전에 연결을 끊었습니다") + said +
                QCoreApplication::translate("Tavik", " — 서버의 접속 제한(MaxStartups, 방화벽)과 sshd "
                                                     "로그를 확인하십시오")));
    }
    return error;
}

// The jump host would not open the way on to the target: said as the jump host's refusal, in its
// own words, never as a limit of sessions on either host.
std::exception_ptr explainedJumpRefusal(std::exception_ptr error, const EmbeddedTransportConfig& jump,
                                        const EmbeddedTransportConfig& target)
{
    try {
        std::rethrow_exception(error);
    } catch (const rendossh::RendoSSHError& refused) {
        if (refused.type() == rendossh::RendoSSHError::ErrorType::channelSetupRejected &&
            refused.channelOpenFailure())
            return std::make_exception_ptr(EmbeddedTransportError::jumpRefused(
                jump.host, jump.port, target.host, target.port, refused.channelOpenFailure()->reasonCode,
                firstLineShown(refused.channelOpenFailure()->description)));
    } catch (...) {
    }
    return error;
}

using Clients = std::vector<std::shared_ptr<SSHClient>>;

void closeAll(const Clients& clients)
{
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        (*it)->close();
}

// `hops`: the jump hosts, first dialled first, each with its own sign-in and host-key rule.
// `loop`: the loop the connection runs on; one of the shared group's when none.
runtime::Future<ConnectionPtr>
dial(const EmbeddedTransportConfig& config, std::shared_ptr<AuthSequence> target,
     std::vector<EmbeddedTransportConfig> hops, std::vector<std::shared_ptr<AuthSequence>> hopSequences,
     const korvane::SSHClientTimeouts& timeouts, runtime::EventLoop* loop,
     const std::shared_ptr<QuestionOwner>& owner, std::shared_ptr<const KnownKeyTypes> known)
{
    using korvane::SSHAuthenticationMethod;
    // Each machine is checked by its own settings: a hop never by the target's.
    auto settingsFor = [timeouts, loop, owner, known](const EmbeddedTransportConfig& at,
                                                      std::shared_ptr<AuthSequence> sequence) {
        korvane::SSHClientSettings settings(
            at.host.toStdString(), at.port, [sequence] { return SSHAuthenticationMethod::custom(sequence); },
            validatorFor(at, at.host, at.port, owner));
        settings.connectTimeout = std::chrono::seconds(30);
        settings.timeouts = timeouts;
        settings.eventLoop = loop;
        settings.preferredHostKeyTypes = known->of(at);
        return settings;
    };
    if (hops.empty()) {
        return SSHClient::connect(settingsFor(config, target))
            .map([encoding = config.encoding](const std::shared_ptr<SSHClient>& client) -> ConnectionPtr {
                return std::make_shared<SSHClientConnection>(client, Clients{}, encoding);
            })
            .flatMapError([config, target](std::exception_ptr error) {
                return runtime::EventLoopGroup::shared().next().makeFailedFuture<ConnectionPtr>(
                    explainedClose(error, config.host, config.port, target));
            });
    }
    // From the client of hop `i - 1` (the last of `through`) on to hop `i`, the target after the last.
    struct Onward {
        EmbeddedTransportConfig config;
        std::shared_ptr<AuthSequence> target;
        std::vector<EmbeddedTransportConfig> hops;
        std::vector<std::shared_ptr<AuthSequence>> sequences;
        std::function<korvane::SSHClientSettings(const EmbeddedTransportConfig&,
                                                 std::shared_ptr<AuthSequence>)>
            settingsFor;

        runtime::Future<ConnectionPtr> from(Clients through, std::size_t i) const
        {
            const bool last = i == hops.size();
            const EmbeddedTransportConfig& next = last ? config : hops[i];
            const auto& sequence = last ? target : sequences[i];
            const std::shared_ptr<SSHClient> via = through.back();
            const EmbeddedTransportConfig refusing = hops[i - 1];
            auto step =
                via->jump(settingsFor(next, sequence))
                    .flatMapError([via, through, refusing, next, sequence](std::exception_ptr error) {
                        // Jump connections that carry nothing are not kept open.
                        closeAll(through);
                        return via->eventLoop().makeFailedFuture<std::shared_ptr<SSHClient>>(explainedClose(
                            explainedJumpRefusal(error, refusing, next), next.host, next.port, sequence));
                    });
            if (last)
                return step.map([through, encoding = config.encoding](
                                    const std::shared_ptr<SSHClient>& client) -> ConnectionPtr {
                    return std::make_shared<SSHClientConnection>(client, through, encoding);
                });
            const Onward self = *this;
            return step.flatMap([self, through, i](const std::shared_ptr<SSHClient>& client) {
                Clients longer = through;
                longer.push_back(client);
                return self.from(std::move(longer), i + 1);
            });
        }
    };
    const Onward onward{config, target, hops, hopSequences, settingsFor};
    const EmbeddedTransportConfig first = hops.front();
    const auto firstSequence = hopSequences.front();
    return SSHClient::connect(settingsFor(first, firstSequence))
        .flatMapError([first, firstSequence](std::exception_ptr error) {
            return runtime::EventLoopGroup::shared().next().makeFailedFuture<std::shared_ptr<SSHClient>>(
                explainedClose(error, first.host, first.port, firstSequence));
        })
        .flatMap([onward](const std::shared_ptr<SSHClient>& jump) { return onward.from(Clients{jump}, 1); });
}

} // namespace

SSHClientConnection::SSHClientConnection(std::shared_ptr<SSHClient> client, Clients jumps,
                                         RemoteTextEncoding encoding)
    : m_client(std::move(client)), m_jumps(std::move(jumps)), m_encoding(encoding)
{}

runtime::Future<ConnectionPtr>
SSHClientConnection::connect(const EmbeddedTransportConfig& config, std::shared_ptr<PasswordVault> vault,
                             const QString& home, korvane::SSHClientTimeouts timeouts,
                             std::function<void()> signInBegun, std::shared_ptr<QuestionOwner> owner)
{
    // A connection asked for on a loop (a transport's) runs on that loop: the transport's work on it
    // then never hops between threads.
    runtime::EventLoop* const caller = runtime::EventLoop::current();
    runtime::Promise<ConnectionPtr> out(caller ? *caller : runtime::EventLoopGroup::shared().next());
    // Reading keys may wait for passphrases, so it runs on a worker thread, never on a loop. The
    // pool's threads are shared: one made on a loop's thread must not keep the loop's SIGPIPE block.
    QThreadPool::globalInstance()->start(
        runtime::EventLoop::onCallersBehalf([config, vault, home, out, timeouts, signInBegun, owner, caller] {
            try {
                // The configuration the site follows cannot be read as the SSH client reads it:
                // nothing is read, asked or sent.
                if (config.refusal)
                    throw EmbeddedTransportError::failed(*config.refusal);
                RSAHostPublicKey::registerWithEngine();
                auto target = AuthSequence::make(config, vault.get(), home, owner);
                target->setOnBegun(signInBegun);
                std::vector<EmbeddedTransportConfig> hops = EmbeddedSSHTransport::jumpConfigs(config);
                std::vector<std::shared_ptr<AuthSequence>> hopSequences;
                auto known = std::make_shared<KnownKeyTypes>();
                known->read(config);
                for (const EmbeddedTransportConfig& hop : hops) {
                    hopSequences.push_back(AuthSequence::make(hop, vault.get(), home, owner));
                    known->read(hop);
                }
                // Abandoned while the keys were read: no connection is begun for it.
                if (owner && owner->isWithdrawn())
                    throw TransportError::notConnected();
                dial(config, std::move(target), std::move(hops), std::move(hopSequences), timeouts, caller,
                     owner, std::move(known))
                    .cascade(out);
            } catch (...) {
                out.fail(std::current_exception());
            }
        }));
    return out.future();
}

bool SSHClientConnection::isActive() const
{
    const auto channel = m_client->channel();
    return channel && channel->isActive();
}

runtime::Future<CommandEnding> SSHClientConnection::execute(const QByteArray& command,
                                                            std::shared_ptr<CommandAnswer> answer)
{
    runtime::Promise<CommandEnding> result(m_client->eventLoop());
    auto handler = std::make_shared<CommandChannelHandler>(result, std::move(answer));
    openSessionChannel(m_client, {handler})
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
    pty.terminalModes = terminalModes(m_encoding);
    // The server's answers to the two requests decide: a refusal fails the open with its sentence
    // instead of leaving a session that never shows anything. The terminal reports what it has
    // taken; until then the server's output waits at the server.
    auto replies = std::make_shared<ChannelRequestReplies>(
        std::make_exception_ptr(EmbeddedTransportError::failed(QCoreApplication::translate(
            "Tavik", "서버가 셸을 열기 전에 채널을 닫았습니다 — 서버의 sshd 로그를 확인하십시오"))));
    return openSessionChannel(m_client, {replies, std::make_shared<ShellChannelHandler>(shell)}, true)
        .flatMap([shell, pty, replies](const std::shared_ptr<runtime::Channel>& channel) {
            shell->attach(channel);
            auto refusedWith = [channel](const EmbeddedTransportError& error) {
                channel->close(runtime::CloseMode::all);
                return channel->eventLoop().makeFailedFuture<bool>(std::make_exception_ptr(error));
            };
            return ask(channel, replies, pty)
                .flatMap([channel, replies, refusedWith](bool granted) {
                    if (!granted)
                        return refusedWith(EmbeddedTransportError::terminalRefused());
                    return ask(channel, replies, rendossh::SSHChannelRequestEvent::ShellRequest{true});
                })
                .flatMap([channel, refusedWith](bool granted) {
                    if (!granted)
                        return refusedWith(EmbeddedTransportError::shellRefused());
                    return channel->eventLoop().makeSucceededFuture(true);
                })
                .flatMapError([channel](std::exception_ptr error) {
                    // The channel is of no use to anyone once its shell cannot be had.
                    channel->close(runtime::CloseMode::all);
                    return channel->eventLoop().makeFailedFuture<bool>(error);
                });
        })
        .map([shell](bool) -> std::shared_ptr<TerminalChannel> { return shell; });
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
    // The target first, then each hop from the nearest out.
    auto jumps = m_jumps;
    std::reverse(jumps.begin(), jumps.end());
    auto closing = m_client->close().recover([](std::exception_ptr) {});
    for (const auto& jump : jumps)
        closing = closing.flatMap([jump]() { return jump->close().recover([](std::exception_ptr) {}); });
    return closing;
}

} // namespace tavik
