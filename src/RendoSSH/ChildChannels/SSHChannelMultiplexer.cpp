/*
 * Routes channel messages between the connection and its child channels, keyed by local channel
 * number. A number starts in the channel map, may be marked as ended, and then is either freed or
 * kept in the errored list until the peer answers with a close or an open failure. Inbound
 * messages go to the child at once, while reads and pending answers wait for the end of the
 * parent's read burst. Children call back into this class, so loops over them work on copies.
 */
#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"

#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/Channel.h"

#include <algorithm>
#include <limits>

namespace rendossh {

namespace {

constexpr std::uint32_t channelIDLimit = 0x80000000u; // local numbers run 0...2^31-1

// The member is looked for at compile time, so a message type that has a recipientChannel is
// routed without being listed here; the others give nullopt.
std::optional<std::uint32_t> recipientOf(const SSHMessage& m)
{
    return std::visit(
        [](const auto& v) -> std::optional<std::uint32_t> {
            if constexpr (requires { v.recipientChannel; })
                return v.recipientChannel;
            else
                return std::nullopt;
        },
        m.value);
}

} // namespace

// The packet limit doubles as the window target, and the number of channels is left unbounded.
SSHChannelMultiplexer::SSHChannelMultiplexer(SSHMultiplexerDelegate* delegate,
                                             Initializer childChannelInitializer,
                                             std::size_t maximumPacketSize)
    : SSHChannelMultiplexer(delegate, std::move(childChannelInitializer), maximumPacketSize,
                            maximumPacketSize)
{}

SSHChannelMultiplexer::SSHChannelMultiplexer(SSHMultiplexerDelegate* delegate,
                                             Initializer childChannelInitializer,
                                             std::size_t maximumPacketSize, std::size_t windowTarget,
                                             std::size_t maximumChannels)
    : delegate_(delegate), childChannelInitializer_(std::move(childChannelInitializer)),
      maximumChannels_(maximumChannels)
{
    // Checked before the narrowing and the subtraction below: a limit of 1024 or less would leave
    // no room for data or wrap around.
    if (maximumPacketSize > std::numeric_limits<std::int32_t>::max() || maximumPacketSize <= framingAllowance)
        throw std::invalid_argument("maximum packet size out of range");
    if (windowTarget == 0 || windowTarget > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("channel window size out of range");
    windowTarget_ = static_cast<std::uint32_t>(windowTarget);
    // A transport limit of 33792 is announced as 32768.
    announcedMaximumPacketSize_ = static_cast<std::uint32_t>(maximumPacketSize) - framingAllowance;
    channels_.reserve(8);
}

std::uint32_t SSHChannelMultiplexer::takeChannelID()
{
    // Numbers wrap at 2^31; one still in use (open, or errored and not yet closed by the peer)
    // is skipped so that two channels never share a number.
    for (std::uint32_t attempts = 0; attempts < channelIDLimit; ++attempts) {
        std::uint32_t candidate = nextChannelID_;
        // After 2147483647 comes 0.
        nextChannelID_ = candidate + 1 == channelIDLimit ? 0 : candidate + 1;
        bool inUse =
            channels_.contains(candidate) ||
            std::find(erroredChannels_.begin(), erroredChannels_.end(), candidate) != erroredChannels_.end();
        if (!inUse)
            return candidate;
    }
    throw RendoSSHError::protocolViolation("channel", "No free channel number");
}

std::shared_ptr<SSHChildChannel> SSHChannelMultiplexer::openNewChannel(Initializer initializer)
{
    auto parent = delegate_ ? delegate_->parentChannel() : nullptr;
    if (!parent)
        throw RendoSSHError::protocolViolation("channel", "Opening new channel after channel shutdown");
    if (!canCreateNewChannels_)
        throw RendoSSHError(RendoSSHError::ErrorType::tcpShutdown);
    // The number is taken only after the checks above, so a refused open uses none up.
    auto id = takeChannelID();
    // shared_from_this needs the multiplexer itself to be owned by a shared_ptr.
    auto child = SSHChildChannel::create(parent, shared_from_this(), std::move(initializer), id,
                                         windowTarget_, parent->isWritable());
    channels_[id] = child;
    return child;
}

// Three outcomes: the child, nullptr for a channel that errored and still awaits the peer's close,
// or a protocol violation for a number not in use.
std::shared_ptr<SSHChildChannel> SSHChannelMultiplexer::existingChannel(std::uint32_t localID) const
{
    if (auto it = channels_.find(localID); it != channels_.end())
        return it->second;
    if (std::find(erroredChannels_.begin(), erroredChannels_.end(), localID) != erroredChannels_.end())
        return nullptr;
    throw RendoSSHError::protocolViolation("channel", "Unexpected request with local channel id " +
                                                          std::to_string(localID));
}

void SSHChannelMultiplexer::receiveMessage(const SSHMessage& message)
{
    if (auto* open = message.as<SSHMessage::ChannelOpenMessage>()) {
        // A type we do not know, or nobody here to take the peer's channels: refuse the open
        // (RFC 4254 5.1) rather than confirm a channel that nothing serves.
        std::optional<std::uint32_t> refusal;
        if (const auto* unknown = std::get_if<SSHMessage::ChannelOpenMessage::Unknown>(&open->type))
            refusal = unknown->refusalReason;
        else if (!childChannelInitializer_)
            refusal = 1; // SSH_OPEN_ADMINISTRATIVELY_PROHIBITED
        else if (channels_.size() - ended_.size() >= maximumChannels_)
            refusal = 4; // SSH_OPEN_RESOURCE_SHORTAGE
        // A refusal happens before any local number is taken or child created. The peer's own
        // number addresses the answer, as no local one exists.
        if (refusal) {
            refuseOpen(open->senderChannel, *refusal);
            return;
        }
        auto child = openNewChannel(childChannelInitializer_);
        // Noted before delivery, so the new channel gets its turn when the burst ends.
        receivedInBurst(child->localChannelID());
        child->receiveInboundMessage(message);
        return;
    }
    auto recipient = recipientOf(message);
    if (!recipient)
        return;
    if (auto it = channels_.find(*recipient); it != channels_.end()) {
        // The copied pointer keeps the child alive even if handling the message removes its map
        // entry.
        auto child = it->second;
        receivedInBurst(*recipient);
        child->receiveInboundMessage(message);
        return;
    }
    auto errored = std::find(erroredChannels_.begin(), erroredChannels_.end(), *recipient);
    if (errored != erroredChannels_.end()) {
        // Either message shows that the peer holds no open channel under this number any more, so
        // it may be handed out again.
        if (message.is<SSHMessage::ChannelCloseMessage>() ||
            message.is<SSHMessage::ChannelOpenFailureMessage>()) {
            erroredChannels_.erase(errored);
        } else if (auto* confirm = message.as<SSHMessage::ChannelOpenConfirmationMessage>()) {
            // The channel ended before the peer confirmed it: close the peer's side now that its
            // number is known; its CHANNEL_CLOSE then releases ours.
            if (delegate_) {
                delegate_->writeFromChildChannel(
                    SSHMessage(SSHMessage::ChannelCloseMessage{confirm->senderChannel}), std::nullopt);
                delegate_->flushFromChildChannel();
            }
        }
        // Anything else for an errored channel is dropped without an error, since the peer may
        // have sent it before learning of the end.
        return;
    }
    (void)existingChannel(*recipient); // throws the protocol violation
}

void SSHChannelMultiplexer::childChannelEnded(std::uint32_t channelID)
{
    // Keeps ended_ a subset of channels_, on which the unsigned subtraction in the limit check
    // relies: 5 registered with 2 ended count as 3 open.
    if (channels_.contains(channelID))
        ended_.insert(channelID);
}

void SSHChannelMultiplexer::childChannelClosed(std::uint32_t channelID)
{
    channels_.erase(channelID);
    // Both containers are cleared together; a leftover entry would make the open count too low.
    ended_.erase(channelID);
}

void SSHChannelMultiplexer::childChannelErrored(std::uint32_t channelID, bool expectClose)
{
    channels_.erase(channelID);
    ended_.erase(channelID);
    // Without an expected close the number is free for reuse at once; otherwise takeChannelID
    // skips it until receiveMessage sees the peer's answer.
    if (expectClose)
        erroredChannels_.push_back(channelID);
}

void SSHChannelMultiplexer::childChannelFlush()
{
    if (delegate_)
        delegate_->flushFromChildChannel();
}

void SSHChannelMultiplexer::refuseOpen(std::uint32_t senderChannel, std::uint32_t reasonCode)
{
    if (!delegate_)
        return;
    delegate_->writeFromChildChannel(
        SSHMessage(SSHMessage::ChannelOpenFailureMessage{senderChannel, reasonCode, "", "en-US"}),
        std::nullopt);
    delegate_->flushFromChildChannel();
}

void SSHChannelMultiplexer::receivedInBurst(std::uint32_t channelID)
{
    // The set filters repeats and the vector keeps the order of first arrival: messages for 3, 7,
    // 3 leave 3, 7.
    if (readInBurstSet_.insert(channelID).second)
        readInBurst_.push_back(channelID);
}

void SSHChannelMultiplexer::parentChannelReadComplete()
{
    // Only a message received during the burst leaves a channel something to deliver or answer at
    // its end; everything else a channel does hands itself over at once.
    auto ids = std::move(readInBurst_);
    // Emptied before the loop, so that messages received while it runs are recorded for the next
    // burst. The vector and the set must be reset together, or a channel still in the set would
    // not be listed again.
    readInBurst_.clear();
    readInBurstSet_.clear();
    for (auto id : ids) {
        // Looked up afresh by number, because a channel may have gone since its message arrived,
        // even through an earlier turn of this loop.
        auto it = channels_.find(id);
        if (it == channels_.end())
            continue;
        auto child = it->second;
        child->tryToRead();
        child->writePendingToMultiplexer();
    }
}

void SSHChannelMultiplexer::parentChannelInactive()
{
    // Set first, so that nothing run by the shutdowns below can open another channel.
    canCreateNewChannels_ = false;
    // A shutdown may remove its child from the map, which would invalidate an iterator over it;
    // the copies also keep the children alive.
    std::vector<std::shared_ptr<SSHChildChannel>> children;
    for (auto& [id, child] : channels_)
        if (!child->stateMachine().isClosed())
            children.push_back(child);
    for (auto& child : children)
        child->tcpShutdown();
}

void SSHChannelMultiplexer::parentWritabilityChanged(bool isWritable)
{
    // Copied for the same reason as in parentChannelInactive.
    std::vector<std::shared_ptr<SSHChildChannel>> children;
    for (auto& [id, child] : channels_)
        children.push_back(child);
    for (auto& child : children)
        child->parentWritabilityChanged(isWritable);
}

void SSHChannelMultiplexer::parentHandlerRemoved()
{
    // From here on flushes and refusals do nothing, and openNewChannel throws because it finds no
    // parent. Registered children stay in the map.
    delegate_ = nullptr;
    childChannelInitializer_ = nullptr;
    canCreateNewChannels_ = false;
}

} // namespace rendossh
