#pragma once
// One accepted connection as the server frame sees it, in the connection's pipeline behind the SSH
// handler. It is counted against the server's connection caps until it ends; it closes the
// connection when the login grace time runs out before the client has authenticated; it keeps what
// authentication decided for the connection's channels (a forced command from the user's
// certificate); and it stops the remote-forwarding listeners the connection holds when it ends.

#include "Korvane/Server/ServerConnectionCounter.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/Scheduled.h"

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace runtime {
class Channel;
}

namespace korvane {

class ServerConnection final : public runtime::ChannelHandler,
                               public std::enable_shared_from_this<ServerConnection> {
public:
    // The connection has already been admitted by `counter`; this releases it when it ends.
    ServerConnection(std::shared_ptr<ServerConnectionCounter> counter,
                     std::chrono::nanoseconds loginGraceTime, std::shared_ptr<spdlog::logger> logger);
    ~ServerConnection() override;

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;

    // The rest on the connection's loop only.
    // The client has authenticated: the grace time no longer runs, and channels opened from now on
    // run `forcedCommand` whatever service they ask for.
    void authenticated(std::optional<std::string> forcedCommand);
    bool isAuthenticated() const { return authenticated_; }
    const std::optional<std::string>& forcedCommand() const { return forcedCommand_; }
    bool hasEnded() const { return ended_; }

    // Session channels: one opens when there is room for it, and makes room again when it closes.
    bool reserveSession(std::size_t cap);
    void sessionClosed();

    // Remote forwards: a request holds a place while its listener is being opened; a granted one
    // keeps the way to stop it, which runs when the connection ends (at once if it already has).
    bool reserveForward(std::size_t cap);
    void forwardGranted(const std::string& host, int port, std::function<void()> stop);
    void forwardRefused();
    void forwardCancelled(const std::string& host, int port);

private:
    void end();

    std::shared_ptr<ServerConnectionCounter> counter_;
    std::chrono::nanoseconds loginGraceTime_;
    std::shared_ptr<spdlog::logger> logger_;
    std::weak_ptr<runtime::Channel> channel_;
    runtime::Scheduled graceTimer_;
    bool authenticated_ = false;
    bool ended_ = false;
    bool released_ = false;
    std::optional<std::string> forcedCommand_;
    std::size_t pendingForwards_ = 0;
    std::size_t sessions_ = 0;
    std::map<std::pair<std::string, int>, std::function<void()>> forwards_;
};

} // namespace korvane
