#include "Korvane/Server/DelegatePool.h"

#include "Runtime/EventLoop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvane {

struct DelegatePool::State {
    State(std::size_t threads, std::size_t queueLength)
        : maxThreads(std::max<std::size_t>(threads, 1)), maxQueue(queueLength)
    {}
    const std::size_t maxThreads;
    const std::size_t maxQueue;
    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    mutable std::condition_variable drained;
    std::deque<std::function<void()>> queue;
    // Threads started and not ended; of them, those waiting for work (a thread counts as waiting
    // from the moment it is started) and those running a job.
    std::size_t started = 0;
    std::size_t waiting = 0;
    std::size_t busy = 0;
    std::size_t peak = 0;
    std::size_t dedicatedRunning = 0;
    bool stopping = false;
};

DelegatePool::DelegatePool(std::size_t threads, std::size_t queueLength)
    : state_(std::make_shared<State>(threads, queueLength))
{}

DelegatePool::~DelegatePool()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Threads finish what is queued, then end; they hold the state, not the pool.
    state_->workAvailable.notify_all();
}

std::size_t DelegatePool::defaultThreadCount()
{
    return std::max<std::size_t>(4 * std::thread::hardware_concurrency(), 8);
}

bool DelegatePool::submit(std::function<void()> job, Admission admission)
{
    // Usually submitted from a loop's thread: the job, and what it starts, runs with the mask of
    // whoever made the loop, not with the loop's own block, nor with that of whichever caller
    // started the thread it runs on.
    job = runtime::EventLoop::onCallersBehalf(std::move(job));
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopping)
        return false;
    // Jobs already queued go to the waiting threads first.
    const bool threadFree = s.queue.size() < s.waiting;
    const bool canStart = s.started < s.maxThreads;
    bool start = false;
    switch (admission) {
    case Admission::queued:
        if (!threadFree && !canStart && s.queue.size() - s.waiting >= s.maxQueue)
            return false;
        start = !threadFree && canStart;
        break;
    case Admission::dedicated: {
        const std::size_t cap = s.maxThreads > 1 ? s.maxThreads - 1 : 1;
        if (s.dedicatedRunning >= cap || (!threadFree && !canStart))
            return false;
        start = !threadFree;
        ++s.dedicatedRunning;
        job = [state = state_, job = std::move(job)] {
            struct Release {
                State& s;
                ~Release()
                {
                    std::lock_guard lock(s.mutex);
                    --s.dedicatedRunning;
                }
            } release{*state};
            job();
        };
        break;
    }
    case Admission::always:
        start = !threadFree && canStart;
        break;
    }
    if (start) {
        try {
            runtime::EventLoop::startThread([state = state_] { work(state); }).detach();
        } catch (const std::system_error&) {
            if (admission == Admission::dedicated)
                --s.dedicatedRunning;
            if (admission != Admission::always || s.started == 0)
                return false;
            start = false;
        }
    }
    if (start) {
        ++s.started;
        ++s.waiting;
        s.peak = std::max(s.peak, s.started);
    }
    s.queue.push_back(std::move(job));
    lock.unlock();
    s.workAvailable.notify_one();
    return true;
}

void DelegatePool::work(const std::shared_ptr<State>& state)
{
    auto& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.workAvailable.wait(lock, [&] { return !s.queue.empty() || s.stopping; });
        if (s.queue.empty())
            break;
        auto job = std::move(s.queue.front());
        s.queue.pop_front();
        --s.waiting;
        ++s.busy;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own outcome; nothing may end the thread.
        }
        job = nullptr;
        lock.lock();
        --s.busy;
        ++s.waiting;
        if (s.busy == 0 && s.queue.empty())
            s.drained.notify_all();
    }
    --s.waiting;
    --s.started;
}

bool DelegatePool::waitUntilIdle(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(state_->mutex);
    return state_->drained.wait_for(lock, bound,
                                    [this] { return state_->busy == 0 && state_->queue.empty(); });
}

std::size_t DelegatePool::threadCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

std::size_t DelegatePool::peakThreadCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->peak;
}

} // namespace korvane
