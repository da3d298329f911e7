#pragma once
// A listening TCP socket on one loop of a group. Every accepted connection becomes a socket channel
// on the group's next loop; the initializer sets up its pipeline there and the channel starts
// reading once the initializer's future has succeeded (a failed initializer closes it).

#include "Runtime/EventLoopGroup.h"
#include "Runtime/Future.h"
#include "Runtime/SocketChannel.h"

#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class TCPServerListener : public std::enable_shared_from_this<TCPServerListener> {
public:
    using Initializer = std::function<runtime::Future<void>(std::shared_ptr<runtime::SocketChannel>)>;

    struct Options {
        // SO_REUSEADDR and TCP_NODELAY on the listening socket.
        bool reuseAddress = true;
        bool noDelay = false;
        // SO_REUSEADDR on each accepted connection.
        bool childReuseAddress = false;
    };

    // Resolves `host`, binds and listens. The future fails with the resolver's or the socket's error.
    static runtime::Future<std::shared_ptr<TCPServerListener>> bind(runtime::EventLoopGroup& group,
                                                                    const std::string& host, int port,
                                                                    Options options, Initializer initializer);
    ~TCPServerListener();

    runtime::EventLoop& eventLoop() const { return *loop_; }
    // None once closed.
    std::optional<asio::ip::tcp::endpoint> localAddress() const;
    runtime::Future<void> closeFuture() const { return closePromise_.future(); }
    // Stops accepting; connections already accepted go on. Fails with alreadyClosed the second time.
    runtime::Future<void> close();

private:
    TCPServerListener(runtime::EventLoopGroup& group, runtime::EventLoop& loop, Initializer initializer);
    void accept();

    runtime::EventLoopGroup* group_;
    runtime::EventLoop* loop_;
    asio::ip::tcp::acceptor acceptor_;
    Initializer initializer_;
    Options options_;
    bool closed_ = false;
    runtime::Promise<void> closePromise_;
};

} // namespace korvane
