/*
 * Tracks one SSH channel from its opening to the close in both directions, and checks each message
 * against the current state before the state changes. Callers pass a whole message to receive or
 * send, which pick the handler for its type; the handlers check channel numbers and then switch on
 * the state. All handlers share the state, the peer's channel number and one flag whose meaning
 * depends on which side closed first. Messages that leave the state alone go through shared
 * helpers that only accept or throw. Since assignments come after the checks, a throw leaves the
 * machine as it was.
 */
#include "RendoSSH/ChildChannels/ChildChannelStateMachine.h"

#include "RendoSSH/RendoSSHError.h"

#include <stdexcept>

namespace rendossh {

namespace {
using S = ChildChannelStateMachine::State;

// For messages that break the channel's protocol order, in either direction. Being noreturn, it
// lets the switch cases below end in a call without falling into the next case.
[[noreturn]] void refuse(const char* text)
{
    throw RendoSSHError::protocolViolation("channel", text);
}
// For mistakes of the calling code rather than of the peer, hence a logic_error that handlers for
// protocol errors can tell apart.
[[noreturn]] void precondition(const char* text)
{
    throw std::logic_error(text);
}
} // namespace

std::optional<std::uint32_t> ChildChannelStateMachine::remoteChannelID() const
{
    // In these two states peerID_ still holds its initial 0, which is also a valid channel number,
    // so it must not be handed out. After an open that failed or a lost connection the state is
    // closed, and the 0 is returned.
    if (state_ == S::idle || state_ == S::requestedLocally)
        return std::nullopt;
    return peerID_;
}

std::optional<SSHChannelIdentifier> ChildChannelStateMachine::identifier() const
{
    // Tests the optional, not the number, so a peer channel numbered 0 still gives an identifier.
    if (auto peer = remoteChannelID())
        return SSHChannelIdentifier{localID_, *peer};
    return std::nullopt;
}

bool ChildChannelStateMachine::peerMaySendData() const
{
    // The same states in which receiveData accepts, so the two must change together. In
    // closedLocally the flag means the peer's EOF has arrived; until then its data may still be in
    // transit.
    return state_ == S::active || state_ == S::halfClosedLocal || (state_ == S::closedLocally && !flag_);
}

void ChildChannelStateMachine::checkInbound(std::uint32_t recipient) const
{
    // Messages are routed here by our own channel number, so a mismatch is a routing mistake on
    // this side and not a protocol violation.
    if (recipient != localID_)
        precondition("message routed to the wrong channel");
}

void ChildChannelStateMachine::checkOutbound(std::uint32_t recipient) const
{
    // The state test comes first because the peer's number is unknown in these states: without it,
    // a recipient of 0 would match the initial peerID_.
    if (state_ == S::idle || state_ == S::requestedLocally || recipient != peerID_)
        precondition("message addressed to the wrong channel");
}

// ---- received ----

void ChildChannelStateMachine::receiveChannelOpen(const SSHMessage::ChannelOpenMessage& m)
{
    // An open carries no recipient number, so there is nothing for checkInbound to compare. Only a
    // fresh machine may take one.
    if (state_ != S::idle)
        precondition("channel open on a channel already in use");
    // The sender's number is the one our replies must be addressed to. It is known from here on,
    // before the channel is confirmed.
    peerID_ = m.senderChannel;
    state_ = S::requestedRemotely;
}

void ChildChannelStateMachine::receiveChannelOpenConfirmation(
    const SSHMessage::ChannelOpenConfirmationMessage& m)
{
    checkInbound(m.recipientChannel);
    switch (state_) {
    case S::requestedLocally:
        // A confirmation is the first message to tell us the peer's number for a channel we
        // opened, so outbound messages pass checkOutbound only from now on.
        peerID_ = m.senderChannel;
        state_ = S::active;
        return;
    case S::idle:
        refuse("Open confirmation sent on idle channel");
    case S::requestedRemotely:
        refuse("Open confirmation sent on remotely-initiated channel");
    // Also reached once the channel is closed, so a confirmation that follows an open failure is
    // refused here.
    default:
        refuse("Duplicate open confirmation received.");
    }
}

void ChildChannelStateMachine::receiveChannelOpenFailure(const SSHMessage::ChannelOpenFailureMessage& m)
{
    checkInbound(m.recipientChannel);
    switch (state_) {
    case S::requestedLocally:
        // The peer never assigned a number. The channel goes straight to closed, with no exchange
        // of close messages, and remoteChannelID then gives 0.
        peerID_ = 0;
        state_ = S::closed;
        return;
    case S::idle:
        refuse("Open failure sent on idle channel");
    case S::requestedRemotely:
        refuse("Open failure sent on remotely-initiated channel");
    default:
        refuse("Duplicate open failure received.");
    }
}

// Checks only and never changes the state. EOF ends just the data stream, so requests and their
// replies stay legal in the half-closed states, for example an exit status sent after the last
// output.
void ChildChannelStateMachine::receiveInOpenStates(const char* onIdle, const char* beforeOpen,
                                                   const char* onClosed)
{
    switch (state_) {
    case S::active:
    case S::halfClosedLocal:
    case S::halfClosedRemote:
    case S::quiescent:
    // The peer may have sent this before it saw our close, so it is accepted until the peer's own
    // close arrives.
    case S::closedLocally:
        return;
    case S::idle:
        refuse(onIdle);
    case S::requestedLocally:
    case S::requestedRemotely:
        refuse(beforeOpen);
    case S::closedRemotely:
    case S::closed:
        refuse(onClosed);
    }
}

void ChildChannelStateMachine::receiveChannelWindowAdjust(const SSHMessage::ChannelWindowAdjustMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveInOpenStates("Received channel window adjust on idle",
                        "Received channel window adjust before channel was open.",
                        "Received window adjust on closed channel.");
}

// Shared by plain and extended data. Stricter than receiveInOpenStates, because data must also
// stop at the peer's EOF; our own EOF does not matter here.
void ChildChannelStateMachine::receiveData(const char* onIdle, const char* beforeOpen, const char* onClosed)
{
    switch (state_) {
    case S::active:
    case S::halfClosedLocal:
        return;
    case S::closedLocally:
        // Our close may cross data on its way to us. That is legal unless the peer had already
        // sent EOF, which the set flag records.
        if (!flag_)
            return;
        refuse("Received message after EOF.");
    case S::halfClosedRemote:
    case S::quiescent:
        refuse("Received message after EOF.");
    case S::idle:
        refuse(onIdle);
    case S::requestedLocally:
    case S::requestedRemotely:
        refuse(beforeOpen);
    case S::closedRemotely:
    case S::closed:
        refuse(onClosed);
    }
}

void ChildChannelStateMachine::receiveChannelData(const SSHMessage::ChannelDataMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveData("Received channel data on idle", "Received channel data before channel was open.",
                "Received data on closed channel.");
}

void ChildChannelStateMachine::receiveChannelExtendedData(const SSHMessage::ChannelExtendedDataMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveData("Received channel extended data on idle",
                "Received channel extended data before channel was open.",
                "Received extended data on closed channel.");
}

// Records that the peer has finished sending data. The channel stays open, so our own data may go
// on if we have not sent EOF.
void ChildChannelStateMachine::receiveChannelEOF(const SSHMessage::ChannelEOFMessage& m)
{
    checkInbound(m.recipientChannel);
    switch (state_) {
    case S::active:
        state_ = S::halfClosedRemote;
        return;
    case S::halfClosedLocal:
        state_ = S::quiescent;
        return;
    case S::closedLocally:
        // Our close is out but the peer's is not yet in, so the state has to stay closedLocally
        // and the flag alone remembers the EOF. A second EOF then finds the flag set and is
        // refused.
        if (!flag_) {
            flag_ = true;
            return;
        }
        refuse("Received EOF out of sequence.");
    case S::idle:
        refuse("Received EOF on idle");
    default:
        refuse("Received EOF out of sequence.");
    }
}

// The first close picks closedRemotely and the second one closed. A close needs no EOF before it,
// so it is accepted straight from active.
void ChildChannelStateMachine::receiveChannelClose(const SSHMessage::ChannelCloseMessage& m)
{
    checkInbound(m.recipientChannel);
    switch (state_) {
    case S::active:
    case S::halfClosedRemote:
        state_ = S::closedRemotely;
        flag_ = false;
        return;
    case S::halfClosedLocal:
    case S::quiescent:
        state_ = S::closedRemotely;
        // In closedRemotely the flag tells whether we had sent EOF. For example, active, then our
        // EOF gives halfClosedLocal, then the peer's close gives closedRemotely with the flag
        // true; our close then gives closed with the flag false.
        flag_ = true;
        return;
    case S::closedLocally:
        // Both closes have now been seen. The flag has no meaning in closed, so it is reset.
        state_ = S::closed;
        flag_ = false;
        return;
    case S::idle:
        refuse("Received close on idle");
    case S::requestedLocally:
    case S::requestedRemotely:
        refuse("Received close before channel was open.");
    case S::closedRemotely:
    case S::closed:
        refuse("Received close on closed channel.");
    }
}

void ChildChannelStateMachine::receiveChannelRequest(const SSHMessage::ChannelRequestMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveInOpenStates("Received channel request on idle",
                        "Received channel request before channel was open.",
                        "Received channel request on closed channel.");
}

void ChildChannelStateMachine::receiveChannelSuccess(const SSHMessage::ChannelSuccessMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveInOpenStates("Received channel success on idle",
                        "Received channel success before channel was open.",
                        "Received channel success on closed channel.");
}

void ChildChannelStateMachine::receiveChannelFailure(const SSHMessage::ChannelFailureMessage& m)
{
    checkInbound(m.recipientChannel);
    receiveInOpenStates("Received channel failure on idle",
                        "Received channel failure before channel was open.",
                        "Received channel failure on closed channel.");
}

// The connection itself has ended, so no close messages will follow and any state jumps to closed.
// Calling it again does nothing.
void ChildChannelStateMachine::receiveTCPEOF()
{
    if (state_ == S::closed)
        return;
    // No peer number was learnt in these states; remoteChannelID will report 0 once the state is
    // closed.
    if (state_ == S::idle || state_ == S::requestedLocally)
        peerID_ = 0;
    state_ = S::closed;
    flag_ = false;
}

// ---- sent ----

void ChildChannelStateMachine::sendChannelOpen(const SSHMessage::ChannelOpenMessage& m)
{
    // The message must carry our own number as sender, as the peer will address its replies to it.
    if (state_ != S::idle || m.senderChannel != localID_)
        precondition("channel open sent on a channel already in use");
    state_ = S::requestedLocally;
}

void ChildChannelStateMachine::sendChannelOpenConfirmation(
    const SSHMessage::ChannelOpenConfirmationMessage& m)
{
    // Checks both numbers: the recipient must be the one from the peer's open, and the sender is
    // ours, which the peer learns from this message.
    if (state_ != S::requestedRemotely || m.recipientChannel != peerID_ || m.senderChannel != localID_)
        precondition("open confirmation for a channel the peer did not open");
    state_ = S::active;
}

void ChildChannelStateMachine::sendChannelOpenFailure(const SSHMessage::ChannelOpenFailureMessage& m)
{
    if (state_ != S::requestedRemotely || m.recipientChannel != peerID_)
        precondition("open failure for a channel the peer did not open");
    // peerID_ is kept, so remoteChannelID still names the channel the peer asked for.
    state_ = S::closed;
}

void ChildChannelStateMachine::sendChannelWindowAdjust(const SSHMessage::ChannelWindowAdjustMessage& m)
{
    checkOutbound(m.recipientChannel);
    // More window is of use only while the channel is open. After a close from either side this
    // throws a logic_error, unlike data, which is refused as a protocol violation, so callers must
    // look at the state first.
    if (state_ != S::active && state_ != S::halfClosedLocal && state_ != S::halfClosedRemote &&
        state_ != S::quiescent)
        precondition("window adjust on a channel that is not open");
}

// The mirror of receiveData: our own EOF stops our data while the peer's does not. Once either
// side has closed, nothing more may be sent.
void ChildChannelStateMachine::sendData(const char* onClosed)
{
    switch (state_) {
    case S::active:
    case S::halfClosedRemote:
        return;
    case S::halfClosedLocal:
    case S::quiescent:
        refuse("Sent message after EOF.");
    case S::closedRemotely:
    case S::closedLocally:
    case S::closed:
        refuse(onClosed);
    // The idle and requestedLocally states are already stopped by checkOutbound in both callers,
    // so in practice this is a channel the peer requested and we have not yet confirmed.
    default:
        precondition("data sent before the channel was open");
    }
}

void ChildChannelStateMachine::sendChannelData(const SSHMessage::ChannelDataMessage& m)
{
    // A channel can close without a peer number, leaving peerID_ at 0. Skipping the number check
    // lets late data get the protocol violation from sendData instead of a logic_error about a
    // wrong channel.
    if (state_ != S::closed)
        checkOutbound(m.recipientChannel);
    sendData("Sent data on closed channel.");
}

void ChildChannelStateMachine::sendChannelExtendedData(const SSHMessage::ChannelExtendedDataMessage& m)
{
    if (state_ != S::closed)
        checkOutbound(m.recipientChannel);
    sendData("Sent extended data on closed channel.");
}

void ChildChannelStateMachine::sendChannelEOF(const SSHMessage::ChannelEOFMessage& m)
{
    if (state_ == S::idle)
        precondition("EOF sent on an idle channel");
    // The recipient is checked only in the two accepting cases, so EOF in a wrong state is
    // reported as out of sequence whatever number it carries.
    switch (state_) {
    case S::active:
        checkOutbound(m.recipientChannel);
        state_ = S::halfClosedLocal;
        return;
    case S::halfClosedRemote:
        checkOutbound(m.recipientChannel);
        state_ = S::quiescent;
        return;
    // Covers a second EOF, one sent before the channel is open, and one sent after a close from
    // either side.
    default:
        refuse("Sent EOF out of sequence.");
    }
}

void ChildChannelStateMachine::sendChannelClose(const SSHMessage::ChannelCloseMessage& m)
{
    switch (state_) {
    case S::active:
    case S::halfClosedLocal:
        checkOutbound(m.recipientChannel);
        state_ = S::closedLocally;
        // The peer has not sent EOF in these two states. The flag starts false, and
        // receiveChannelEOF may still set it while we wait for the peer's close.
        flag_ = false;
        return;
    case S::halfClosedRemote:
    case S::quiescent:
        checkOutbound(m.recipientChannel);
        state_ = S::closedLocally;
        // The peer's EOF came before our close, so receiveData refuses further data even though
        // the close from the peer is still due.
        flag_ = true;
        return;
    case S::closedRemotely:
        checkOutbound(m.recipientChannel);
        // Answers the peer's close and completes the exchange, after which the channel accepts no
        // message in either direction.
        state_ = S::closed;
        flag_ = false;
        return;
    case S::requestedLocally:
    case S::requestedRemotely:
        refuse("Sent close before channel was open.");
    case S::closedLocally:
    case S::closed:
        refuse("Sent close on closed channel.");
    case S::idle:
        precondition("close sent on an idle channel");
    }
}

// The sending counterpart of receiveInOpenStates, but closedLocally is refused here: after our own
// close we may send nothing more, while the peer's messages may still be arriving.
void ChildChannelStateMachine::sendInOpenStates(const char* beforeOpen, const char* onClosed)
{
    switch (state_) {
    case S::active:
    case S::halfClosedLocal:
    case S::halfClosedRemote:
    case S::quiescent:
        return;
    case S::closedRemotely:
    case S::closedLocally:
    case S::closed:
        refuse(onClosed);
    case S::requestedLocally:
    case S::requestedRemotely:
        refuse(beforeOpen);
    case S::idle:
        precondition("request sent on an idle channel");
    }
}

void ChildChannelStateMachine::sendChannelRequest(const SSHMessage::ChannelRequestMessage&)
{
    sendInOpenStates("Sent channel request before channel was open.",
                     "Sent channel request on closed channel.");
}

void ChildChannelStateMachine::sendChannelSuccess(const SSHMessage::ChannelSuccessMessage&)
{
    sendInOpenStates("Sent channel success before channel was open.",
                     "Sent channel success on closed channel.");
}

void ChildChannelStateMachine::sendChannelFailure(const SSHMessage::ChannelFailureMessage&)
{
    sendInOpenStates("Sent channel failure before channel was open.",
                     "Sent channel failure on closed channel.");
}

void ChildChannelStateMachine::receive(const SSHMessage& message)
{
    std::visit(
        [this](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // M has const and the reference stripped, as otherwise no comparison would match. The
            // choice is made at compile time for each message type, so a new channel message needs
            // its own branch here or it ends in the final else and throws at run time.
            if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenMessage>)
                receiveChannelOpen(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenConfirmationMessage>)
                receiveChannelOpenConfirmation(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenFailureMessage>)
                receiveChannelOpenFailure(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelWindowAdjustMessage>)
                receiveChannelWindowAdjust(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelDataMessage>)
                receiveChannelData(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelExtendedDataMessage>)
                receiveChannelExtendedData(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelEOFMessage>)
                receiveChannelEOF(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelCloseMessage>)
                receiveChannelClose(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelRequestMessage>)
                receiveChannelRequest(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelSuccessMessage>)
                receiveChannelSuccess(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelFailureMessage>)
                receiveChannelFailure(m);
            else
                precondition("not a channel message");
        },
        message.value);
}

void ChildChannelStateMachine::send(const SSHMessage& message)
{
    std::visit(
        [this](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // Same dispatch as in receive, towards the sending handlers. Call it before the
            // message goes out, since a throw means the message is not allowed in this state.
            if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenMessage>)
                sendChannelOpen(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenConfirmationMessage>)
                sendChannelOpenConfirmation(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelOpenFailureMessage>)
                sendChannelOpenFailure(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelWindowAdjustMessage>)
                sendChannelWindowAdjust(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelDataMessage>)
                sendChannelData(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelExtendedDataMessage>)
                sendChannelExtendedData(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelEOFMessage>)
                sendChannelEOF(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelCloseMessage>)
                sendChannelClose(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelRequestMessage>)
                sendChannelRequest(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelSuccessMessage>)
                sendChannelSuccess(m);
            else if constexpr (std::is_same_v<M, SSHMessage::ChannelFailureMessage>)
                sendChannelFailure(m);
            else
                precondition("not a channel message");
        },
        message.value);
}

} // namespace rendossh
