#pragma once
// Runs a delegate's operation off the event loop, on a thread of the server's delegate pool, and
// hands its outcome back to `loop` through a promise. Delegates may block and may throw. When the
// pool refuses the work, the future fails with KorvaneError::resourceLimitReached and the
// operation never runs.

#include "Korvane/KorvaneError.h"
#include "Korvane/Server/DelegatePool.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <memory>
#include <optional>
#include <type_traits>

namespace korvane {

// As detachedTask, but none when the pool refuses the work (nothing runs then).
template <class F>
auto tryDetachedTask(runtime::EventLoop& loop, const std::shared_ptr<DelegatePool>& pool, F fn,
                     DelegatePool::Admission admission = DelegatePool::Admission::queued)
    -> std::optional<runtime::Future<std::invoke_result_t<F>>>
{
    using T = std::invoke_result_t<F>;
    runtime::Promise<T> promise(loop);
    auto job = [promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise.succeed();
            } else {
                promise.succeed(fn());
            }
        } catch (...) {
            promise.fail(std::current_exception());
        }
    };
    if (!pool || !pool->submit(std::move(job), admission))
        return std::nullopt;
    return promise.future();
}

template <class F>
auto detachedTask(runtime::EventLoop& loop, const std::shared_ptr<DelegatePool>& pool, F fn,
                  DelegatePool::Admission admission = DelegatePool::Admission::queued)
    -> runtime::Future<std::invoke_result_t<F>>
{
    if (auto started = tryDetachedTask(loop, pool, std::move(fn), admission))
        return *started;
    return loop.makeFailedFuture<std::invoke_result_t<F>>(
        std::make_exception_ptr(KorvaneError::resourceLimitReached()));
}

} // namespace korvane
