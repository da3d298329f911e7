/*
 * Tracks running handlers by id and signals two events: stop to each handler, and done to whoever
 * waits. One mutex guards all state, and promises are completed only after it is released.
 */
#include "Korvane/RemotePortForward/AcceptHandlers.h"

namespace korvane {

std::optional<AcceptHandlers::Started> AcceptHandlers::start(runtime::EventLoop& loop)
{
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the insertion, so a handler either is seen by stop() or does
    // not start.
    if (stopped_)
        return std::nullopt;
    const auto id = nextID_++;
    runtime::Promise<void> stop(loop);
    running_.emplace(id, stop);
    return Started{id, stop.future()};
}

void AcceptHandlers::end(std::uint64_t id)
{
    std::unique_lock lock(mutex_);
    running_.erase(id);
    completeIfDone(lock);
}

void AcceptHandlers::stop()
{
    // Copies, because end() may erase the originals while these are being completed.
    std::vector<runtime::Promise<void>> told;
    {
        std::unique_lock lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        for (const auto& [id, promise] : running_)
            told.push_back(promise);
        // With nothing running, no end() will follow to release the waiters.
        if (running_.empty()) {
            completeIfDone(lock);
            return;
        }
    }
    // Outside the lock: a handler that stops at once ends itself from here.
    for (auto& promise : told)
        promise.succeed();
}

bool AcceptHandlers::stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::size_t AcceptHandlers::running() const
{
    std::lock_guard lock(mutex_);
    return running_.size();
}

runtime::Future<void> AcceptHandlers::whenDone(runtime::EventLoop& loop)
{
    std::lock_guard lock(mutex_);
    if (stopped_ && running_.empty())
        return loop.makeSucceededVoidFuture();
    runtime::Promise<void> done(loop);
    waiting_.push_back(done);
    return done.future();
}

// Expects the lock held and returns with it released if it completes anything. The swap hands each
// waiting promise to one caller, so none succeeds twice.
void AcceptHandlers::completeIfDone(std::unique_lock<std::mutex>& lock)
{
    if (!stopped_ || !running_.empty())
        return;
    std::vector<runtime::Promise<void>> done;
    done.swap(waiting_);
    // Outside the lock: a continuation may ask about this set again.
    lock.unlock();
    for (auto& promise : done)
        promise.succeed();
}

} // namespace korvane
