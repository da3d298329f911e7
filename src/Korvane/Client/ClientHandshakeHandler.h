#pragma once

#include "Korvane/Client/LoginTimer.h"
#include "Runtime/ChannelHandler.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace runtime {
class Channel;
}

namespace korvane {

// The last handler of a client connection before login. Its login promise succeeds on the engine's
// user-authentication success and fails on the first error, on the login time-out, or when the
// connection goes away first. A failed login closes the connection, so nothing more is sent to a
// server we gave up on (on a jump, that closes the jump host's channel, waiting at most
// `closeTimeout` for the jump host before its whole connection is dropped). After login, errors and
// user events stop here without effect. The login time-out of a connection that was made is a
// LoginTimedOut, which names the step the login had reached.
class ClientHandshakeHandler final : public runtime::ChannelHandler {
public:
    // The connection ended before login: the peer hung up or the pipeline was torn down.
    struct Disconnected : std::exception {
        // The lines of text the peer sent instead of an SSH identification, as received; empty
        // when it sent none (or its identification came).
        std::string linesBeforeIdentification{};
        // What the server said when it ended the connection with a DISCONNECT: its reason code
        // (RFC 4253 section 11.1) and its own words, as received. None when it just hung up.
        struct ServerReason {
            std::uint32_t code = 0;
            std::string description;
        };
        std::optional<ServerReason> serverReason{};
        const char* what() const noexcept override { return "Disconnected"; }
    };

    ClientHandshakeHandler(runtime::EventLoop& eventLoop, std::chrono::nanoseconds loginTimeout,
                           std::chrono::nanoseconds closeTimeout = std::chrono::seconds(5));
    ~ClientHandshakeHandler() override;

    runtime::Future<void> loginFuture() const { return promise_.future(); }
    const std::shared_ptr<LoginTimer>& loginTimer() const { return timer_; }

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

private:
    // The connection the handler serves, once added; the login timer reads it when time is up.
    std::shared_ptr<std::weak_ptr<runtime::Channel>> channel_ =
        std::make_shared<std::weak_ptr<runtime::Channel>>();
    runtime::Promise<void> promise_;
    std::shared_ptr<LoginTimer> timer_;
    std::chrono::nanoseconds closeTimeout_;
};

} // namespace korvane
