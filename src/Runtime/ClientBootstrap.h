#pragma once
// Opens a TCP connection on one loop: the initializer sets up the new channel's pipeline before
// the connection is made, and the whole attempt (resolve + connect) is bounded by a time-out.
// TCP_NODELAY and SO_REUSEADDR are set on the connected socket.

#include "Runtime/SocketChannel.h"

#include <functional>

namespace runtime {

class ClientBootstrap {
public:
    using Initializer = std::function<Future<void>(std::shared_ptr<Channel>)>;

    explicit ClientBootstrap(EventLoop& loop) : loop_(&loop) {}
    ClientBootstrap& channelInitializer(Initializer init)
    {
        init_ = std::move(init);
        return *this;
    }
    ClientBootstrap& connectTimeout(std::chrono::nanoseconds t)
    {
        timeout_ = t;
        return *this;
    }
    Future<std::shared_ptr<Channel>> connect(const std::string& host, int port);

private:
    EventLoop* loop_;
    Initializer init_;
    std::chrono::nanoseconds timeout_ = std::chrono::seconds(30);
};

} // namespace runtime
