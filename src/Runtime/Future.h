#pragma once
// Promise<T> and Future<T>: the two ends of one asynchronous result, bound to an event loop.
// Only the first completion of a promise counts; later ones are ignored (timers that are never
// cancelled rely on this). Continuations run on the promise's loop, in the order they were added,
// whichever thread completes the promise and whenever they are added. One may run at once (the
// promise completes on its loop, or it is added there once everything before it has run) or later,
// queued to the loop: a continuation must not count on either. A future may also be awaited in a
// coroutine (co_await), which resumes on that loop.

#include "Runtime/EventLoop.h"
#include "Runtime/EventLoopError.h"

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace runtime {

template <class T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Either a value or an error.
template <class T> class Result {
public:
    Result(Stored<T> value) : v_(std::move(value)) {}
    Result(std::exception_ptr error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    const Stored<T>& value() const
    {
        if (!ok())
            std::rethrow_exception(std::get<1>(v_));
        return std::get<0>(v_);
    }
    Stored<T>& value()
    {
        if (!ok())
            std::rethrow_exception(std::get<1>(v_));
        return std::get<0>(v_);
    }
    std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(v_); }

private:
    std::variant<Stored<T>, std::exception_ptr> v_;
};

namespace detail {

template <class T> struct FutureState {
    using Callback = std::function<void(const Result<T>&)>;

    explicit FutureState(EventLoop& l) : loop(&l) {}
    EventLoop* loop;
    std::mutex mutex;
    std::optional<Result<T>> result;
    // Before the result: the continuations waiting for it. After: those not yet run, in the order
    // they were added, for the delivery under way to take.
    std::vector<Callback> callbacks;
    // A delivery is under way, or handed to the loop: a continuation added now joins its queue
    // instead of running ahead of the ones already there. Cleared under the lock, and only when
    // that queue is empty.
    bool delivering = false;

    static bool complete(const std::shared_ptr<FutureState>& self, Result<T> r)
    {
        {
            std::lock_guard lock(self->mutex);
            if (self->result)
                return false;
            self->result.emplace(std::move(r));
            if (self->callbacks.empty())
                return true;
            self->delivering = true;
        }
        if (self->loop->inEventLoop())
            deliver(self);
        else
            self->loop->execute([self] { deliver(self); });
        return true;
    }

    static void whenComplete(const std::shared_ptr<FutureState>& self, Callback cb)
    {
        const bool onLoop = self->loop->inEventLoop();
        {
            std::lock_guard lock(self->mutex);
            if (!self->result || self->delivering) {
                self->callbacks.push_back(std::move(cb));
                return;
            }
            if (!onLoop) {
                self->callbacks.push_back(std::move(cb));
                self->delivering = true;
            }
        }
        if (onLoop)
            cb(*self->result);
        else
            self->loop->execute([self] { deliver(self); });
    }

    // Runs the queued continuations on the loop, those added meanwhile included, until none is left.
    // Holds the state itself: a continuation may drop the last promise that held it.
    static void deliver(std::shared_ptr<FutureState> self)
    {
        for (;;) {
            std::vector<Callback> batch;
            {
                std::lock_guard lock(self->mutex);
                if (self->callbacks.empty()) {
                    self->delivering = false;
                    return;
                }
                batch.swap(self->callbacks);
            }
            std::size_t next = 0;
            try {
                // Each continuation is let go of once it has run: what it holds (a password, a
                // connection) must not outlive it while the rest of the batch runs.
                for (; next < batch.size(); ++next)
                    Callback(std::move(batch[next]))(*self->result);
            } catch (...) {
                // The error goes where any task's error goes; the later continuations keep their
                // place and run in a delivery of their own.
                {
                    std::lock_guard lock(self->mutex);
                    self->callbacks.insert(self->callbacks.begin(),
                                           std::make_move_iterator(batch.begin() + std::ptrdiff_t(next) + 1),
                                           std::make_move_iterator(batch.end()));
                }
                self->loop->execute([self] { deliver(self); });
                throw;
            }
        }
    }
};

} // namespace detail

template <class T> class Promise;

template <class T> class Future {
public:
    using Value = T;

    EventLoop& eventLoop() const { return *state_->loop; }
    bool isDone() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }
    // Continuations waiting for the result: what a long wait keeps alive.
    std::size_t waitingContinuations() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->callbacks.size();
    }

    void whenComplete(std::function<void(const Result<T>&)> cb) const
    {
        detail::FutureState<T>::whenComplete(state_, std::move(cb));
    }
    void whenSuccess(std::function<void(const Stored<T>&)> cb) const
    {
        whenComplete([cb = std::move(cb)](const Result<T>& r) {
            if (r.ok())
                cb(r.value());
        });
    }
    void whenFailure(std::function<void(std::exception_ptr)> cb) const
    {
        whenComplete([cb = std::move(cb)](const Result<T>& r) {
            if (!r.ok())
                cb(r.error());
        });
    }

    // fn(value) -> U; an exception thrown by fn fails the new future.
    template <class F> auto map(F fn) const;
    // fn(value) -> Future<U>.
    template <class F> auto flatMap(F fn) const;
    // fn(error) -> Future<T>; a success passes through.
    template <class F> Future<T> flatMapError(F fn) const;
    // fn(error) -> T; a success passes through.
    template <class F> Future<T> recover(F fn) const;
    // Completes the promise with this future's result.
    void cascade(Promise<T> promise) const;

    // Blocks the calling thread until the result exists and the loop has finished the task that
    // completed it, so that what that task held (a password, a connection) has been let go of by
    // then: a task that, after completing the promise, waits for a lock the waiting thread holds
    // never finishes, and neither does the wait. Ends also when the loop stops: with the result if it
    // came, else EventLoopError::stopped. On the loop's own thread, which could never deliver the
    // result, fails at once with EventLoopError::waitOnItsOwnThread.
    Stored<T> wait() const
    {
        EventLoop& loop = *state_->loop;
        if (loop.inEventLoop())
            throw EventLoopError(EventLoopError::Kind::waitOnItsOwnThread);
        auto released = std::make_shared<bool>(false);
        whenComplete([&loop, released](const Result<T>&) {
            // Queued behind the task under way, so it runs once that task has ended.
            loop.execute([&loop, released] { loop.release([&] { *released = true; }); });
        });
        loop.blockUntil([&] { return *released; });
        std::lock_guard lock(state_->mutex);
        if (!state_->result)
            throw EventLoopError(EventLoopError::Kind::stopped);
        return state_->result->value();
    }

    struct Awaiter {
        Future future;
        std::optional<Result<T>> result;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            future.whenComplete([this, h](const Result<T>& r) {
                result.emplace(r);
                h.resume();
            });
        }
        Stored<T> await_resume()
        {
            if constexpr (std::is_void_v<T>) {
                result->value();
                return {};
            } else {
                return std::move(result->value());
            }
        }
    };
    Awaiter operator co_await() const { return Awaiter{*this, std::nullopt}; }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T> class Promise {
public:
    explicit Promise(EventLoop& loop) : state_(std::make_shared<detail::FutureState<T>>(loop)) {}

    Future<T> future() const { return Future<T>(state_); }
    EventLoop& eventLoop() const { return *state_->loop; }

    template <class U = T>
    requires(!std::is_void_v<U>) bool succeed(U value) const
    {
        return detail::FutureState<T>::complete(state_, Result<T>(Stored<T>(std::move(value))));
    }
    template <class U = T>
    requires std::is_void_v<U>
    bool succeed() const { return detail::FutureState<T>::complete(state_, Result<T>(std::monostate{})); }
    bool fail(std::exception_ptr error) const
    {
        return detail::FutureState<T>::complete(state_, Result<T>(std::move(error)));
    }
    template <class E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>) bool fail(E error) const
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }
    bool complete(Result<T> r) const { return detail::FutureState<T>::complete(state_, std::move(r)); }
    void completeWith(const Future<T>& f) const { f.cascade(*this); }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

