#pragma once
// Runs a delegate's operation off the event loop, on a thread of its own, and hands its outcome
// back to `loop` through a promise. Delegates may block and may throw. A DelegateTasks count lets
// the owner of the loops wait until no such thread can still reach them.

#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace korvane {

class DelegateTasks {
public:
    void started()
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void finished()
    {
        std::lock_guard lock(mutex_);
        if (--running_ == 0)
            idle_.notify_all();
    }
    // True once no task runs; false when the bound ran out first.
    bool waitUntilIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, bound, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

template <class F>
auto detachedTask(runtime::EventLoop& loop, const std::shared_ptr<DelegateTasks>& tasks, F fn)
    -> runtime::Future<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    runtime::Promise<T> promise(loop);
    if (tasks)
        tasks->started();
    std::thread([promise, tasks, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise.succeed();
            } else {
                promise.succeed(fn());
            }
        } catch (...) {
            promise.fail(std::current_exception());
        }
        if (tasks)
            tasks->finished();
    }).detach();
    return promise.future();
}

} // namespace korvane
