#pragma once
// The life of one SSH connection in either role: identification lines, the first key exchange,
// user authentication, the active connection layer, key exchanges the peer starts later, and
// disconnection. It does no I/O: the connection handler buffers received bytes, pulls one inbound
// result at a time (processInboundMessage) and passes every message it sends through
// processOutboundMessage, which appends the framed packet to the caller's buffer.
//
// All or nothing: an operation that throws leaves the machine in the state it was in (an inbound
// packet whose handling failed stays consumed; see processInboundMessage).
//
// Connection-layer messages during a key exchange the peer started: while our side has not yet
// switched its sending keys (receivedKexInitWhenActive, rekeying, rekeyingReceivedNewKeysState)
// processOutboundMessage answers OutboundResult::notNow for GLOBAL_REQUEST, REQUEST_SUCCESS/FAILURE
// and the channel messages, without writing or changing anything. The caller keeps such messages,
// in order, and writes them again once canSendConnectionMessages() is true, which it becomes when
// our NEWKEYS is written (RFC 4253 section 7.1). Nothing is refused and lost.

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/ConnectionStateMachine/UserAuthEvents.h"
#include "RendoSSH/KeyExchange/SSHKeyExchangeStateMachine.h"
#include "RendoSSH/SSHConnectionRole.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/SSHMultiMessage.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"
#include "RendoSSH/UserAuthentication/UserAuthenticationStateMachine.h"
#include "Runtime/Future.h"

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace rendossh {

class SSHConnectionStateMachine {
public:
    static constexpr const char* identification = "SSH-2.0-RendoSSH_1.0";

    // Shared by every state of one connection; the server stores the authenticated user here.
    struct Attributes {
        std::optional<std::string> username;
    };

    enum class State {
        idle,
        sentVersion,
        keyExchange,
        sentNewKeys,
        receivedNewKeys,
        userAuthentication,
        active,
        receivedKexInitWhenActive,
        sentKexInitWhenActive,
        rekeying,
        rekeyingSentNewKeysState,
        rekeyingReceivedNewKeysState,
        receivedDisconnect,
        sentDisconnect,
    };

    struct StateMachineInboundProcessResult {
        struct EmitMessage {
            SSHMultiMessage messages;
        };
        struct PossibleFutureMessage {
            runtime::Future<std::optional<SSHMultiMessage>> future;
        };
        struct ForwardToMultiplexer {
            SSHMessage message;
        };
        struct GlobalRequestResponse {
            // none: REQUEST_FAILURE
            std::optional<SSHMessage::RequestSuccessMessage> success;
        };
        struct GlobalRequest {
            SSHMessage::GlobalRequestMessage message;
        };
        struct Event {
            std::any value;
        };
        struct Disconnect {};
        struct NoMessage {};
        std::variant<EmitMessage, PossibleFutureMessage, ForwardToMultiplexer, GlobalRequestResponse,
                     GlobalRequest, Event, Disconnect, NoMessage>
            value;
    };

    enum class OutboundResult { written, notNow };

    explicit SSHConnectionStateMachine(SSHConnectionRole role);

    // In idle: our identification line, until it is written. Otherwise none.
    std::optional<SSHMultiMessage> start() const;
    void bufferInboundData(const ByteBuffer& data);
    void bufferInboundData(std::span<const std::uint8_t> data);
    std::optional<StateMachineInboundProcessResult> processInboundMessage(runtime::EventLoop& loop);
    OutboundResult processOutboundMessage(const SSHMessage& message, ByteBuffer& buffer,
                                          runtime::EventLoop& loop);

    const SSHConnectionRole& role() const { return role_; }
    State state() const { return state_; }
    const std::shared_ptr<Attributes>& attributes() const { return attributes_; }
    const std::optional<ByteBuffer>& sessionIdentifier() const { return sessionIdentifier_; }
    const std::optional<std::string>& remoteVersion() const { return remoteVersion_; }
    bool canSendConnectionMessages() const
    {
        return state_ == State::active || state_ == State::rekeyingSentNewKeysState;
    }
    const SSHKeyExchangeStateMachine* keyExchangeStateMachine() const { return kex_ ? &*kex_ : nullptr; }
    const UserAuthenticationStateMachine* userAuthStateMachine() const { return auth_ ? &*auth_ : nullptr; }
    // The signature algorithms the server announced in its "server-sig-algs" extension; none when
    // it announced none (or this is a server, or the client did not ask).
    const std::optional<std::vector<std::string>>& serverSignatureAlgorithms() const
    {
        return serverSignatureAlgorithms_;
    }

    // While the peer's identification line has not come: the complete lines of text it sent before
    // it (RFC 4253 lets a server say something first), as received. Empty otherwise. A peer that
    // hangs up after such lines does not speak SSH.
    std::string linesBeforeIdentification() const;

    // The DISCONNECT the peer sent, once it came: its reason code and its own description, which is
    // what a user needs to hear of why the peer ended the connection.
    const std::optional<SSHMessage::DisconnectMessage>& receivedDisconnect() const
    {
        return receivedDisconnect_;
    }

    // Checks a peer's identification line (client: the first usable line of the text decides).
    static void validateBanner(const std::string& text, bool weAreClient);

private:
    using Result = StateMachineInboundProcessResult;
    Result handleInbound(const SSHMessage& message, runtime::EventLoop& loop);
    void encode(const SSHMessage& message, ByteBuffer& buffer);
    void startUserAuthentication(runtime::EventLoop& loop);
    Result receiveExtensionInfo(const SSHMessage::ExtensionInfoMessage& m);
    void clientServiceRequestAfterNewKeys(ByteBuffer& buffer, runtime::EventLoop& loop);
    void serverExtensionInfoAfterNewKeys(ByteBuffer& buffer);
    ByteBuffer initialExchangeBytes() const;
    void becomeDisconnected(State s);

    SSHConnectionRole role_;
    std::shared_ptr<Attributes> attributes_;
    State state_ = State::idle;
    std::optional<SSHPacketParser> parser_;
    SSHPacketSerializer serializer_;
    std::optional<std::string> remoteVersion_;
    std::optional<ByteBuffer> sessionIdentifier_;
    std::optional<SSHKeyExchangeStateMachine> kex_;
    std::optional<UserAuthenticationStateMachine> auth_;
    std::optional<std::vector<std::string>> serverSignatureAlgorithms_;
    std::optional<SSHMessage::DisconnectMessage> receivedDisconnect_;
    // Server: the client's first KEXINIT named "ext-info-c".
    bool clientAsksForExtensionInfo_ = false;
};

} // namespace rendossh
