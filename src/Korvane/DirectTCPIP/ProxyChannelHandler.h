#pragma once
// One half of a byte relay between an SSH channel and a TCP connection: every byte buffer its
// channel reads is handed to `write` and goes no further. A shared ProxyRelay carries the ends
// across: one side's end of input ends the other side's output (after the data before it), and
// once both directions have ended, or either side has gone away, both are closed. While more than
// `limit` bytes wait to be written to one side, the other side stops reading (an SSH client's
// window closes, a TCP peer's socket fills); it reads again once half of them have gone out.

#include "Runtime/Channel.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/Future.h"

#include <functional>
#include <memory>
#include <mutex>

namespace korvane {

class ProxyRelay : public std::enable_shared_from_this<ProxyRelay> {
public:
    enum class Side { ssh, tcp };
    explicit ProxyRelay(std::size_t limit = 256 * 1024) : limit_(limit) {}
    void attach(Side side, const std::shared_ptr<runtime::Channel>& channel);
    // Writes what one side read into the other side (bytes for a TCP connection).
    void send(Side to, runtime::AnyMessage bytes);
    // From either channel's loop; writes and closes hop to the other channel's loop.
    void inputEnded(Side side);
    void gone(Side side);

private:
    std::shared_ptr<runtime::Channel> channel(Side side) const;
    void finish();
    // Makes the reading of `side` follow paused_, on its loop.
    void updateReading(Side side);

    mutable std::mutex mutex_;
    std::weak_ptr<runtime::Channel> ssh_;
    // Held until the TCP side closes (it has no other owner once it stops reading); the SSH side
    // belongs to its connection.
    std::shared_ptr<runtime::Channel> tcp_;
    bool sshInputEnded_ = false;
    bool tcpInputEnded_ = false;
    bool finished_ = false;
    int pendingTCPWrites_ = 0;
    const std::size_t limit_;
    // Bytes handed to each side (indexed by Side) and not yet written; whether each side's
    // reading is stopped.
    std::size_t pendingBytes_[2] = {0, 0};
    bool paused_[2] = {false, false};
    // Whether each side's reading is off as last set on its loop.
    bool readingStopped_[2] = {false, false};
};

class ProxyChannelHandler final : public runtime::ChannelHandler {
public:
    ProxyChannelHandler(std::shared_ptr<ProxyRelay> relay, ProxyRelay::Side side)
        : relay_(std::move(relay)), side_(side)
    {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;

private:
    std::shared_ptr<ProxyRelay> relay_;
    ProxyRelay::Side side_;
};

} // namespace korvane
