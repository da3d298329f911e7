/*
 * Binds a listening socket and hands each accepted connection to a loop of the group. bind
 * resolves the host and tries its addresses in turn, then starts accept, which keeps one accept
 * pending and starts the next from its completion handler. Socket set-up moves to the child loop,
 * so the initializer does not hold up the listener. closed_ is read and written on the listener's
 * own loop, which is why close posts its work there. The group is held by plain pointer and must
 * outlive the listener.
 */
#include "Korvane/Server/TCPServerListener.h"

#include "Runtime/ChannelError.h"

#include <asio/ip/tcp.hpp>

namespace korvane {

TCPServerListener::TCPServerListener(runtime::EventLoopGroup& group, runtime::EventLoop& loop,
                                     Initializer initializer)
    : group_(&group), loop_(&loop), acceptor_(loop.context()), initializer_(std::move(initializer)),
      closePromise_(loop)
{}

TCPServerListener::~TCPServerListener()
{
    // A pending accept holds a shared pointer to the listener, so dropping the caller's pointer
    // does not stop listening; close() does.
    std::error_code ignored;
    acceptor_.close(ignored);
}

runtime::Future<std::shared_ptr<TCPServerListener>> TCPServerListener::bind(runtime::EventLoopGroup& group,
                                                                            const std::string& host, int port,
                                                                            Options options,
                                                                            Initializer initializer)
{
    auto& loop = group.next();
    runtime::Promise<std::shared_ptr<TCPServerListener>> promise(loop);
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr because accept and close call shared_from_this.
    auto listener =
        std::shared_ptr<TCPServerListener>(new TCPServerListener(group, loop, std::move(initializer)));
    // Set before the task is posted, so the loop sees the final options.
    listener->options_ = options;
    loop.execute([listener, promise, host, port] {
        // The completion handler holds the resolver too: destroying a resolver cancels its pending
        // lookup.
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(listener->loop_->context());
        resolver->async_resolve(host, std::to_string(port), asio::ip::tcp::resolver::passive,
                                [listener, promise, resolver](const std::error_code& ec,
                                                              asio::ip::tcp::resolver::results_type results) {
                                    if (ec) {
                                        promise.fail(std::make_exception_ptr(std::system_error(ec)));
                                        return;
                                    }
                                    // The error reported if the lookup succeeds with no addresses;
                                    // otherwise the last address's error replaces it.
                                    std::error_code last = asio::error::host_not_found;
                                    for (const auto& entry : results) {
                                        std::error_code e;
                                        auto& a = listener->acceptor_;
                                        // Each step runs only if those before it succeeded, so e
                                        // keeps the first error for this address. Address reuse
                                        // has to be set before bind to have an effect on it. The
                                        // first address that gets as far as listening wins, and
                                        // the rest are not tried.
                                        a.open(entry.endpoint().protocol(), e);
                                        if (!e && listener->options_.reuseAddress)
                                            a.set_option(asio::socket_base::reuse_address(true), e);
                                        if (!e && listener->options_.noDelay) {
                                            // Inherited by accepted sockets on Linux; harmless when refused.
                                            std::error_code ignored;
                                            a.set_option(asio::ip::tcp::no_delay(true), ignored);
                                        }
                                        if (!e)
                                            a.bind(entry.endpoint(), e);
                                        if (!e)
                                            a.listen(asio::socket_base::max_listen_connections, e);
                                        if (!e) {
                                            promise.succeed(listener);
                                            listener->accept();
                                            return;
                                        }
                                        std::error_code ignored;
                                        // The same acceptor serves the next address, and opening
                                        // it while still open would fail.
                                        a.close(ignored);
                                        last = e;
                                    }
                                    promise.fail(std::make_exception_ptr(std::system_error(last)));
                                });
    });
    return promise.future();
}

void TCPServerListener::accept()
{
    if (closed_)
        return;
    auto& childLoop = group_->next();
    auto self = shared_from_this();
    // The socket is created on the child loop's context, so its later reads and writes run there,
    // while this handler runs on the listener's loop.
    acceptor_.async_accept(childLoop.context(), [self, &childLoop](const std::error_code& ec,
                                                                   asio::ip::tcp::socket socket) {
        // A connection that arrived just as the listener closed is dropped: the socket is closed
        // when it goes out of scope.
        if (self->closed_)
            return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                return;
            // A transient failure (descriptor limit, aborted handshake): keep listening.
            self->accept();
            return;
        }
        if (self->options_.childReuseAddress) {
            std::error_code ignored;
            socket.set_option(asio::socket_base::reuse_address(true), ignored);
        }
        // A socket can only be moved; holding it by shared pointer keeps the lambda copyable for a
        // task queue that needs that.
        childLoop.execute([self, &childLoop,
                           socket = std::make_shared<asio::ip::tcp::socket>(std::move(socket))]() mutable {
            auto channel = runtime::SocketChannel::adopt(childLoop, std::move(*socket));
            // Without an initializer this stays succeeded and the channel is activated as it is.
            // An initializer that throws is treated like one whose future fails: the channel is
            // closed.
            runtime::Future<void> ready = childLoop.makeSucceededVoidFuture();
            try {
                if (self->initializer_)
                    ready = self->initializer_(channel);
            } catch (...) {
                ready = childLoop.makeFailedFuture<void>(std::current_exception());
            }
            ready.whenComplete([channel](const runtime::Result<void>& r) {
                if (r.ok())
                    channel->activate();
                else
                    channel->close();
            });
        });
        // The next accept does not wait for this connection's initializer, so a slow one delays
        // only its own channel.
        self->accept();
    });
}

std::optional<asio::ip::tcp::endpoint> TCPServerListener::localAddress() const
{
    std::error_code ec;
    // After binding to port 0 this gives the port the system chose. A closed acceptor yields an
    // error, which becomes an empty result.
    auto e = acceptor_.local_endpoint(ec);
    if (ec)
        return std::nullopt;
    return e;
}

runtime::Future<void> TCPServerListener::close()
{
    runtime::Promise<void> promise(*loop_);
    auto self = shared_from_this();
    loop_->execute([self, promise] {
        if (self->closed_) {
            promise.fail(runtime::ChannelError(runtime::ChannelError::Kind::alreadyClosed));
            return;
        }
        // Set before the acceptor is closed, so the accept handler that the closing cancels sees
        // the flag and does not start another accept.
        self->closed_ = true;
        std::error_code ignored;
        self->acceptor_.close(ignored);
        self->closePromise_.succeed();
        promise.succeed();
    });
    return promise.future();
}

} // namespace korvane
