#pragma once

#include "Korvane/Client/SSHAuthenticationMethod.h"
#include "Korvane/Client/SSHClientTimeouts.h"
#include "Korvane/Client/SSHHostKeyValidator.h"
#include "Korvane/SSHAlgorithms.h"
#include "Korvane/SSHProtocolOption.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/EventLoopGroup.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

// The settings of one client connection.
struct SSHClientSettings {
    using AuthenticationMethodFactory = std::function<std::shared_ptr<SSHAuthenticationMethod>()>;

    SSHClientSettings(std::string host, int port, AuthenticationMethodFactory authenticationMethod,
                      SSHHostKeyValidator hostKeyValidator)
        : host(std::move(host)), port(port), authenticationMethod(std::move(authenticationMethod)),
          hostKeyValidator(std::move(hostKeyValidator))
    {}

    std::string host;
    int port;
    // Called once per connection attempt, from any thread; each connection gets a fresh method.
    AuthenticationMethodFactory authenticationMethod;
    SSHHostKeyValidator hostKeyValidator;
    SSHAlgorithms algorithms;
    // Key types already trusted for this server, offered first (rendossh::SSHClientConfiguration).
    std::vector<std::string> preferredHostKeyTypes;
    std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions;
    runtime::EventLoopGroup* group = &runtime::EventLoopGroup::shared();
    // Bound on the TCP connection attempt.
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);
    // The login, channel-creation and reconnection limits.
    SSHClientTimeouts timeouts;

    // Library-internal: carried along, never installed (callers add their own handlers to the
    // channels they open).
    std::vector<std::shared_ptr<runtime::ChannelHandler>> channelHandlers;
    // Run on this loop instead of one of `group`: a reconnection stays on the loop of the connection
    // it replaces, and a caller may keep a connection on the loop its own work runs on.
    runtime::EventLoop* eventLoop = nullptr;

    runtime::EventLoop& chooseEventLoop() const { return eventLoop ? *eventLoop : group->any(); }
};

} // namespace korvane
