#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>
#include <chrono>
#include <stdexcept>

namespace tavik::test {

// Runs the main thread's event loop until `future` has finished (futures of the transport
// contract finish on the main thread, so blocking in waitForFinished() would never return).
// Throws std::runtime_error when it has not finished within `timeout`. The default bounds only a
// hang: a busy machine can take seconds for what takes milliseconds alone.
template <typename T>
QFuture<T> awaitFinished(const QFuture<T>& future,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    QDeadlineTimer deadline(timeout);
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            throw std::runtime_error("future did not finish in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!future.isFinished())
            QThread::msleep(1);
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
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

} // namespace tavik::test
