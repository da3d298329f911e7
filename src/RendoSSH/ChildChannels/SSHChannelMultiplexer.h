#pragma once

#include "RendoSSH/ChildChannels/ChildChannelInitializer.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "Runtime/Future.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rendossh {

class SSHChildChannel;

// Between the connection handler and the connection's channels: hands out local channel numbers,
// creates a child channel for every channel either side opens, routes the peer's channel messages
// to their child, and remembers channels that ended with an error until the peer has closed them.
class SSHChannelMultiplexer : public std::enable_shared_from_this<SSHChannelMultiplexer> {
public:
    using Initializer = ChildChannelInitializer;

    // maximumPacketSize is the role's transport packet limit; windowTarget every channel's first
    // inbound window target (the packet limit when not given).
    SSHChannelMultiplexer(SSHMultiplexerDelegate* delegate, Initializer childChannelInitializer,
                          std::size_t maximumPacketSize);
    // maximumChannels bounds the channels open at once; the peer's opens beyond it are refused.
    SSHChannelMultiplexer(SSHMultiplexerDelegate* delegate, Initializer childChannelInitializer,
                          std::size_t maximumPacketSize, std::size_t windowTarget,
                          std::size_t maximumChannels = std::numeric_limits<std::size_t>::max());

    // One inbound channel message; throws a protocol violation for a channel that does not exist.
    void receiveMessage(const SSHMessage& message);
    // Creates and registers a child channel (throws tcpShutdown after the connection went down).
    std::shared_ptr<SSHChildChannel> openNewChannel(Initializer initializer);
    std::shared_ptr<SSHChildChannel> existingChannel(std::uint32_t localID) const;

    // The channel has ended; it leaves `channels` a little later (childChannelClosed or Errored) but
    // no longer counts against the limit of open channels.
    void childChannelEnded(std::uint32_t channelID);
    void childChannelClosed(std::uint32_t channelID);
    void childChannelErrored(std::uint32_t channelID, bool expectClose);
    void childChannelFlush();
    // Lets the channels that received messages during the parent's read burst deliver them and
    // hand over their answers: a burst costs what its own channels cost, however many others exist.
    void parentChannelReadComplete();
    void parentChannelInactive();
    void parentWritabilityChanged(bool isWritable);
    void parentHandlerRemoved();

    // The connection handler; none once it has left its pipeline.
    SSHMultiplexerDelegate* delegate() const { return delegate_; }
    bool canCreateNewChannels() const { return canCreateNewChannels_; }
    // First inbound window target, and the largest channel packet this side announces: the transport
    // limit less room for the packet framing, so that a full packet still passes the peer's parser.
    std::uint32_t windowTarget() const { return windowTarget_; }
    std::uint32_t announcedMaximumPacketSize() const { return announcedMaximumPacketSize_; }
    std::size_t channelCount() const { return channels_.size(); }
    // For tests of number wrap-around.
    void setNextChannelID(std::uint32_t next) { nextChannelID_ = next; }

    // Room left for packet length, padding length and type, the channel number, the data length,
    // at most 255 bytes of padding and the MAC or tag.
    static constexpr std::uint32_t framingAllowance = 1024;

private:
    std::uint32_t takeChannelID();
    void refuseOpen(std::uint32_t senderChannel, std::uint32_t reasonCode);
    void receivedInBurst(std::uint32_t channelID);

    std::unordered_map<std::uint32_t, std::shared_ptr<SSHChildChannel>> channels_;
    std::vector<std::uint32_t> erroredChannels_;
    SSHMultiplexerDelegate* delegate_;
    std::uint32_t nextChannelID_ = 0;
    Initializer childChannelInitializer_;
    bool canCreateNewChannels_ = true;
    std::uint32_t windowTarget_;
    std::uint32_t announcedMaximumPacketSize_;
    std::size_t maximumChannels_;
    // Channels that have ended and not yet left `channels`.
    std::unordered_set<std::uint32_t> ended_;
    // The channels that received messages since the parent's last read burst ended, in order.
    std::vector<std::uint32_t> readInBurst_;
    std::unordered_set<std::uint32_t> readInBurstSet_;
};

} // namespace rendossh
