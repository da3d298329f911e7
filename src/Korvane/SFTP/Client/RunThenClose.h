#pragma once

#include "Runtime/Future.h"
#include "Runtime/Task.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace korvane::detail {

// Waits for the resource to open, runs the body with it, then closes it whatever the body did. The body's
// failure is raised unless the close fails, whose failure is raised instead; a failed close is tried once
// more (a second close only makes sure the resource is given up) and the first failure raised,
// unless that second close fails too.
template <class T, class Resource, class Body, class Close>
runtime::Task<T> runThenClose(runtime::Future<std::shared_ptr<Resource>> opening, Body body, Close close)
{
    // Every awaited future is a named local: GCC 12 can destroy temporaries of a co_await
    // expression twice.
    auto resource = co_await opening;
    std::optional<runtime::Result<T>> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            const auto running = body(resource);
            co_await running;
            outcome.emplace(std::monostate{});
        } else {
            const auto running = body(resource);
            outcome.emplace(co_await running);
        }
    } catch (...) {
        outcome.emplace(std::current_exception());
    }
    std::exception_ptr closeError;
    try {
        const auto closing = close(resource);
        co_await closing;
    } catch (...) {
        closeError = std::current_exception();
    }
    if (closeError) {
        const auto closingAgain = close(resource);
        co_await closingAgain;
        std::rethrow_exception(closeError);
    }
    if (!outcome->ok())
        std::rethrow_exception(outcome->error());
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return std::move(outcome->value());
}

} // namespace korvane::detail
