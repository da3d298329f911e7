#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/Scheduled.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace korvane {

// The login time-out of one connection. It fails the login promise with the runtime's connect
// time-out error once the connection has spent the allowed time waiting on the network. While a
// question is before the user (host key, authentication prompt) the clock is paused, so a person who
// takes a minute to answer does not lose the connection. Pauses nest.
class LoginTimer : public std::enable_shared_from_this<LoginTimer> {
public:
    // Makes the error the login fails with when the time is up, on the loop; given the limit.
    using Expiry = std::function<std::exception_ptr(std::chrono::nanoseconds timeout)>;

    // Without `expiry` the login fails with the plain connect time-out.
    static std::shared_ptr<LoginTimer> start(runtime::EventLoop& loop, std::chrono::nanoseconds timeout,
                                             runtime::Promise<void> login, Expiry expiry = {});

    // Safe from any thread.
    void pause();
    void resume();
    // Time left before the login fails, as of now.
    std::chrono::nanoseconds remaining() const;
    bool isPaused() const;

    // Holds a pause for the lifetime of the guard object.
    struct Pause {
        explicit Pause(std::shared_ptr<LoginTimer> timer) : timer_(std::move(timer)) { timer_->pause(); }
        ~Pause() { timer_->resume(); }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        std::shared_ptr<LoginTimer> timer_;
    };

private:
    using Clock = std::chrono::steady_clock;
    LoginTimer(runtime::EventLoop& loop, std::chrono::nanoseconds timeout, runtime::Promise<void> login,
               Expiry expiry);
    void scheduleLocked(std::chrono::nanoseconds delay);
    void fire(unsigned generation);

    runtime::EventLoop* loop_;
    std::chrono::nanoseconds timeout_;
    runtime::Promise<void> login_;
    Expiry expiry_;
    mutable std::mutex mutex_;
    Clock::time_point deadline_;
    std::chrono::nanoseconds remainingWhilePaused_{0};
    unsigned pauses_ = 0;
    unsigned generation_ = 0;
    runtime::Scheduled scheduled_;
};

} // namespace korvane
