#pragma once
// A fixed set of event loops. A connection takes one loop (next() or any()) and stays on it.

#include "Runtime/EventLoop.h"

#include <atomic>
#include <memory>
#include <vector>

namespace runtime {

class EventLoopGroup {
public:
    explicit EventLoopGroup(std::size_t threads);
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    // Round robin over the loops.
    EventLoop& next();
    // The caller's own loop when it runs on one of this group's loops, else next().
    EventLoop& any();
    std::size_t size() const { return loops_.size(); }
    void shutdown();

    // The process-wide group that connections use by default (created on first use).
    static EventLoopGroup& shared();

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    std::atomic<std::size_t> index_{0};
};

} // namespace runtime
