/*
 * Translates between the channel purpose the program works with and the type field of a
 * channel-open message, in both directions. Ports come in as int and are range-checked before
 * being stored as 16 bits. openMessageType feeds the open this side sends, and fromOpenMessageType
 * reads the one the peer sent.
 */
#include "RendoSSH/ChildChannels/SSHChannelType.h"

#include <stdexcept>

namespace rendossh {

namespace {
// Takes int so that a bad value is still visible: a plain conversion would turn 65536 into 0 and
// -1 into 65535.
std::uint16_t checkedPort(int port)
{
    if (port < 0 || port > 65535)
        throw std::out_of_range("port outside 0...65535");
    return static_cast<std::uint16_t>(port);
}
} // namespace

SSHChannelType::DirectTCPIP::DirectTCPIP(std::string host, int port, std::optional<IPEndpoint> originator)
    : targetHost(std::move(host)), originatorAddress(std::move(originator)), targetPort(checkedPort(port))
{}

void SSHChannelType::DirectTCPIP::setTargetPort(int port)
{
    // The check throws before the assignment, so a refused port leaves the old one in place.
    targetPort = checkedPort(port);
}

SSHChannelType::ForwardedTCPIP::ForwardedTCPIP(std::string host, int port,
                                               std::optional<IPEndpoint> originator)
    : listeningHost(std::move(host)), originatorAddress(std::move(originator)),
      listeningPort(checkedPort(port))
{}

void SSHChannelType::ForwardedTCPIP::setListeningPort(int port)
{
    listeningPort = checkedPort(port);
}

SSHMessage::ChannelOpenMessage::ChannelType SSHChannelType::openMessageType() const
{
    using M = SSHMessage::ChannelOpenMessage;
    if (auto* d = asDirectTCPIP())
        return M::DirectTCPIP{d->targetHost, d->targetPort, d->originatorAddress};
    if (auto* f = asForwardedTCPIP())
        return M::ForwardedTCPIP{f->listeningHost, f->listeningPort, f->originatorAddress};
    // With the other two alternatives ruled out, only Session is left.
    return M::Session{};
}

std::optional<SSHChannelType>
SSHChannelType::fromOpenMessageType(const SSHMessage::ChannelOpenMessage::ChannelType& t)
{
    using M = SSHMessage::ChannelOpenMessage;
    if (std::holds_alternative<M::Session>(t))
        return session();
    if (auto* d = std::get_if<M::DirectTCPIP>(&t))
        return directTCPIP(DirectTCPIP(d->hostToConnectTo, d->portToConnectTo, d->originatorAddress));
    if (auto* f = std::get_if<M::ForwardedTCPIP>(&t))
        return forwardedTCPIP(ForwardedTCPIP(f->hostListening, f->portListening, f->originatorAddress));
    // SSHChildChannel then keeps no type, and reading its channel type option throws.
    return std::nullopt;
}

std::string_view SSHChannelType::name() const
{
    if (asDirectTCPIP())
        return "direct-tcpip";
    if (asForwardedTCPIP())
        return "forwarded-tcpip";
    return "session";
}

} // namespace rendossh
