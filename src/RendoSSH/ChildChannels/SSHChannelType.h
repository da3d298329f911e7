#pragma once

#include "RendoSSH/IPEndpoint.h"
#include "RendoSSH/SSHMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace rendossh {

// What a channel is for: a session (shells, exec, subsystems), a TCP connection the peer makes on
// our behalf (direct-tcpip), or one that arrived at a port forwarded on our request (forwarded-tcpip).
class SSHChannelType {
public:
    struct Session {
        friend bool operator==(const Session&, const Session&) = default;
    };
    // The originator is for information only; none when the peer named no numeric address.
    struct DirectTCPIP {
        // Ports outside 0...65535 are caller errors (std::out_of_range).
        DirectTCPIP(std::string targetHost, int targetPort, std::optional<IPEndpoint> originatorAddress);
        std::string targetHost;
        std::optional<IPEndpoint> originatorAddress;
        std::uint16_t targetPort;
        void setTargetPort(int port);
        friend bool operator==(const DirectTCPIP&, const DirectTCPIP&) = default;
    };
    struct ForwardedTCPIP {
        ForwardedTCPIP(std::string listeningHost, int listeningPort,
                       std::optional<IPEndpoint> originatorAddress);
        std::string listeningHost;
        std::optional<IPEndpoint> originatorAddress;
        std::uint16_t listeningPort;
        void setListeningPort(int port);
        friend bool operator==(const ForwardedTCPIP&, const ForwardedTCPIP&) = default;
    };

    static SSHChannelType session() { return SSHChannelType(Session{}); }
    static SSHChannelType directTCPIP(DirectTCPIP value) { return SSHChannelType(std::move(value)); }
    static SSHChannelType forwardedTCPIP(ForwardedTCPIP value) { return SSHChannelType(std::move(value)); }

    bool isSession() const { return std::holds_alternative<Session>(value); }
    const DirectTCPIP* asDirectTCPIP() const { return std::get_if<DirectTCPIP>(&value); }
    const ForwardedTCPIP* asForwardedTCPIP() const { return std::get_if<ForwardedTCPIP>(&value); }

    // The channel-open message's type field and type-specific data.
    SSHMessage::ChannelOpenMessage::ChannelType openMessageType() const;
    // None for a channel type the engine does not know.
    static std::optional<SSHChannelType>
    fromOpenMessageType(const SSHMessage::ChannelOpenMessage::ChannelType& t);
    // "session", "direct-tcpip" or "forwarded-tcpip".
    std::string_view name() const;

    std::variant<Session, DirectTCPIP, ForwardedTCPIP> value;
    friend bool operator==(const SSHChannelType&, const SSHChannelType&) = default;

private:
    template <class V> explicit SSHChannelType(V v) : value(std::move(v)) {}
};

} // namespace rendossh
