#include "Runtime/EventLoop.h"

#include "Runtime/EscapedError.h"
#include "Runtime/Scheduled.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>

namespace runtime {

namespace {
thread_local EventLoop* currentLoop = nullptr;

sigset_t pipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool pipeSignalBlockedHere()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}
} // namespace

struct EventLoop::Waiters {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

struct Scheduled::State {
    explicit State(asio::io_context& c) : timer(c) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
    EventLoop* loop = nullptr;
};

void Scheduled::cancel() const
{
    if (!state_)
        return;
    state_->cancelled = true;
    auto s = state_;
    s->loop->execute([s] { s->timer.cancel(); });
}

EventLoop::EventLoop() : waiters_(std::make_shared<Waiters>())
{
    const EventLoop* creator = current();
    callerBlocksPipeSignal_ = creator ? creator->callerBlocksPipeSignal_ : pipeSignalBlockedHere();
    guard_.emplace(context_.get_executor());
    std::atomic<bool> started{false};
    thread_ = std::thread([this, &started] {
        // A write to a pipe whose reader has gone (a command that closed its input) fails with EPIPE,
        // which the writer handles; the signal it also raises, directed at the writing thread, would
        // end the whole process. Threads this one starts inherit the block: see startThread.
        const sigset_t blocked = pipeSignal();
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        currentLoop = this;
        threadId_ = std::this_thread::get_id();
        started = true;
        started.notify_all();
        // A task that throws must not end the thread (and the process): the error is reported and
        // the loop runs on. asio lets run() be called again after a handler threw.
        for (;;) {
            try {
                context_.run();
                break;
            } catch (...) {
                reportEscapedError("a task on the event loop", std::current_exception());
            }
        }
        currentLoop = nullptr;
    });
    started.wait(false);
}

EventLoop::~EventLoop()
{
    shutdown();
}

void EventLoop::shutdown()
{
    if (!thread_.joinable())
        return;
    guard_.reset();
    context_.stop();
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
    } else {
        thread_.join();
        // A thread started from now on may be given the ended thread's id.
        threadId_ = std::thread::id();
    }
    {
        std::lock_guard lock(waiters_->mutex);
        waiters_->stopped = true;
    }
    waiters_->changed.notify_all();
}

bool EventLoop::blockUntil(const std::function<bool()>& released) const
{
    const auto waiters = waiters_;
    std::unique_lock lock(waiters->mutex);
    waiters->changed.wait(lock, [&] { return released() || waiters->stopped; });
    return released();
}

void EventLoop::release(const std::function<void()>& change) const
{
    {
        std::lock_guard lock(waiters_->mutex);
        change();
    }
    waiters_->changed.notify_all();
}

void EventLoop::execute(std::function<void()> fn)
{
    asio::post(context_, std::move(fn));
}

bool EventLoop::inEventLoop() const
{
    return std::this_thread::get_id() == threadId_;
}

EventLoop* EventLoop::current()
{
    return currentLoop;
}

std::function<void()> EventLoop::onCallersBehalf(std::function<void()> body)
{
    const EventLoop* loop = current();
    const bool block = loop ? loop->callerBlocksPipeSignal_ : pipeSignalBlockedHere();
    return [block, body = std::move(body)] {
        const sigset_t pipe = pipeSignal();
        pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
        body();
    };
}

std::thread EventLoop::startThread(std::function<void()> body)
{
    return std::thread(onCallersBehalf(std::move(body)));
}

Scheduled EventLoop::scheduleTask(std::chrono::nanoseconds delay, std::function<void()> fn)
{
    auto state = std::make_shared<Scheduled::State>(context_);
    state->loop = this;
    // Saturate instead of overflowing for very long delays.
    auto maxDelay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 365 * 100));
    state->timer.expires_after(std::min(delay, maxDelay));
    state->timer.async_wait([state, fn = std::move(fn)](const std::error_code& ec) {
        if (ec || state->cancelled)
            return;
        fn();
    });
    return Scheduled(state);
}

} // namespace runtime
