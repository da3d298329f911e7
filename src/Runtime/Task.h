#pragma once
// A coroutine that runs on an event loop: write `runtime::Task<T> f() { … co_await future; … }`
// and start it with spawn(loop, f()), which returns a Future<T> of its result. Awaited futures
// resume the coroutine on their own loop.

#include "Runtime/Future.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace runtime {

template <class T> class Task;

namespace detail {
template <class T> struct TaskPromiseBase {
    std::optional<Promise<T>> out;
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception()
    {
        if (!out || out->fail(std::current_exception()))
            return;
        // The result was in already: a continuation threw as it was delivered. Its error goes where
        // any task's error goes, not into the complete promise.
        out->eventLoop().execute([error = std::current_exception()] { std::rethrow_exception(error); });
    }
};
} // namespace detail

template <class T> class Task {
public:
    struct promise_type : detail::TaskPromiseBase<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_value(T value)
        {
            if (this->out)
                this->out->succeed(std::move(value));
        }
    };
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        if (h_)
            h_.destroy();
    }
    std::coroutine_handle<promise_type> release() { return std::exchange(h_, {}); }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

template <> class Task<void> {
public:
    struct promise_type : detail::TaskPromiseBase<void> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_void()
        {
            if (this->out)
                this->out->succeed();
        }
    };
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        if (h_)
            h_.destroy();
    }
    std::coroutine_handle<promise_type> release() { return std::exchange(h_, {}); }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

// Starts the task on the loop; the future completes with what the coroutine returns or throws.
template <class T> Future<T> spawn(EventLoop& loop, Task<T> task)
{
    auto h = task.release();
    Promise<T> p(loop);
    h.promise().out.emplace(p);
    loop.execute([h] { h.resume(); });
    return p.future();
}

} // namespace runtime
