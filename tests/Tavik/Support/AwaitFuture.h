#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTimer>
#include <chrono>
#include <stdexcept>

namespace tavik::test {

// One turn of the main thread's loop: handles what is pending, then sleeps until something more
// comes. The poll timer wakes it for what no event announces (a future finished on another thread,
// a file written by a peer); a fixed sleep per turn instead stretched every step of a long run of
// queued work by a scheduler's time slice on a busy machine.
inline void waitForEvents(QTimer& poll)
{
    if (!poll.isActive()) {
        poll.setTimerType(Qt::PreciseTimer);
        poll.start(2);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the main thread's event loop until `future` has finished (futures of the transport
// contract finish on the main thread, so blocking in waitForFinished() would never return).
// Throws std::runtime_error when it has not finished within `timeout`. The default bounds only a
// hang: a busy machine can take seconds for what takes milliseconds alone.
template <typename T>
QFuture<T> awaitFinished(const QFuture<T>& future,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    QDeadlineTimer deadline(timeout);
    QTimer poll;
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            throw std::runtime_error("future did not finish in time");
        waitForEvents(poll);
    }
    return future;
}

// The future's value (rethrowing its exception).
template <typename T>
T awaitResult(const QFuture<T>& future, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return awaitFinished(future, timeout).result();
}

inline void awaitVoid(const QFuture<void>& future,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    awaitFinished(future, timeout).waitForFinished();
}

// Runs the event loop until `done()` holds; false when `timeout` passed first.
template <typename Predicate>
bool processEventsUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    QDeadlineTimer deadline(timeout);
    QTimer poll;
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        waitForEvents(poll);
    }
    return true;
}

} // namespace tavik::test
