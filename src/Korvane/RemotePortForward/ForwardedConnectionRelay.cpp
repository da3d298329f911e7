/*
 * Connects a target and pumps bytes between it and a forwarded channel. run() opens the TCP side
 * and hands both channels to relay(), which starts two independent loops, carryUp() towards the
 * target and carryDown() back. Each loop has one read outstanding at most and is restarted by the
 * completion of its own reads and writes, whose callbacks also keep the relay object alive. The
 * loops share the flags that record how far each direction has ended, and they meet in end(),
 * which completes the returned future. The flags have no lock, so the steps must run on the
 * forwarded channel's loop.
 */
#include "Korvane/RemotePortForward/ForwardedConnectionRelay.h"

#include "Runtime/ChannelOption.h"
#include "Runtime/ClientBootstrap.h"

#include <span>

namespace korvane {

namespace {
// Runs on the loop: at once when already there.
template <class F> void onLoop(runtime::EventLoop& loop, F step)
{
    // Called on the loop, the step has finished when onLoop returns; from elsewhere it is queued,
    // and the caller cannot count on its having run.
    if (loop.inEventLoop())
        step();
    else
        loop.execute(std::move(step));
}
} // namespace

runtime::Future<void> ForwardedConnectionRelay::run(std::shared_ptr<Forwarded> forwarded, std::string host,
                                                    int port, runtime::Future<void> stop)
{
    auto& loop = forwarded->channel()->eventLoop();
    // A slot that the initializer fills during the connect and the completion below reads, so both
    // get at the same wrapper.
    auto connection = std::make_shared<std::shared_ptr<Connection>>();
    // Given the forwarded channel's loop, so that the two channels meet relay()'s condition of
    // sharing one.
    runtime::ClientBootstrap bootstrap(loop);
    bootstrap.channelInitializer([connection](std::shared_ptr<runtime::Channel> channel) {
        // The target's end of output is passed on, not taken for the end of the connection.
        channel->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
        // Wrapped before it connects, so that its first read cannot pass the wrapper by.
        *connection = std::make_shared<Connection>(channel);
        return channel->eventLoop().makeSucceededVoidFuture();
    });
    runtime::Promise<void> ended(loop);
    auto relaying = std::make_shared<bool>(false);
    // A relay stopped before its target answered does not wait for the attempt.
    stop.whenComplete([ended, relaying, &loop](const runtime::Result<void>&) {
        onLoop(loop, [ended, relaying] {
            // Once relaying, the relay watches `stop` itself and completes `ended` after closing
            // both channels; succeeding here would report the end too early.
            if (!*relaying)
                ended.succeed();
        });
    });
    bootstrap.connect(host, port)
        .whenComplete([forwarded, connection, stop, ended,
                       relaying](const runtime::Result<std::shared_ptr<runtime::Channel>>& connected) {
            // Already done means `stop` came first: a connection that arrives late has no relay to
            // own it, so it is closed here.
            if (ended.future().isDone()) {
                if (connected.ok())
                    connected.value()->close();
                return;
            }
            if (!connected.ok()) {
                forwarded->channel()->close();
                ended.fail(connected.error());
                return;
            }
            *relaying = true;
            relay(forwarded, *connection, stop).cascade(ended);
        });
    return ended.future();
}

runtime::Future<void> ForwardedConnectionRelay::relay(std::shared_ptr<Forwarded> forwarded,
                                                      std::shared_ptr<Connection> connection,
                                                      runtime::Future<void> stop)
{
    auto relay = std::make_shared<ForwardedConnectionRelay>(Token{}, std::move(forwarded),
                                                            std::move(connection), std::move(stop));
    // Started apart from the constructor because shared_from_this() needs the shared pointer to
    // exist already.
    onLoop(relay->forwarded_->channel()->eventLoop(), [relay] { relay->start(); });
    return relay->ended_.future();
}

// `ended_` reads the loop through the member, since the parameter has been moved from by then;
// this relies on forwarded_ being declared before ended_.
ForwardedConnectionRelay::ForwardedConnectionRelay(Token, std::shared_ptr<Forwarded> forwarded,
                                                   std::shared_ptr<Connection> connection,
                                                   runtime::Future<void> stop)
    : forwarded_(std::move(forwarded)), connection_(std::move(connection)), stop_(std::move(stop)),
      ended_(forwarded_->channel()->eventLoop())
{}

void ForwardedConnectionRelay::start()
{
    carryUp();
    carryDown();
    auto& loop = forwarded_->channel()->eventLoop();
    // Held weakly: a relay that has ended keeps nothing alive through these.
    const std::weak_ptr<ForwardedConnectionRelay> weak = weak_from_this();
    // If bytes are still on their way to the target, only the flag is set, and upEnded() finishes
    // the relay after the last write.
    forwarded_->channel()->closeFuture().whenComplete([weak](const runtime::Result<void>&) {
        if (const auto self = weak.lock(); self && !self->over()) {
            self->forwardedClosed_ = true;
            if (self->upDone_)
                self->end(nullptr);
        }
    });
    stop_.whenComplete([weak, &loop](const runtime::Result<void>&) {
        onLoop(loop, [weak] {
            if (const auto self = weak.lock())
                self->over();
        });
    });
}

void ForwardedConnectionRelay::carryUp()
{
    // The limit is tested before a read, not after, so one read may overshoot it. With 262143
    // bytes in flight a read still starts; if it brings 32768, the total is 294911 and the next
    // read waits until writes bring it below 262144.
    if (up_.reading || up_.inputEnded || up_.inFlight >= inFlightLimit)
        return;
    // Set before next() is called: if the read completed at once, setting it afterwards would undo
    // the callback's reset and stall this direction.
    up_.reading = true;
    forwarded_->next().whenComplete(
        [self = shared_from_this()](const runtime::Result<std::optional<rendossh::ByteBuffer>>& got) {
            self->up_.reading = false;
            if (self->over())
                return;
            if (!got.ok()) {
                self->end(got.error());
                return;
            }
            if (!got.value()) {
                self->up_.inputEnded = true;
                self->upEnded();
                return;
            }
            const auto size = got.value()->readableBytes();
            // Counted before the write, as its completion subtracts the same size and the unsigned
            // count must not go below zero.
            self->up_.inFlight += size;
            self->connection_->write(got.value()->readableBytesVector())
                .whenComplete([self, size](const runtime::Result<void>& written) {
                    self->up_.inFlight -= size;
                    if (self->over())
                        return;
                    if (!written.ok()) {
                        self->end(written.error());
                        return;
                    }
                    self->carryUp();
                    // Input may have ended while writes were pending. With 100 and 50 bytes left,
                    // the first completion leaves 50 and does nothing; the second reaches 0 and
                    // passes the end on.
                    self->upEnded();
                });
            self->carryUp();
        });
}

void ForwardedConnectionRelay::carryDown()
{
    if (down_.reading || down_.inputEnded || down_.inFlight >= inFlightLimit)
        return;
    down_.reading = true;
    connection_->next().whenComplete(
        [self = shared_from_this()](const runtime::Result<std::optional<runtime::Bytes>>& got) {
            self->down_.reading = false;
            if (self->over())
                return;
            if (!got.ok()) {
                self->end(got.error());
                return;
            }
            if (!got.value()) {
                self->down_.inputEnded = true;
                self->downEnded();
                return;
            }
            // The forwarded side is gone: what the target still sends goes nowhere, but is read on so
            // that the target is not held up while the other direction is passed on.
            if (!self->forwarded_->channel()->isActive()) {
                self->carryDown();
                return;
            }
            const auto& bytes = *got.value();
            auto buffer = rendossh::ByteBuffer::withCapacity(bytes.size());
            buffer.writeBytes(std::span(bytes));
            self->down_.inFlight += bytes.size();
            // The size is captured by value because `bytes` refers into the read's result, which
            // the write may outlast.
            self->forwarded_->write(std::move(buffer))
                .whenComplete([self, size = bytes.size()](const runtime::Result<void>& written) {
                    self->down_.inFlight -= size;
                    if (self->over())
                        return;
                    // A write that fails because the forwarded channel has closed is no failure of
                    // the relay: reading goes on, and later bytes are dropped above.
                    if (!written.ok() && self->forwarded_->channel()->isActive()) {
                        self->end(written.error());
                        return;
                    }
                    self->carryDown();
                    self->downEnded();
                });
            self->carryDown();
        });
}

void ForwardedConnectionRelay::upEnded()
{
    // Passed on only after everything read before it has been written.
    if (!up_.inputEnded || up_.inFlight > 0 || upDone_)
        return;
    // Closed rather than half-closed: nobody is left to answer.
    if (forwardedClosed_ || !forwarded_->channel()->isActive()) {
        end(nullptr);
        return;
    }
    connection_->channel()->close(runtime::CloseMode::output);
    upDone_ = true;
    // Whichever direction finishes second ends the relay; downEnded() makes the mirrored test.
    if (downDone_)
        end(nullptr);
}

void ForwardedConnectionRelay::downEnded()
{
    if (!down_.inputEnded || down_.inFlight > 0 || downDone_)
        return;
    forwarded_->channel()->close(runtime::CloseMode::output);
    downDone_ = true;
    if (upDone_)
        end(nullptr);
}

// Not a plain query: it ends the relay when `stop` is done. Callbacks ask it before looking at
// their result, so a read or write error seen after `stop` still gives a normal end.
bool ForwardedConnectionRelay::over()
{
    if (!over_ && stop_.isDone())
        end(nullptr);
    return over_;
}

void ForwardedConnectionRelay::end(std::exception_ptr error)
{
    if (over_)
        return;
    // Set before the cancels: a cancelled next() yields none, which would otherwise be taken for
    // the end of input.
    over_ = true;
    // What still waits in either direction ends here and is ignored (see over()).
    forwarded_->cancel();
    connection_->cancel();
    connection_->channel()->close();
    forwarded_->channel()->close();
    // Completed last, so whoever waits on it runs after both closes have been requested. A null
    // error means a normal end.
    error ? ended_.fail(error) : ended_.succeed();
}

} // namespace korvane
