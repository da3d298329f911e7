#pragma once
// The threads on which a server runs its delegates' operations, which may block. At most `threads`
// run at once; work waits in a queue of at most `queueLength` while all of them are busy, and work
// beyond that is refused, so no client can make the server start threads or hold work without
// bound. Threads start on demand and stay until the pool is destroyed; a thread busy in a delegate
// call then ends once that call returns.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace korvane {

class DelegatePool {
public:
    enum class Admission {
        // Runs when a thread is free; waits in the queue meanwhile; refused when the queue is full.
        queued,
        // Holds its thread for a long time (a shell): needs a thread now, and leaves at least one
        // thread to the other work; refused otherwise, never queued behind running shells.
        dedicated,
        // Clean-up that must happen (terminating a command, closing a file): queued past the bound.
        always,
    };

    DelegatePool(std::size_t threads, std::size_t queueLength);
    ~DelegatePool();
    DelegatePool(const DelegatePool&) = delete;
    DelegatePool& operator=(const DelegatePool&) = delete;

    // False when the job was refused (it is dropped without running). Any thread; the job runs with
    // the caller's SIGPIPE mask (see runtime::EventLoop::onCallersBehalf).
    bool submit(std::function<void()> job, Admission admission = Admission::queued);

    // True once no job runs or waits; false when the bound ran out first.
    bool waitUntilIdle(std::chrono::milliseconds bound) const;
    // Threads started and not yet ended.
    std::size_t threadCount() const;
    // The most threads that ever ran at once.
    std::size_t peakThreadCount() const;

    // Four per core (at least eight): enough for blocking file-system calls, few enough to bound.
    static std::size_t defaultThreadCount();

private:
    struct State;
    static void work(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

} // namespace korvane
