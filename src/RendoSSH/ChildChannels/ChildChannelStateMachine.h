#pragma once

#include "RendoSSH/ChildChannels/SSHChannelIdentifier.h"
#include "RendoSSH/SSHMessage.h"

#include <cstdint>
#include <optional>

namespace rendossh {

// The life of one SSH channel as this side sees it (RFC 4254 section 5). Every channel message sent
// or received passes through it first: accepted, it moves to the next state; refused, it throws a
// "channel" protocol violation and the state stays as it was. Misuse by the caller (wrong channel
// numbers, a second open) throws std::logic_error.
class ChildChannelStateMachine {
public:
    enum class State {
        idle,
        requestedLocally,
        requestedRemotely,
        active,
        halfClosedLocal,
        halfClosedRemote,
        quiescent,
        closedRemotely, // flag: this side had sent EOF
        closedLocally,  // flag: the peer had sent EOF
        closed,
    };

    explicit ChildChannelStateMachine(std::uint32_t localChannelID) : localID_(localChannelID) {}

    State state() const { return state_; }
    bool isClosed() const { return state_ == State::closed; }
    std::uint32_t localChannelID() const { return localID_; }
    // None while idle or requested by this side; 0 when the channel closed before it was learnt.
    std::optional<std::uint32_t> remoteChannelID() const;
    std::optional<SSHChannelIdentifier> identifier() const;
    // The flag of closedRemotely / closedLocally.
    bool closingFlag() const { return flag_; }
    // The peer may still send data (and so may use more window).
    bool peerMaySendData() const;

    void receiveChannelOpen(const SSHMessage::ChannelOpenMessage& m);
    void receiveChannelOpenConfirmation(const SSHMessage::ChannelOpenConfirmationMessage& m);
    void receiveChannelOpenFailure(const SSHMessage::ChannelOpenFailureMessage& m);
    void receiveChannelWindowAdjust(const SSHMessage::ChannelWindowAdjustMessage& m);
    void receiveChannelData(const SSHMessage::ChannelDataMessage& m);
    void receiveChannelExtendedData(const SSHMessage::ChannelExtendedDataMessage& m);
    void receiveChannelEOF(const SSHMessage::ChannelEOFMessage& m);
    void receiveChannelClose(const SSHMessage::ChannelCloseMessage& m);
    void receiveChannelRequest(const SSHMessage::ChannelRequestMessage& m);
    void receiveChannelSuccess(const SSHMessage::ChannelSuccessMessage& m);
    void receiveChannelFailure(const SSHMessage::ChannelFailureMessage& m);
    void receiveTCPEOF();

    void sendChannelOpen(const SSHMessage::ChannelOpenMessage& m);
    void sendChannelOpenConfirmation(const SSHMessage::ChannelOpenConfirmationMessage& m);
    void sendChannelOpenFailure(const SSHMessage::ChannelOpenFailureMessage& m);
    void sendChannelWindowAdjust(const SSHMessage::ChannelWindowAdjustMessage& m);
    void sendChannelData(const SSHMessage::ChannelDataMessage& m);
    void sendChannelExtendedData(const SSHMessage::ChannelExtendedDataMessage& m);
    void sendChannelEOF(const SSHMessage::ChannelEOFMessage& m);
    void sendChannelClose(const SSHMessage::ChannelCloseMessage& m);
    void sendChannelRequest(const SSHMessage::ChannelRequestMessage& m);
    void sendChannelSuccess(const SSHMessage::ChannelSuccessMessage& m);
    void sendChannelFailure(const SSHMessage::ChannelFailureMessage& m);

    // Either direction, by message type; throws for a message that is not a channel message.
    void receive(const SSHMessage& m);
    void send(const SSHMessage& m);

private:
    void checkInbound(std::uint32_t recipient) const;
    void checkOutbound(std::uint32_t recipient) const;
    // Accepted in active, halfClosedLocal, halfClosedRemote, quiescent, closedLocally (request,
    // success, failure, window-adjust share this rule).
    void receiveInOpenStates(const char* onIdle, const char* beforeOpen, const char* onClosed);
    void receiveData(const char* onIdle, const char* beforeOpen, const char* onClosed);
    void sendInOpenStates(const char* beforeOpen, const char* onClosed);
    void sendData(const char* onClosed);

    std::uint32_t localID_;
    std::uint32_t peerID_ = 0;
    State state_ = State::idle;
    bool flag_ = false;
};

} // namespace rendossh
