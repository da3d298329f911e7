/*
 * Runs a login deadline that can be stopped and restarted. Each restart schedules a new loop task
 * for the time that was left, and a generation number tells the current task from stale ones. The
 * mutex guards the deadline, pause count and generation, because pausing threads and the loop both
 * touch them.
 */
#include "Korvane/Client/LoginTimer.h"

#include "Runtime/ChannelError.h"

namespace korvane {

LoginTimer::LoginTimer(runtime::EventLoop& loop, std::chrono::nanoseconds timeout,
                       runtime::Promise<void> login, Expiry expiry)
    : loop_(&loop), timeout_(timeout), login_(std::move(login)), expiry_(std::move(expiry))
{}

std::shared_ptr<LoginTimer> LoginTimer::start(runtime::EventLoop& loop, std::chrono::nanoseconds timeout,
                                              runtime::Promise<void> login, Expiry expiry)
{
    // A shared_ptr must own the timer before scheduleLocked runs, since that calls
    // shared_from_this.
    std::shared_ptr<LoginTimer> timer(new LoginTimer(loop, timeout, login, std::move(expiry)));
    {
        std::lock_guard lock(timer->mutex_);
        timer->scheduleLocked(timeout);
    }
    // Once the login is decided the clock has nothing left to do.
    std::weak_ptr<LoginTimer> weak = timer;
    login.future().whenComplete([weak](const runtime::Result<void>&) {
        if (auto t = weak.lock()) {
            std::lock_guard lock(t->mutex_);
            ++t->generation_;
            t->scheduled_.cancel();
        }
    });
    return timer;
}

void LoginTimer::scheduleLocked(std::chrono::nanoseconds delay)
{
    auto now = Clock::now();
    // Saturate instead of overflowing for very long limits.
    deadline_ = delay >= Clock::time_point::max() - now
                    ? Clock::time_point::max()
                    : now + std::chrono::duration_cast<Clock::duration>(delay);
    // Start makes this 1, a pause 2 and the resume 3, so a task from the start that still runs
    // carries 1 and does nothing.
    unsigned generation = ++generation_;
    auto self = shared_from_this();
    scheduled_ = loop_->scheduleTask(delay, [self, generation] { self->fire(generation); });
}

void LoginTimer::fire(unsigned generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || pauses_ > 0)
            return;
    }
    // The lock is released by now: failing the login may run the callback from start, which locks
    // the same mutex.
    if (expiry_)
        login_.fail(expiry_(timeout_));
    else
        login_.fail(runtime::ChannelError(runtime::ChannelError::Kind::connectTimeout, timeout_));
}

void LoginTimer::pause()
{
    std::lock_guard lock(mutex_);
    if (pauses_++ > 0)
        return;
    // With a limit of 30 s and a pause after 10 s, 20 s are kept for resume.
    auto left = deadline_ - Clock::now();
    remainingWhilePaused_ = left > Clock::duration::zero()
                                ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                : std::chrono::nanoseconds(0);
    ++generation_;
    scheduled_.cancel();
}

void LoginTimer::resume()
{
    std::lock_guard lock(mutex_);
    // An unmatched resume is ignored, which keeps the unsigned count from wrapping; after two
    // pauses the first resume only lowers it to 1.
    if (pauses_ == 0 || --pauses_ > 0)
        return;
    // A login decided during the pause must not get a new task.
    if (login_.future().isDone())
        return;
    scheduleLocked(remainingWhilePaused_);
}

std::chrono::nanoseconds LoginTimer::remaining() const
{
    std::lock_guard lock(mutex_);
    if (pauses_ > 0)
        return remainingWhilePaused_;
    auto left = deadline_ - Clock::now();
    return left > Clock::duration::zero() ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                          : std::chrono::nanoseconds(0);
}

bool LoginTimer::isPaused() const
{
    std::lock_guard lock(mutex_);
    return pauses_ > 0;
}

} // namespace korvane
