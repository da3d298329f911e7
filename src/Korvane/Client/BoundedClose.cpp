/*
 * Closes a channel on its own event loop and, while that close is pending, runs a timer aimed at
 * the parent connection; weak pointers keep the waiting tasks from holding either channel alive.
 */
#include "Korvane/Client/BoundedClose.h"

#include "Runtime/Scheduled.h"

namespace korvane {

runtime::Future<void> closeWithin(const std::shared_ptr<runtime::Channel>& channel,
                                  std::chrono::nanoseconds limit)
{
    auto& loop = channel->eventLoop();
    std::weak_ptr<runtime::Channel> weak = channel;
    loop.execute([weak, limit] {
        auto target = weak.lock();
        if (!target)
            return;
        target->pipeline().close(runtime::CloseMode::all);
        auto parent = target->parent();
        // A close that finished at once needs no timer.
        if (!parent || target->closeFuture().isDone())
            return;
        std::weak_ptr<runtime::Channel> weakParent = parent;
        auto timer = target->eventLoop().scheduleTask(limit, [weak, weakParent] {
            auto child = weak.lock();
            auto connection = weakParent.lock();
            if (child && connection && !child->closeFuture().isDone())
                connection->close(runtime::CloseMode::all).whenFailure([](std::exception_ptr) {});
        });
        // Closing in time cancels the timer, so the parent connection stays up.
        target->closeFuture().whenComplete([timer](const runtime::Result<void>&) { timer.cancel(); });
    });
    // A channel that ends with an error is closed all the same.
    return channel->closeFuture().recover([](std::exception_ptr) {});
}

} // namespace korvane
