/*
 * Runs one TCP connection on its event loop: bytes read from the socket enter the pipeline as
 * inbound events, and writes wait in a queue until a flush sends them in order. connect or
 * activate makes the channel active and starts the first read; after that, a finished read or
 * write starts the next one when the state allows. Read and write completions check closed_ first,
 * then run inside contained, so an error thrown by a handler ends in closeNow, which closes the
 * socket, fails the queued writes and has the handlers removed.
 */
#include "Runtime/SocketChannel.h"

#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/EscapedError.h"
#include "Runtime/Scheduled.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

namespace runtime {

SocketChannel::SocketChannel(EventLoop& loop) : Channel(loop), socket_(loop.context())
{
    readBuffer_.resize(readSize);
}

template <class Step> void SocketChannel::contained(Step&& step)
{
    try {
        step();
    } catch (...) {
        // Thrown by a handler or a continuation this connection ran: that ends the connection
        // (everything waiting on it fails), not the loop that serves every other one.
        reportEscapedError("a handler of a connection, which is closed", std::current_exception());
        closeNow(std::current_exception());
    }
}

std::shared_ptr<SocketChannel> SocketChannel::create(EventLoop& loop)
{
    // make_shared cannot reach the private constructor. A shared_ptr must own the channel before
    // any I/O starts, since pending operations keep it alive through shared_from_this.
    return std::shared_ptr<SocketChannel>(new SocketChannel(loop));
}

std::shared_ptr<SocketChannel> SocketChannel::adopt(EventLoop& loop, asio::ip::tcp::socket socket)
{
    auto c = create(loop);
    c->socket_ = std::move(socket);
    return c;
}

Future<void> SocketChannel::connect(const std::string& host, int port, std::chrono::nanoseconds timeout)
{
    Promise<void> promise(*loop_);
    auto self = std::static_pointer_cast<SocketChannel>(shared_from_this());
    loop_->execute([self, promise, host, port, timeout] {
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(self->loop_->context());
        auto timer = self->loop_->scheduleTask(timeout, [self, promise, timeout, resolver] {
            // fail returns true only when it is the first to complete the promise, so a timer that
            // fires after the outcome is known leaves the socket alone. Otherwise cancelling the
            // resolver ends a lookup still running, and closing the socket ends a connect attempt.
            if (promise.fail(ChannelError(ChannelError::Kind::connectTimeout, timeout))) {
                resolver->cancel();
                std::error_code ignored;
                self->socket_.close(ignored);
            }
        });
        resolver->async_resolve(
            host, std::to_string(port),
            [self, promise, timer, resolver](const std::error_code& ec,
                                             asio::ip::tcp::resolver::results_type results) {
                if (ec) {
                    timer.cancel();
                    promise.fail(std::make_exception_ptr(std::system_error(ec)));
                    return;
                }
                // Tries the resolved addresses in turn until one connects. The timer is still
                // running, so the timeout covers lookup and connecting together.
                asio::async_connect(
                    self->socket_, results,
                    [self, promise, timer](const std::error_code& ec2, const asio::ip::tcp::endpoint&) {
                        timer.cancel();
                        if (ec2) {
                            promise.fail(std::make_exception_ptr(std::system_error(ec2)));
                            return;
                        }
                        std::error_code ignored;
                        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                        self->socket_.set_option(asio::socket_base::reuse_address(true), ignored);
                        // Active before the caller hears of the connection; the
                        // pipeline hears of it right after.
                        if (promise.future().isDone())
                            return;
                        self->active_ = true;
                        self->contained([&] {
                            promise.succeed();
                            self->fireActive();
                        });
                    });
            });
    });
    return promise.future();
}

void SocketChannel::activate()
{
    if (active_ || closed_)
        return;
    active_ = true;
    fireActive();
}

void SocketChannel::fireActive()
{
    pipeline_->fireChannelActive();
    if (autoRead_)
        read0();
}

void SocketChannel::setOptionSync(ChannelOption option, std::any value)
{
    if (option == ChannelOption::autoRead()) {
        autoRead_ = std::any_cast<bool>(value);
        // Before the channel is active, fireActive starts the first read instead. Turning the
        // option off does not cancel a read already started: its bytes are still delivered, but no
        // further read follows by itself.
        if (autoRead_ && active_)
            read0();
    } else if (option == ChannelOption::allowRemoteHalfClosure()) {
        allowRemoteHalfClosure_ = std::any_cast<bool>(value);
    } else if (option == ChannelOption::maximumUnsentBytes()) {
        // With a limit of 1000, 1001 unsent bytes hold auto-read and exactly 1000 do not; 0
        // removes the limit. A raised limit can release a held read, so one is tried here instead
        // of waiting for the next write completion.
        maximumUnsentBytes_ = std::any_cast<std::size_t>(value);
        if (autoRead_ && active_ && !holdsReads())
            read0();
    } else {
        throw ChannelError(ChannelError::Kind::operationUnsupported);
    }
}

std::any SocketChannel::getOptionSync(ChannelOption option)
{
    if (option == ChannelOption::autoRead())
        return autoRead_;
    if (option == ChannelOption::allowRemoteHalfClosure())
        return allowRemoteHalfClosure_;
    if (option == ChannelOption::maximumUnsentBytes())
        return maximumUnsentBytes_;
    throw ChannelError(ChannelError::Kind::operationUnsupported);
}

std::optional<asio::ip::tcp::endpoint> SocketChannel::localAddress() const
{
    std::error_code ec;
    auto e = socket_.local_endpoint(ec);
    if (ec)
        return std::nullopt;
    return e;
}

std::optional<asio::ip::tcp::endpoint> SocketChannel::remoteAddress() const
{
    std::error_code ec;
    auto e = socket_.remote_endpoint(ec);
    if (ec)
        return std::nullopt;
    return e;
}

void SocketChannel::write0(AnyMessage data, OptionalPromise promise)
{
    if (closed_) {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::ioOnClosedChannel));
        return;
    }
    // The second flag refuses new writes as soon as an output close is asked for, while earlier
    // ones are still going out.
    if (outputClosed_ || shutdownOutputAfterWrites_) {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::outputClosed));
        return;
    }
    WriteQueue::Write write;
    // The pointer form of any_cast gives null for another type instead of throwing. A SharedBytes
    // that points to nothing falls through to unsupportedMessage, so data() can rely on the
    // pointer.
    if (auto* bytes = std::any_cast<Bytes>(&data)) {
        write.bytes = std::move(*bytes);
    } else if (auto* shared = std::any_cast<SharedBytes>(&data); shared && *shared) {
        write.shared = std::move(*shared);
    } else {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::unsupportedMessage));
        return;
    }
    write.promise = std::move(promise);
    writes_.push(std::move(write));
    updateWritability();
}