namespace detail {
template <class X> struct IsFuture : std::false_type {};
template <class X> struct IsFuture<Future<X>> : std::true_type {};

// What fn() returns, or what it throws. Kept apart from completing a promise with it: what that
// completion throws is a continuation's error, which goes on to whoever completed the promise this
// one follows (in the end a task of the loop, which reports it), never into a promise complete by then.
template <class R, class F> Result<R> attempt(F&& fn)
{
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return Result<R>(std::monostate{});
        } else {
            return Result<R>(fn());
        }
    } catch (...) {
        return Result<R>(std::current_exception());
    }
}

template <class U, class F, class Arg> void runInto(const Promise<U>& p, F& fn, Arg&& arg)
{
    p.complete(attempt<U>([&]() -> U {
        if constexpr (std::is_same_v<std::decay_t<Arg>, std::monostate>)
            return fn();
        else
            return fn(std::forward<Arg>(arg));
    }));
}

template <class T, class F> struct MapResult {
    using type =
        std::conditional_t<std::is_void_v<T>, std::invoke_result<F>, std::invoke_result<F, const Stored<T>&>>;
};
} // namespace detail

template <class T> template <class F> auto Future<T>::map(F fn) const
{
    using U = typename detail::MapResult<T, F>::type::type;
    Promise<U> p(eventLoop());
    whenComplete([p, fn = std::move(fn)](const Result<T>& r) mutable {
        if (!r.ok()) {
            p.fail(r.error());
            return;
        }
        detail::runInto(p, fn, r.value());
    });
    return p.future();
}

