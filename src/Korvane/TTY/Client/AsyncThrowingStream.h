#pragma once

#include "Runtime/Future.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

// An asynchronous sequence with unbounded buffering: the producing end yields elements and finishes
// once, normally or with an error; the consumer asks for the next element and gets nothing after a
// normal finish, or the error. Every element yielded before the finish reaches the consumer first.
// Both ends may be used from any thread; the consumer's futures complete on the stream's loop.
template <class T> class AsyncThrowingStream {
    struct State {
        explicit State(runtime::EventLoop& l) : loop(&l) {}
        runtime::EventLoop* loop;
        std::mutex mutex;
        std::deque<T> buffered;
        bool finished = false;
        std::exception_ptr error;
        std::optional<runtime::Promise<std::optional<T>>> waiting;
        std::function<void(const T&)> onTaken;
    };

public:
    class Continuation {
    public:
        // False once the stream has finished (the element is dropped).
        bool yield(T element) const
        {
            std::optional<runtime::Promise<std::optional<T>>> waiter;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished)
                    return false;
                if (!state_->waiting) {
                    state_->buffered.push_back(std::move(element));
                    return true;
                }
                waiter.swap(state_->waiting);
            }
            if (state_->onTaken)
                state_->onTaken(element);
            waiter->succeed(std::optional<T>(std::move(element)));
            return true;
        }
        // Only the first finish counts.
        void finish(std::exception_ptr error = nullptr) const
        {
            std::optional<runtime::Promise<std::optional<T>>> waiter;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished)
                    return;
                state_->finished = true;
                state_->error = error;
                waiter.swap(state_->waiting);
            }
            if (!waiter)
                return;
            if (error)
                waiter->fail(error);
            else
                waiter->succeed(std::optional<T>());
        }

    private:
        friend class AsyncThrowingStream;
        explicit Continuation(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    explicit AsyncThrowingStream(runtime::EventLoop& loop) : state_(std::make_shared<State>(loop)) {}

    Continuation continuation() const { return Continuation(state_); }
    // Called with each element as the consumer takes it (on the consumer's thread, or the
    // producer's when the consumer was already waiting), so a producer can bound what waits. Set
    // before the stream is used.
    void onTaken(std::function<void(const T&)> hook) const { state_->onTaken = std::move(hook); }
    runtime::EventLoop& eventLoop() const { return *state_->loop; }

    // The next element; nothing once finished normally; the error once finished with one. One
    // request at a time.
    runtime::Future<std::optional<T>> next() const
    {
        runtime::Promise<std::optional<T>> promise(*state_->loop);
        std::unique_lock lock(state_->mutex);
        if (!state_->buffered.empty()) {
            auto element = std::move(state_->buffered.front());
            state_->buffered.pop_front();
            lock.unlock();
            if (state_->onTaken)
                state_->onTaken(element);
            promise.succeed(std::optional<T>(std::move(element)));
        } else if (state_->finished) {
            auto error = state_->error;
            lock.unlock();
            if (error)
                promise.fail(error);
            else
                promise.succeed(std::optional<T>());
        } else {
            state_->waiting.emplace(promise);
        }
        return promise.future();
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace korvane
