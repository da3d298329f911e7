#pragma once

#include "Runtime/ChannelOption.h"

namespace rendossh {

// Options a child channel answers; all but the last two are read only. Value types, as std::any:
//  LocalChannelIdentifierOption     std::uint32_t
//  RemoteChannelIdentifierOption    std::optional<std::uint32_t> (none until the peer's number is known)
//  SSHChannelTypeOption             SSHChannelType
//  PeerMaximumMessageLengthOption   std::uint32_t (0 until the peer announced it)
//  UsernameOption                   std::optional<std::string> (the connection's authenticated user)
//  WindowFollowsConsumptionOption   bool, false at creation. When true, data handed to the pipeline
//                                   keeps its share of the inbound window until the channel's user
//                                   reports it used up with a ChannelDataConsumedEvent, so the peer
//                                   never has more than the window outstanding with a slow consumer.
//  InboundWindowTargetOption        std::uint32_t, 1 ... 2^31 - 1: the window this side keeps open for
//                                   the peer. Set in the channel's initializer it is the window
//                                   announced in the open; later it takes effect as data is delivered
//                                   (or, following consumption, reported consumed).
struct SSHChildChannelOptions {
    struct Types {
        static constexpr runtime::ChannelOption LocalChannelIdentifierOption{"SSHLocalChannelIdentifier"};
        static constexpr runtime::ChannelOption RemoteChannelIdentifierOption{"SSHRemoteChannelIdentifier"};
        static constexpr runtime::ChannelOption SSHChannelTypeOption{"SSHChannelType"};
        static constexpr runtime::ChannelOption PeerMaximumMessageLengthOption{"SSHPeerMaximumMessageLength"};
        static constexpr runtime::ChannelOption UsernameOption{"SSHUsername"};
        static constexpr runtime::ChannelOption WindowFollowsConsumptionOption{"SSHWindowFollowsConsumption"};
        static constexpr runtime::ChannelOption InboundWindowTargetOption{"SSHInboundWindowTarget"};
    };
};

} // namespace rendossh
