#pragma once

#include "RendoSSH/SSHMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace rendossh {

// The remote port-forwarding requests ("tcpip-forward", "cancel-tcpip-forward") and their replies.
struct GlobalRequest {
    struct TCPForwardingRequest {
        struct Listen {
            std::string host;
            int port = 0;
            friend bool operator==(const Listen&, const Listen&) = default;
        };
        struct Cancel {
            std::string host;
            int port = 0;
            friend bool operator==(const Cancel&, const Cancel&) = default;
        };
        std::variant<Listen, Cancel> value;
        friend bool operator==(const TCPForwardingRequest&, const TCPForwardingRequest&) = default;
    };

    struct TCPForwardingResponse {
        // The port the peer bound, when its reply carries one.
        std::optional<std::uint32_t> boundPort;
        friend bool operator==(const TCPForwardingResponse&, const TCPForwardingResponse&) = default;
        std::size_t hashValue() const { return boundPort ? (std::size_t{1} << 33) ^ *boundPort : 0; }

        // The success reply: the port as a big-endian uint32, or nothing.
        SSHMessage::RequestSuccessMessage successMessage() const;
        // The first four payload bytes as the bound port; none when fewer are present.
        static TCPForwardingResponse fromSuccessMessage(const SSHMessage::RequestSuccessMessage& message);
    };
};

} // namespace rendossh
