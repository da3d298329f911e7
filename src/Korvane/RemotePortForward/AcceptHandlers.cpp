#include "Korvane/RemotePortForward/AcceptHandlers.h"

namespace korvane {

void AcceptHandlers::started()
{
    std::lock_guard lock(mutex_);
    ++running_;
}

void AcceptHandlers::ended()
{
    std::vector<runtime::Promise<void>> idle;
    {
        std::lock_guard lock(mutex_);
        if (running_ > 0)
            --running_;
        if (running_ == 0)
            idle.swap(waiting_);
    }
    // Outside the lock: a continuation may start another handler.
    for (auto& promise : idle)
        promise.succeed();
}

runtime::Future<void> AcceptHandlers::whenIdle(runtime::EventLoop& loop)
{
    std::lock_guard lock(mutex_);
    if (running_ == 0)
        return loop.makeSucceededVoidFuture();
    runtime::Promise<void> idle(loop);
    waiting_.push_back(idle);
    return idle.future();
}

} // namespace korvane
