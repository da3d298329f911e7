/*
 * Owns the loops and picks one per request, by rotation or by the calling thread.
 */
#include "Runtime/EventLoopGroup.h"

#include <algorithm>
#include <thread>

namespace runtime {

EventLoopGroup::EventLoopGroup(std::size_t threads)
{
    // At least one loop, since next() divides by their number.
    threads = std::max<std::size_t>(1, threads);
    for (std::size_t i = 0; i < threads; ++i)
        loops_.push_back(std::make_unique<EventLoop>());
}

EventLoopGroup::~EventLoopGroup()
{
    shutdown();
}

void EventLoopGroup::shutdown()
{
    for (auto& l : loops_)
        l->shutdown();
}

EventLoop& EventLoopGroup::next()
{
    // With three loops, successive calls give 0, 1, 2, 0.
    return *loops_[index_.fetch_add(1) % loops_.size()];
}

EventLoop& EventLoopGroup::any()
{
    // A loop of another group does not count.
    if (auto* cur = EventLoop::current()) {
        for (auto& l : loops_)
            if (l.get() == cur)
                return *cur;
    }
    return next();
}

// An unknown core count reads as 0 and gives one loop; 16 cores give four.
EventLoopGroup& EventLoopGroup::shared()
{
    // Intentionally never destroyed: loops may still be in use while static objects go away.
    static EventLoopGroup* group =
        new EventLoopGroup(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
    return *group;
}

} // namespace runtime