void SocketChannel::updateWritability()
{
    if (writes_.updateWritability(writable_))
        pipeline_->fireChannelWritabilityChanged();
}

void SocketChannel::flush0()
{
    writes_.flush();
    if (active_)
        startWriting();
}

void SocketChannel::startWriting()
{
    // Only one async_write may run on a stream at a time, or their bytes could interleave. Writes
    // flushed meanwhile are picked up when the completion calls this again.
    if (writing_ || closed_)
        return;
    std::size_t count = 0;
    std::vector<asio::const_buffer> buffers;
    // Gathers the leading flushed writes into one operation: with flushed, flushed, unflushed,
    // count is 2. The entries must stay queued until it completes, because the buffers only point
    // into them; a push at the back of a deque does not move existing elements.
    for (const auto& w : writes_.writes()) {
        if (!w.flushed)
            break;
        buffers.emplace_back(asio::buffer(w.data()));
        ++count;
    }
    if (count == 0) {
        // Nothing flushed is left to send, so a requested output close can now end the stream
        // after its last byte. outputClosed_ keeps this from running twice.
        if (shutdownOutputAfterWrites_ && !outputClosed_) {
            outputClosed_ = true;
            std::error_code ignored;
            socket_.shutdown(asio::socket_base::shutdown_send, ignored);
        }
        return;
    }
    writing_ = true;
    auto self = std::static_pointer_cast<SocketChannel>(shared_from_this());
    asio::async_write(socket_, buffers, [self, count](const std::error_code& ec, std::size_t) {
        self->writing_ = false;
        if (self->closed_)
            return;
        self->contained([&] {
            if (ec) {
                self->pipeline_->fireErrorCaught(std::make_exception_ptr(std::system_error(ec)));
                // The writes of the failed batch are still queued at this point, so closeNow fails
                // their promises too.
                self->closeNow(std::make_exception_ptr(std::system_error(ec)));
                return;
            }
            std::vector<OptionalPromise> done;
            // The batch is still the first count entries, since pushes go to the back. All are
            // popped before any promise completes, so a continuation that writes or closes finds
            // the queue already up to date.
            for (std::size_t i = 0; i < count; ++i)
                done.push_back(self->writes_.popFront());
            self->updateWritability();
            // Every promise is completed even when a continuation of one of them throws.
            std::exception_ptr escaped;
            for (auto& p : done) {
                try {
                    if (p)
                        p->succeed();
                } catch (...) {
                    if (!escaped)
                        escaped = std::current_exception();
                }
            }
            if (escaped)
                std::rethrow_exception(escaped);
            self->startWriting();
            // Drained enough to listen to the peer again.
            if (self->autoRead_ && !self->holdsReads())
                self->read0();
        });
    });
}

