#pragma once
// A channel seen as typed messages by code that awaits them. What arrives waits in a queue until it
// is asked for; reading stops once the queue holds the high water mark and starts again only when
// the reader has taken it down to the low one, so a fast peer is held back by the channel's own flow
// control instead of filling memory, without a read asked for every message taken. Writes go out
// typed; the output is never half-closed on its own. The channel is closed when the wrapper goes, so
// a connection lives exactly as long as its user keeps it.

#include "Runtime/CancellationError.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace runtime {

template <class Inbound, class Outbound> class AsyncChannel {
public:
    struct Configuration {
        // Messages received and not yet taken: reading stops at `highWatermark` and starts again
        // once the reader has brought them down to `lowWatermark`.
        std::size_t lowWatermark = 2;
        std::size_t highWatermark = 10;
    };

    // On the channel's loop: switches auto-read off, puts the wrapper's handler last in the
    // pipeline (after the handlers that turn bytes into Inbound) and starts reading.
    explicit AsyncChannel(std::shared_ptr<Channel> channel, Configuration configuration = {})
        : channel_(std::move(channel)),
          inlet_(std::make_shared<Inlet>(configuration.lowWatermark, configuration.highWatermark))
    {
        channel_->setOptionSync(ChannelOption::autoRead(), false);
        channel_->pipeline().addHandler(inlet_);
        inlet_->demand();
    }
    ~AsyncChannel() { channel_->close(); }
    AsyncChannel(const AsyncChannel&) = delete;
    AsyncChannel& operator=(const AsyncChannel&) = delete;

    const std::shared_ptr<Channel>& channel() const { return channel_; }

    // The next message; none once the input has ended or the channel closed. Fails with the error
    // that ended the input. From any thread, one at a time.
    Future<std::optional<Inbound>> next()
    {
        Promise<std::optional<Inbound>> taken(channel_->eventLoop());
        channel_->eventLoop().execute([inlet = inlet_, taken] { inlet->take(taken); });
        return taken.future();
    }
    // From any thread: the reader is done, whatever still comes. A waiting next() and every later one
    // yield none at once, what waits is dropped and nothing more is read; writes still go out.
    void stopReading()
    {
        onLoop([inlet = inlet_] { inlet->stop(); });
    }
    // From any thread: the user's work is cancelled. Reading stops as above, and a write that has not
    // gone out yet (held back by a peer that takes nothing) ends with CancellationError, as does every
    // later one, so that nothing the user awaits can keep it from ending. On the loop it takes effect
    // at once.
    void cancel()
    {
        onLoop([inlet = inlet_, outlet = outlet_] {
            inlet->stop();
            outlet->cancel();
        });
    }
    // From any thread; completes once the message is out.
    Future<void> write(Outbound message)
    {
        Promise<void> written(channel_->eventLoop());
        onLoop([channel = channel_, outlet = outlet_, written, message = std::move(message)]() mutable {
            outlet->write(*channel, AnyMessage(std::move(message)), written);
        });
        return written.future();
    }
    Future<void> close() { return channel_->close(); }
    // Messages received and not yet taken; on the channel's loop.
    std::size_t waiting() const { return inlet_->waiting(); }

private:
    template <class F> void onLoop(F step)
    {
        if (channel_->eventLoop().inEventLoop())
            step();
        else
            channel_->eventLoop().execute(std::move(step));
    }

    // The writes that have not gone out yet, so that a cancel can end them. On the channel's loop.
    class Outlet final : public std::enable_shared_from_this<Outlet> {
    public:
        void write(Channel& channel, AnyMessage message, const Promise<void>& written)
        {
            if (cancelled_) {
                written.fail(CancellationError());
                return;
            }
            const auto id = nextID_++;
            pending_.emplace_back(id, written);
            channel.writeAndFlush(std::move(message))
                .whenComplete([weak = this->weak_from_this(), id, written](const Result<void>& outcome) {
                    if (const auto self = weak.lock())
                        self->forget(id);
                    written.complete(outcome);
                });
        }
        void cancel()
        {
            cancelled_ = true;
            auto ended = std::move(pending_);
            pending_.clear();
            for (auto& [id, written] : ended)
                written.fail(CancellationError());
        }

    private:
        // Writes go out in order, so the one done is nearly always the oldest.
        void forget(std::uint64_t id)
        {
            const auto found = std::find_if(pending_.begin(), pending_.end(),
                                            [id](const auto& write) { return write.first == id; });
            if (found != pending_.end())
                pending_.erase(found);
        }

        bool cancelled_ = false;
        std::uint64_t nextID_ = 0;
        std::deque<std::pair<std::uint64_t, Promise<void>>> pending_;
    };

    class Inlet final : public ChannelHandler {
    public:
        Inlet(std::size_t low, std::size_t high)
            : high_(high == 0 ? 1 : high), low_(low < high_ ? low : high_ - 1)
        {}

        void handlerAdded(ChannelHandlerContext& ctx) override { ctx_ = &ctx; }
        void handlerRemoved(ChannelHandlerContext&) override
        {
            ctx_ = nullptr;
            ended_ = true;
            deliver();
        }
        // Wrapped before it connected: a read asked for then was not kept by every channel.
        void channelActive(ChannelHandlerContext& ctx) override
        {
            demand();
            ctx.fireChannelActive();
        }
        void channelRead(ChannelHandlerContext& ctx, AnyMessage data) override
        {
            if (auto* message = std::any_cast<Inbound>(&data)) {
                if (stopped_)
                    return;
                queue_.push_back(std::move(*message));
                // One handed straight to a waiting reader is not read ahead.
                deliver();
                if (queue_.size() >= high_)
                    producing_ = false;
            } else {
                ctx.fireChannelRead(std::move(data));
            }
        }
        void channelReadComplete(ChannelHandlerContext& ctx) override
        {
            demand();
            ctx.fireChannelReadComplete();
        }
        void channelInactive(ChannelHandlerContext& ctx) override
        {
            ended_ = true;
            deliver();
            ctx.fireChannelInactive();
        }
        void userInboundEventTriggered(ChannelHandlerContext& ctx, AnyMessage event) override
        {
            if (const auto* happened = std::any_cast<ChannelEvent>(&event);
                happened && *happened == ChannelEvent::inputClosed()) {
                ended_ = true;
                deliver();
            }
            ctx.fireUserInboundEventTriggered(std::move(event));
        }
        // The error ends the input and reaches the reader; it goes no further.
        void errorCaught(ChannelHandlerContext&, std::exception_ptr error) override
        {
            if (!error_)
                error_ = error;
            ended_ = true;
            deliver();
        }

        void take(const Promise<std::optional<Inbound>>& taken)
        {
            reader_ = taken;
            deliver();
            if (!producing_ && queue_.size() <= low_)
                producing_ = true;
            demand();
        }
        void demand()
        {
            if (ctx_ && !ended_ && producing_)
                ctx_->read();
        }
        void stop()
        {
            stopped_ = true;
            ended_ = true;
            queue_.clear();
            deliver();
        }
        std::size_t waiting() const { return queue_.size(); }

    private:
        void deliver()
        {
            if (!reader_)
                return;
            auto reader = std::move(*reader_);
            if (!queue_.empty()) {
                reader_.reset();
                std::optional<Inbound> message(std::move(queue_.front()));
                queue_.pop_front();
                reader.succeed(std::move(message));
            } else if (error_ && !stopped_) {
                reader_.reset();
                reader.fail(error_);
            } else if (ended_) {
                reader_.reset();
                reader.succeed(std::nullopt);
            } else {
                reader_ = std::move(reader);
            }
        }

        std::size_t high_;
        std::size_t low_;
        // Reading goes on: cleared at the high water mark, set again at the low one.
        bool producing_ = true;
        // The reader stopped reading: nothing is kept any more.
        bool stopped_ = false;
        ChannelHandlerContext* ctx_ = nullptr;
        std::deque<Inbound> queue_;
        std::optional<Promise<std::optional<Inbound>>> reader_;
        bool ended_ = false;
        std::exception_ptr error_;
    };

    std::shared_ptr<Channel> channel_;
    std::shared_ptr<Inlet> inlet_;
    std::shared_ptr<Outlet> outlet_ = std::make_shared<Outlet>();
};

} // namespace runtime
