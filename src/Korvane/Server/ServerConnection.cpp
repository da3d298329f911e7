/*
 * Keeps the state of one admitted connection until it ends: its place in the shared counter, the
 * login timer, its session count and its forwarding listeners. Both handlerRemoved() and
 * channelInactive() lead to end(), which does its work once, whichever comes first. After that,
 * new reservations are refused and a late login is ignored.
 */
#include "Korvane/Server/ServerConnection.h"

#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

ServerConnection::ServerConnection(std::shared_ptr<ServerConnectionCounter> counter,
                                   std::chrono::nanoseconds loginGraceTime,
                                   std::shared_ptr<spdlog::logger> logger)
    : counter_(std::move(counter)), loginGraceTime_(loginGraceTime), logger_(std::move(logger))
{}

ServerConnection::~ServerConnection()
{
    // Releases the count only if end() never ran, for instance when the guard was never added to a
    // pipeline.
    graceTimer_.cancel();
    if (!released_ && counter_)
        counter_->released(authenticated_);
}

void ServerConnection::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    auto channel = ctx.channel().shared_from_this();
    channel_ = channel;
    // A strong pointer in the timer would keep an ended connection's state alive for as long as
    // the task is held.
    std::weak_ptr<ServerConnection> weak = shared_from_this();
    graceTimer_ = ctx.eventLoop().scheduleTask(loginGraceTime_, [weak] {
        auto self = weak.lock();
        if (!self || self->authenticated_ || self->ended_)
            return;
        auto channel = self->channel_.lock();
        if (!channel)
            return;
        if (self->logger_)
            self->logger_->info("Login grace time exceeded; closing the connection from {}",
                                channel->remoteAddress() ? channel->remoteAddress()->address().to_string()
                                                         : std::string("an unknown address"));
        channel->close();
    });
}

void ServerConnection::handlerRemoved(runtime::ChannelHandlerContext&)
{
    end();
}

void ServerConnection::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    end();
    ctx.fireChannelInactive();
}

void ServerConnection::authenticated(std::optional<std::string> forcedCommand)
{
    // A second call, or one after end(), would lower the counter's unauthenticated count twice for
    // one connection and wrap it below zero.
    if (authenticated_ || ended_)
        return;
    authenticated_ = true;
    forcedCommand_ = std::move(forcedCommand);
    graceTimer_.cancel();
    if (counter_)
        counter_->authenticated();
}

void ServerConnection::end()
{
    if (ended_)
        return;
    ended_ = true;
    graceTimer_.cancel();
    if (!released_ && counter_) {
        released_ = true;
        counter_->released(authenticated_);
    }
    // The map is emptied before any stop function runs, so one that calls back into
    // forwardCancelled() cannot disturb the loop.
    auto forwards = std::move(forwards_);
    forwards_.clear();
    for (auto& [address, stop] : forwards)
        stop();
}

bool ServerConnection::reserveSession(std::size_t cap)
{
    if (ended_ || sessions_ >= cap)
        return false;
    ++sessions_;
    return true;
}

void ServerConnection::sessionClosed()
{
    if (sessions_ > 0)
        --sessions_;
}

bool ServerConnection::reserveForward(std::size_t cap)
{
    // Pending requests count too, or a burst could pass the cap before any listener opens: with a
    // cap of 16, 14 granted and 2 pending refuse the next.
    if (ended_ || forwards_.size() + pendingForwards_ >= cap)
        return false;
    ++pendingForwards_;
    return true;
}

void ServerConnection::forwardGranted(const std::string& host, int port, std::function<void()> stop)
{
    if (pendingForwards_ > 0)
        --pendingForwards_;
    // end() has already gone through the map, so a listener stored now would never be stopped.
    if (ended_) {
        stop();
        return;
    }
    // A second grant of the same address replaced the first listener; the newest stop is the one.
    forwards_[{host, port}] = std::move(stop);
}

void ServerConnection::forwardRefused()
{
    if (pendingForwards_ > 0)
        --pendingForwards_;
}

void ServerConnection::forwardCancelled(const std::string& host, int port)
{
    // Forgets the stop function without calling it.
    forwards_.erase({host, port});
}

} // namespace korvane
