#pragma once
// One event loop: one asio io_context driven by one thread of its own. Everything of one
// connection runs on the loop it was pinned to; other threads hand work over with execute().
//
// Shape of the runtime (for the engine and the client library):
//  - EventLoop / EventLoopGroup: loops and a group of them (a connection is pinned to one loop).
//  - Promise<T> / Future<T> (Future.h): the first completion wins; continuations always run on
//    the promise's loop. Futures can be awaited in C++20 coroutines; Task<T> (Task.h) is a
//    coroutine started on a loop with spawn(), giving a Future<T>.
//  - Scheduled (Scheduled.h): a loop-bound timer handle from scheduleTask().
//  - Channel, ChannelPipeline, ChannelHandler, ChannelHandlerContext: a channel with a pipeline of
//    handlers; messages travel as std::any (AnyMessage), so any library can pass its own types.
//  - SocketChannel + ClientBootstrap: a TCP channel whose reads and writes are runtime::Bytes.
// Loops must outlive every future, timer and channel bound to them.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace runtime {

template <class T> class Promise;
template <class T> class Future;
class Scheduled;

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs fn on this loop's thread, after the work already queued.
    void execute(std::function<void()> fn);
    // True when the caller runs on this loop's thread.
    bool inEventLoop() const;
    // Runs fn on this loop after delay; cancel() through the handle stops it if not yet run.
    Scheduled scheduleTask(std::chrono::nanoseconds delay, std::function<void()> fn);

    template <class T = void> Promise<T> makePromise();
    template <class T> Future<T> makeSucceededFuture(T value);
    Future<void> makeSucceededVoidFuture();
    template <class T = void> Future<T> makeFailedFuture(std::exception_ptr error);
    // Runs fn on the loop and completes the returned future with its result or exception.
    template <class F> auto submit(F fn) -> Future<std::invoke_result_t<F>>;

    asio::io_context& context() { return context_; }
    // The loop the calling thread runs, or nullptr.
    static EventLoop* current();
    // Starts a thread for work done on a caller's behalf. A loop's thread blocks SIGPIPE for its
    // own writes; a thread started from it begins with the caller's mask instead, so that neither
    // it nor a program it starts finds SIGPIPE blocked.
    static std::thread startThread(std::function<void()> body);
    // The same for work handed to a thread someone else started (a shared worker pool, whose
    // threads may have been made on a loop's thread): `body` runs with the caller's SIGPIPE mask,
    // wherever it runs, and leaves that thread so.
    static std::function<void()> onCallersBehalf(std::function<void()> body);

    // Stops the loop and joins its thread; queued work that has not run is dropped, and threads
    // waiting for a future of this loop stop waiting.
    void shutdown();

private:
    template <class T> friend class Future;
    // For a thread that waits for a future of this loop: blocks until `released()` holds or the loop
    // has stopped for good; `released` is read under the lock that release() holds while it runs
    // `change`. True when released. The waiter keeps the lock alive, also past the loop.
    bool blockUntil(const std::function<bool()>& released) const;
    void release(const std::function<void()>& change) const;

    struct Waiters;
    std::shared_ptr<Waiters> waiters_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
    // Cleared once the thread is joined: a thread started later may be given the same id.
    std::atomic<std::thread::id> threadId_;
    // Whether SIGPIPE was blocked by whoever made the loop, apart from any loop's own blocking.
    bool callerBlocksPipeSignal_ = false;
};

} // namespace runtime

#include "Runtime/Future.h"
