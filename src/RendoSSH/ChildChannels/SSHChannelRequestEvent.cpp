/*
 * Translates between channel request messages and the events a child channel's user sees. Inbound,
 * the request's variant selects the event type; outbound, the event's type selects the message,
 * which is addressed to the given channel. Success and failure events are translated outbound
 * only, as replies rather than requests. Both directions answer nullopt for what they do not
 * recognise, leaving the decision to the caller.
 */
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"

namespace rendossh {

namespace {
using E = SSHChannelRequestEvent;
using R = SSHMessage::ChannelRequestMessage;
} // namespace

// The reply flag is copied only into events that have a field for it; for exit status, exit
// signal, window change, flow control and signal it is dropped.
std::optional<std::any> SSHChannelRequestEvent::fromMessage(const R& m)
{
    return std::visit(
        [&](const auto& t) -> std::optional<std::any> {
            using T = std::decay_t<decltype(t)>;
            // The branches are chosen at compile time for each variant alternative. Fields are
            // filled by position, and several neighbours share a type, so a swapped pair would
            // still compile; keep to the order of the event's declaration.
            if constexpr (std::is_same_v<T, R::Env>)
                return E::EnvironmentRequest{t.name, t.value, m.wantReply};
            else if constexpr (std::is_same_v<T, R::Exec>)
                return E::ExecRequest{t.command, m.wantReply};
            else if constexpr (std::is_same_v<T, R::ExitStatus>)
                return E::ExitStatus{t.exitStatus};
            else if constexpr (std::is_same_v<T, R::ExitSignal>)
                return E::ExitSignal{t.signalName, t.errorMessage, t.language, t.coreDumped};
            else if constexpr (std::is_same_v<T, R::PtyReq>)
                return E::PseudoTerminalRequest{m.wantReply,      t.termVariable, t.terminalModes,
                                                t.characterWidth, t.rowHeight,    t.pixelWidth,
                                                t.pixelHeight};
            else if constexpr (std::is_same_v<T, R::Subsystem>)
                return E::SubsystemRequest{m.wantReply, t.subsystem};
            else if constexpr (std::is_same_v<T, R::WindowChange>)
                return E::WindowChangeRequest{t.characterWidth, t.rowHeight, t.pixelWidth, t.pixelHeight};
            else if constexpr (std::is_same_v<T, R::XonXoff>)
                return E::LocalFlowControlRequest{t.clientCanDo};
            else if constexpr (std::is_same_v<T, R::Signal>)
                return E::SignalRequest{t.signal};
            else if constexpr (std::is_same_v<T, R::Shell>)
                return E::ShellRequest{m.wantReply};
            else
                return std::nullopt;
        },
        m.type);
}

std::optional<SSHMessage> SSHChannelRequestEvent::toMessage(const std::any& event, std::uint32_t to)
{
    // Shared by all ten requests: an ExecRequest with wantReply true and channel 7 becomes an exec
    // request to channel 7 that asks for a reply.
    auto request = [to](R::RequestType type, bool wantReply) {
        return SSHMessage(R{to, std::move(type), wantReply});
    };
    // The pointer form of any_cast gives null on a mismatch instead of throwing. It matches the
    // exact stored type, so at most one test succeeds and their order does not affect the result.
    if (auto* e = std::any_cast<E::ExecRequest>(&event))
        return request(R::Exec{e->command}, e->wantReply);
    if (auto* e = std::any_cast<E::EnvironmentRequest>(&event))
        return request(R::Env{e->name, e->value}, e->wantReply);
    // Events without a wantReply field are sent with false, so the peer is not asked to answer
    // them.
    if (auto* e = std::any_cast<E::ExitStatus>(&event))
        return request(R::ExitStatus{e->exitStatus}, false);
    if (auto* e = std::any_cast<E::PseudoTerminalRequest>(&event))
        return request(R::PtyReq{e->term, e->terminalCharacterWidth, e->terminalRowHeight,
                                 e->terminalPixelWidth, e->terminalPixelHeight, e->terminalModes},
                       e->wantReply);
    if (auto* e = std::any_cast<E::ShellRequest>(&event))
        return request(R::Shell{}, e->wantReply);
    // The message takes the core flag second while the event holds it last, so the arguments are
    // not in the event's order.
    if (auto* e = std::any_cast<E::ExitSignal>(&event))
        return request(R::ExitSignal{e->signalName, e->dumpedCore, e->errorMessage, e->language}, false);
    if (auto* e = std::any_cast<E::SubsystemRequest>(&event))
        return request(R::Subsystem{e->subsystem}, e->wantReply);
    if (auto* e = std::any_cast<E::WindowChangeRequest>(&event))
        return request(R::WindowChange{e->terminalCharacterWidth, e->terminalRowHeight, e->terminalPixelWidth,
                                       e->terminalPixelHeight},
                       false);
    if (auto* e = std::any_cast<E::LocalFlowControlRequest>(&event))
        return request(R::XonXoff{e->clientCanDo}, false);
    if (auto* e = std::any_cast<E::SignalRequest>(&event))
        return request(R::Signal{e->signal}, false);
    // These two carry nothing but the recipient, so a reply cannot name the request it answers.
    if (std::any_cast<ChannelSuccessEvent>(&event))
        return SSHMessage(SSHMessage::ChannelSuccessMessage{to});
    if (std::any_cast<ChannelFailureEvent>(&event))
        return SSHMessage(SSHMessage::ChannelFailureMessage{to});
    return std::nullopt;
}

} // namespace rendossh