template <class T> template <class F> auto Future<T>::flatMap(F fn) const
{
    using FU = typename detail::MapResult<T, F>::type::type;
    static_assert(detail::IsFuture<FU>::value, "flatMap needs a function returning a Future");
    using U = typename FU::Value;
    Promise<U> p(eventLoop());
    whenComplete([p, fn = std::move(fn)](const Result<T>& r) mutable {
        if (!r.ok()) {
            p.fail(r.error());
            return;
        }
        auto next = detail::attempt<FU>([&]() -> FU {
            if constexpr (std::is_void_v<T>)
                return fn();
            else
                return fn(r.value());
        });
        if (next.ok())
            next.value().cascade(p);
        else
            p.fail(next.error());
    });
    return p.future();
}

template <class T> template <class F> Future<T> Future<T>::flatMapError(F fn) const
{
    Promise<T> p(eventLoop());
    whenComplete([p, fn = std::move(fn)](const Result<T>& r) mutable {
        if (r.ok()) {
            p.complete(r);
            return;
        }
        auto next = detail::attempt<Future<T>>([&]() -> Future<T> { return fn(r.error()); });
        if (next.ok())
            next.value().cascade(p);
        else
            p.fail(next.error());
    });
    return p.future();
}

template <class T> template <class F> Future<T> Future<T>::recover(F fn) const
{
    Promise<T> p(eventLoop());
    whenComplete([p, fn = std::move(fn)](const Result<T>& r) mutable {
        if (r.ok()) {
            p.complete(r);
            return;
        }
        p.complete(detail::attempt<T>([&]() -> T {
            if constexpr (std::is_void_v<T>)
                fn(r.error());
            else
                return fn(r.error());
        }));
    });
    return p.future();
}

template <class T> void Future<T>::cascade(Promise<T> promise) const
{
    whenComplete([promise](const Result<T>& r) { promise.complete(r); });
}

// ---- EventLoop helpers that need the complete Promise/Future ----

template <class T> Promise<T> EventLoop::makePromise()
{
    return Promise<T>(*this);
}

template <class T> Future<T> EventLoop::makeSucceededFuture(T value)
{
    Promise<T> p(*this);
    p.succeed(std::move(value));
    return p.future();
}

inline Future<void> EventLoop::makeSucceededVoidFuture()
{
    Promise<void> p(*this);
    p.succeed();
    return p.future();
}

template <class T> Future<T> EventLoop::makeFailedFuture(std::exception_ptr error)
{
    Promise<T> p(*this);
    p.fail(error);
    return p.future();
}

template <class F> auto EventLoop::submit(F fn) -> Future<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    Promise<R> p(*this);
    execute([p, fn = std::move(fn)]() mutable { detail::runInto(p, fn, std::monostate{}); });
    return p.future();
}

} // namespace runtime