void SocketChannel::read0()
{
    if (!active_ || closed_ || inputClosed_ || reading_)
        return;
    reading_ = true;
    auto self = std::static_pointer_cast<SocketChannel>(shared_from_this());
    socket_.async_read_some(asio::buffer(readBuffer_), [self](const std::error_code& ec, std::size_t n) {
        self->reading_ = false;
        if (self->closed_)
            return;
        self->contained([&] {
            if (ec == asio::error::eof) {
                self->handleReadEnd();
                return;
            }
            if (ec) {
                if (ec == asio::error::operation_aborted)
                    return;
                self->pipeline_->fireErrorCaught(std::make_exception_ptr(std::system_error(ec)));
                self->closeNow(nullptr);
                return;
            }
            // The next read overwrites readBuffer_, so handlers get their own copy of the n bytes
            // received: with n = 5, five bytes and not the whole 256 KiB.
            self->pipeline_->fireChannelRead(Bytes(self->readBuffer_.begin(), self->readBuffer_.begin() + n));
            if (self->closed_)
                return;
            self->pipeline_->fireChannelReadComplete();
            if (self->autoRead_ && !self->holdsReads())
                self->read0();
        });
    });
}

void SocketChannel::handleReadEnd()
{
    inputClosed_ = true;
    // With half-closure allowed, the channel can go on writing after the peer's end. Otherwise it
    // closes at once, and writes still queued fail.
    if (allowRemoteHalfClosure_)
        pipeline_->fireUserInboundEventTriggered(ChannelEvent::inputClosed());
    else
        closeNow(nullptr);
}

void SocketChannel::close0(CloseMode mode, OptionalPromise promise)
{
    if (closed_) {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::alreadyClosed));
        return;
    }
    switch (mode) {
    case CloseMode::all:
        closeNow(nullptr);
        if (promise)
            promise->succeed();
        return;
    case CloseMode::input: {
        std::error_code ignored;
        socket_.shutdown(asio::socket_base::shutdown_receive, ignored);
        inputClosed_ = true;
        if (promise)
            promise->succeed();
        pipeline_->fireUserInboundEventTriggered(ChannelEvent::inputClosed());
        return;
    }
    case CloseMode::output:
        // Everything written before goes out first.
        shutdownOutputAfterWrites_ = true;
        // Unflushed writes are marked too. With an empty queue the shutdown happens inside
        // startWriting; if a write is running, its completion leads to it. The promise does not
        // wait for either.
        writes_.flush();
        startWriting();
        if (promise)
            promise->succeed();
        pipeline_->fireUserInboundEventTriggered(ChannelEvent::outputClosed());
        return;
    }
}

void SocketChannel::closeNow(std::exception_ptr)
{
    if (closed_)
        return;
    // Set before anything that can call back: failing the writes and firing the event may run code
    // that closes again, and that call must return at the check above.
    closed_ = true;
    std::error_code ignored;
    // Outstanding reads and writes are cancelled by this; their completions see closed_ and
    // return.
    socket_.close(ignored);
    writes_.failAll(ChannelError(ChannelError::Kind::ioOnClosedChannel));
    bool wasActive = active_;
    active_ = false;
    if (wasActive) {
        try {
            pipeline_->fireChannelInactive();
        } catch (...) {
            reportEscapedError("a handler of a closing connection", std::current_exception());
        }
    }
    // Handlers leave the pipeline in a later turn, after the current event has finished.
    auto self = std::static_pointer_cast<SocketChannel>(shared_from_this());
    loop_->execute([self] {
        try {
            self->pipeline().removeAllHandlers();
        } catch (...) {
            reportEscapedError("a handler leaving a closed connection", std::current_exception());
        }
        self->closePromise_.succeed();
    });
}

} // namespace runtime
