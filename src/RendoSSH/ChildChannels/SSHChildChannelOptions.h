#pragma once

#include "Runtime/ChannelOption.h"

namespace rendossh {

// Options a child channel answers (read only). Value types, as std::any:
//  LocalChannelIdentifierOption     std::uint32_t
//  RemoteChannelIdentifierOption    std::optional<std::uint32_t> (none until the peer's number is known)
//  SSHChannelTypeOption             SSHChannelType
//  PeerMaximumMessageLengthOption   std::uint32_t (0 until the peer announced it)
//  UsernameOption                   std::optional<std::string> (the connection's authenticated user)
struct SSHChildChannelOptions {
    struct Types {
        static constexpr runtime::ChannelOption LocalChannelIdentifierOption{"SSHLocalChannelIdentifier"};
        static constexpr runtime::ChannelOption RemoteChannelIdentifierOption{"SSHRemoteChannelIdentifier"};
        static constexpr runtime::ChannelOption SSHChannelTypeOption{"SSHChannelType"};
        static constexpr runtime::ChannelOption PeerMaximumMessageLengthOption{"SSHPeerMaximumMessageLength"};
        static constexpr runtime::ChannelOption UsernameOption{"SSHUsername"};
    };
};

} // namespace rendossh
