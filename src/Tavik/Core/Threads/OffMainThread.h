#pragma once

#include "Tavik/Core/Threads/MainThreadPromise.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik {

// Runs `work` on one of `threads` and hands what it returns to the main thread in a queued call,
// where the future is finished. The main thread so never takes a lock a worker may hold: a worker
// finishing a future itself holds the future's lock while it stores the result and tells the
// watchers, and one preempted there on a busy machine keeps the window's loop waiting for its turn
// of the processor. What the work holds is let go of on the worker, before the hand-over, so that
// what it copied from the main thread's data is that data's own again by the time the main thread
// changes it.
template <typename Work> QFuture<std::invoke_result_t<Work&>> offMainThread(QThreadPool& threads, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    const auto promise = startedMainThreadPromise<Result>();
    threads.start([promise, task = std::make_shared<std::optional<Work>>(std::move(work))] {
        auto result = std::make_shared<Result>((**task)());
        task->reset();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, result] {
                promise->addResult(std::move(*result));
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return promise->future();
}

} // namespace tavik
