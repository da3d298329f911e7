/*
 * Moves bytes between an SSH channel and a TCP connection, one ProxyChannelHandler on each, both
 * sharing a ProxyRelay. A handler passes what it reads to send, which writes it to the opposite
 * channel and counts it until the write completes; those counts stop and restart reading on the
 * source side. End of input and loss of a channel lead to finish, which shuts both sides down. The
 * two channels may run on different loops, so the shared state is guarded by mutex_, which is
 * released before calling into a channel.
 */
#include "Korvane/DirectTCPIP/ProxyChannelHandler.h"

#include "Korvane/ChannelBytes.h"
#include "Runtime/Bytes.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

namespace korvane {

namespace {
// Measures a message for the pending count. A type not listed here counts as zero, so it adds
// nothing towards a pause.
std::size_t byteCount(const runtime::AnyMessage& message)
{
    if (const auto* buffer = std::any_cast<rendossh::ByteBuffer>(&message))
        return buffer->readableBytes();
    if (const auto* bytes = std::any_cast<runtime::Bytes>(&message))
        return bytes->size();
    if (const auto* shared = std::any_cast<runtime::SharedBytes>(&message); shared && *shared)
        return (*shared)->size();
    return 0;
}

void closeWhenActive(const std::shared_ptr<runtime::Channel>& channel)
{
    if (channel && channel->isActive())
        channel->close();
}
} // namespace

void ProxyRelay::send(Side to, runtime::AnyMessage bytes)
{
    auto c = channel(to);
    if (!c)
        return; // the other side has gone: dropped
    // The side that produced these bytes is the one to slow down when the destination falls
    // behind.
    const auto from = to == Side::ssh ? Side::tcp : Side::ssh;
    if (to == Side::tcp) {
        if (auto b = channelBytes(bytes))
            bytes = b->readableBytesVector();
    }
    // Measured after the conversion and before the move, so the completion subtracts exactly what
    // was added.
    const std::size_t size = byteCount(bytes);
    bool pause = false;
    {
        // Counted before the write starts, because its completion may run on another thread or
        // before writeAndFlush returns.
        std::lock_guard lock(mutex_);
        if (to == Side::tcp)
            ++pendingTCPWrites_;
        auto& pending = pendingBytes_[static_cast<int>(to)];
        pending += size;
        auto& paused = paused_[static_cast<int>(from)];
        // Only the change from reading to paused posts an update; further sends above the limit
        // find paused already set.
        if (pending > limit_ && !paused)
            pause = paused = true;
    }
    // Called without the lock, since updateReading takes mutex_ again through channel() and
    // std::mutex is not recursive.
    if (pause)
        updateReading(from);
    auto self = shared_from_this();
    // Runs for failed writes as well, so the counts still come back down. The captured self keeps
    // the relay alive until then.
    c->writeAndFlush(std::move(bytes)).whenComplete([self, to, from, size](const runtime::Result<void>&) {
        bool close = false;
        bool resume = false;
        {
            std::lock_guard lock(self->mutex_);
            // After finish has run, the write that brings the count to zero is the one that closes
            // the TCP side.
            if (to == Side::tcp)
                close = --self->pendingTCPWrites_ == 0 && self->finished_;
            auto& pending = self->pendingBytes_[static_cast<int>(to)];
            pending -= size;
            auto& paused = self->paused_[static_cast<int>(from)];
            // The gap between the two thresholds avoids switching on every write. With the default
            // limit of 262144, reading pauses at 262145 pending bytes and resumes at 131072 or
            // fewer.
            if (paused && pending <= self->limit_ / 2) {
                paused = false;
                resume = true;
            }
        }
        if (resume)
            self->updateReading(from);
        if (close)
            closeWhenActive(self->channel(Side::tcp));
    });
}

void ProxyRelay::updateReading(Side side)
{
    auto c = channel(side);
    if (!c)
        return;
    // The decision is read when the task runs, not when it was posted: a resume decided on the
    // other side's loop can be posted before the stop that this side's loop decided just before
    // it, and the last task to run must leave the state that holds now.
    auto self = shared_from_this();
    c->eventLoop().execute([self, c, side] {
        if (!c->isActive())
            return;
        bool on = false;
        {
            std::lock_guard lock(self->mutex_);
            const auto i = static_cast<int>(side);
            on = !self->paused_[i];
            // Several updates may be queued for one change; those that find the channel already in
            // the wanted state do nothing.
            if (self->readingStopped_[i] == !on)
                return;
            self->readingStopped_[i] = !on;
        }
        c->setOptionSync(runtime::ChannelOption::autoRead(), on);
        if (on)
            c->pipeline().read();
    });
}

void ProxyRelay::attach(Side side, const std::shared_ptr<runtime::Channel>& channel)
{
    std::lock_guard lock(mutex_);
    if (side == Side::ssh)
        ssh_ = channel;
    else
        tcp_ = channel;
}

std::shared_ptr<runtime::Channel> ProxyRelay::channel(Side side) const
{
    std::lock_guard lock(mutex_);
    // Gives a strong reference, or null if the side was never attached or the SSH channel has been
    // destroyed, so callers check it.
    return side == Side::ssh ? ssh_.lock() : tcp_;
}

void ProxyRelay::inputEnded(Side side)
{
    bool both = false;
    {
        std::lock_guard lock(mutex_);
        (side == Side::ssh ? sshInputEnded_ : tcpInputEnded_) = true;
        // Setting one flag and testing both under one lock ensures that, when the two ends arrive
        // on different loops, the later one sees both.
        both = sshInputEnded_ && tcpInputEnded_;
    }
    const auto other = side == Side::ssh ? Side::tcp : Side::ssh;
    // Closes only the output half, so data can still flow in the opposite direction.
    if (auto c = channel(other); c && c->isActive())
        c->close(runtime::CloseMode::output);
    if (both)
        finish();
}

// Which side went away makes no difference: losing either one ends the relay.
void ProxyRelay::gone(Side)
{
    finish();
}

void ProxyRelay::finish()
{
    int pending = 0;
    {
        std::lock_guard lock(mutex_);
        // Both handlers may report an end, and closing a channel can lead back here, so only the
        // first call proceeds.
        if (finished_)
            return;
        finished_ = true;
        // Read under the lock that sets finished_, so exactly one place starts the TCP close. With
        // two writes pending, it is left to the completion that takes the count from 1 to 0; with
        // none, it happens below.
        pending = pendingTCPWrites_;
    }
    // Each side closes once what was written to it has gone out.
    if (auto ssh = channel(Side::ssh); ssh && ssh->isActive())
        ssh->close(runtime::CloseMode::output).whenComplete([ssh](const runtime::Result<void>&) {
            // The full close follows the output close whatever its result, so a failed half-close
            // does not leave the channel open.
            closeWhenActive(ssh);
        });
    if (pending == 0)
        closeWhenActive(channel(Side::tcp));
}

void ProxyChannelHandler::channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data)
{
    // The data is not fired further along this pipeline; it leaves through the opposite channel.
    relay_->send(side_ == ProxyRelay::Side::ssh ? ProxyRelay::Side::tcp : ProxyRelay::Side::ssh,
                 std::move(data));
}

void ProxyChannelHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                    runtime::AnyMessage event)
{
    if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed()) {
        // Consumed here, because the relay decides when the channel closes. Other events travel
        // on.
        relay_->inputEnded(side_);
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void ProxyChannelHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    // The relay is told first, then later handlers still learn that the channel is inactive.
    relay_->gone(side_);
    ctx.fireChannelInactive();
}

} // namespace korvane
