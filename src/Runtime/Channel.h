#pragma once
// A channel: a pipeline of handlers over something that reads and writes (a socket, or an SSH
// channel carried by a connection). Handlers reach the channel's own operations ("core": write0,
// flush0, read0, close0, triggerUserOutboundEvent0) through the pipeline's head.
// Everything except isActive(), isWritable(), closeFuture(), setOption/getOption and the
// execute-hopping conveniences must be called on the channel's loop.

#include "Runtime/ChannelOption.h"
#include "Runtime/ChannelPipeline.h"
#include "Runtime/EventLoop.h"

#include <asio/ip/tcp.hpp>

#include <any>
#include <memory>
#include <optional>

namespace runtime {

class Channel : public std::enable_shared_from_this<Channel> {
public:
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ChannelPipeline& pipeline() { return *pipeline_; }
    EventLoop& eventLoop() const { return *loop_; }
    virtual std::shared_ptr<Channel> parent() const { return nullptr; }
    virtual bool isActive() const = 0;
    virtual bool isWritable() const = 0;
    // Succeeds when the channel has closed (fails when an error ended it, for channels that say so).
    Future<void> closeFuture() const { return closePromise_.future(); }

    // From any thread: hop to the loop.
    Future<void> setOption(ChannelOption option, std::any value);
    Future<std::any> getOption(ChannelOption option);
    // On the loop only.
    virtual void setOptionSync(ChannelOption option, std::any value) = 0;
    virtual std::any getOptionSync(ChannelOption option) = 0;

    virtual std::optional<asio::ip::tcp::endpoint> localAddress() const { return std::nullopt; }
    virtual std::optional<asio::ip::tcp::endpoint> remoteAddress() const { return std::nullopt; }

    // From any thread: through the pipeline's tail, on the loop.
    Future<void> writeAndFlush(AnyMessage data);
    Future<void> close(CloseMode mode = CloseMode::all);

    // Core operations, called by the pipeline's head on the loop.
    virtual void write0(AnyMessage data, OptionalPromise promise) = 0;
    virtual void flush0() = 0;
    virtual void read0() = 0;
    virtual void close0(CloseMode mode, OptionalPromise promise) = 0;
    virtual void triggerUserOutboundEvent0(AnyMessage event, OptionalPromise promise);

protected:
    explicit Channel(EventLoop& loop);
    EventLoop* loop_;
    std::unique_ptr<ChannelPipeline> pipeline_;
    Promise<void> closePromise_;
};

} // namespace runtime
