/*
 * Models a key exchange as one current state plus members that are filled in as it advances,
 * instead of one object per state. What the peer sent enters through the `handle` overloads and
 * what we write is recorded through `send`, while NEWKEYS has its own pair of methods because it
 * yields a protection object. Both sides work on the same stored exchange, negotiation result and
 * protection, so the calls have to follow the protocol's order.
 */
#pragma once
// One SSH key exchange (RFC 4253 sections 7 and 8) in either role: builds our KEXINIT, records both
// KEXINITs in the exchange-hash prefix, negotiates, drives the exchange algorithm, asks the host-key
// delegate, and hands out the new protection on NEWKEYS. No I/O: `handle` takes what arrived and
// returns what to write; `send` records what is being written (calling one out of order is a
// programming error: std::logic_error).

#include "RendoSSH/KeyExchange/KeyExchangeResult.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/SSHConnectionRole.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/SSHMultiMessage.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"
#include "Runtime/Future.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace rendossh {

// The kind is stored beside the text so that callers can branch on it without parsing `what()`.
class SSHKeyExchangeError : public std::runtime_error {
public:
    enum class Kind { unexpectedMessage, inconsistentState };
    explicit SSHKeyExchangeError(Kind kind)
        : std::runtime_error(kind == Kind::unexpectedMessage ? "unexpected key exchange message"
                                                             : "inconsistent key exchange state"),
          kind_(kind)
    {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class SSHKeyExchangeStateMachine {
public:
    struct NegotiationResult {
        std::string negotiatedKeyExchangeAlgorithm;
        std::string negotiatedHostKeyAlgorithm;
        // May be empty, so test it before reading; an AEAD cipher such as AES-GCM authenticates by
        // itself and needs no separate MAC.
        std::optional<std::string> negotiatedMacAlgorithm;
        RendoSSHTransportProtection::Scheme negotiatedProtection;
    };

    enum class StateKind {
        idle,
        keyExchangeSent,
        keyExchangeReceived,
        // SSH lets a peer send its first exchange packet on a guess before negotiation ends; a
        // wrongly guessed packet has to be dropped, not processed.
        awaitingKeyExchangeInitInvalidGuess,
        awaitingKeyExchangeInit,
        keyExchangeInitReceived,
        keyExchangeInitSent,
        keysExchanged,
        newKeysReceived,
        newKeysSent,
        complete,
    };

    // The session identifier is the hash of the connection's first exchange and stays fixed, so a
    // rekey passes the earlier one in and a first exchange passes none.
    SSHKeyExchangeStateMachine(runtime::EventLoop& loop, SSHConnectionRole role,
                               ByteBuffer initialExchangeBytes,
                               std::optional<ByteBuffer> previousSessionIdentifier);
    // A moved-from machine keeps its `kind_` but loses `exchange_`, so it must not be used again.
    SSHKeyExchangeStateMachine(SSHKeyExchangeStateMachine&&) noexcept = default;
    SSHKeyExchangeStateMachine& operator=(SSHKeyExchangeStateMachine&&) noexcept = default;

    SSHMessage::KeyExchangeMessage createKeyExchangeMessage() const;
    std::optional<SSHMultiMessage> handle(const SSHMessage::KeyExchangeMessage& message);
    std::optional<SSHMultiMessage> handle(const SSHMessage::KeyExchangeECDHInitMessage& message);
    // The only `handle` overload that returns a future, because the host-key decision may arrive
    // later.
    runtime::Future<std::optional<SSHMultiMessage>>
    handle(const SSHMessage::KeyExchangeECDHReplyMessage& message);
    std::shared_ptr<RendoSSHTransportProtection> handleNewKeys();

    void send(const SSHMessage::KeyExchangeMessage& message);
    void send(const SSHMessage::KeyExchangeECDHInitMessage& message);
    void send(const SSHMessage::KeyExchangeECDHReplyMessage& message);
    std::shared_ptr<RendoSSHTransportProtection> sendNewKeys();

    std::optional<ByteBuffer> sessionID() const;
    StateKind state() const { return kind_; }
    const std::optional<NegotiationResult>& negotiated() const { return negotiated_; }
    const SSHConnectionRole& role() const { return role_; }

    // The client's host-key list: the built-in names, then every registered public-key prefix.
    static std::vector<std::string> supportedServerHostKeyAlgorithms();

private:
    std::vector<std::string> supportedHostKeyAlgorithms() const;
    // Parameters are ordered by role, not by ours and theirs: both ends must hash the client's
    // KEXINIT first or their exchange hashes differ.
    void addKeyExchangeInitMessagesToExchangeBytes(const SSHMessage::KeyExchangeMessage& clients,
                                                   const SSHMessage::KeyExchangeMessage& servers);
    NegotiationResult negotiatedAlgorithms(const SSHMessage::KeyExchangeMessage& peer) const;
    bool expectingIncorrectGuess(const SSHMessage::KeyExchangeMessage& peer) const;
    std::unique_ptr<RendoSSHKeyExchangeAlgorithmProtocol>
    exchangerForAlgorithm(const std::string& name) const;

    // Not owned, so the loop must outlive this object; a reference member would rule out the
    // defaulted move assignment.
    runtime::EventLoop* loop_;
    SSHConnectionRole role_;
    ByteBuffer initialExchangeBytes_;
    std::optional<ByteBuffer> previousSessionIdentifier_;

    StateKind kind_ = StateKind::idle;
    std::optional<SSHMessage::KeyExchangeMessage> ourKeyExchange_; // keyExchangeSent
    bool expectingGuess_ = false;
    std::unique_ptr<RendoSSHKeyExchangeAlgorithmProtocol> exchange_;
    std::optional<NegotiationResult> negotiated_;
    std::optional<KeyExchangeResult> result_;
    std::shared_ptr<RendoSSHTransportProtection> protection_;
};

} // namespace rendossh
