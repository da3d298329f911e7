#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace korvane {

// The accept handlers of one remote forward that are still running, so that the forward ends only
// after the last of them. Channels of the forward may run on several loops: thread-safe.
class AcceptHandlers {
public:
    void started();
    void ended();
    // Completes (always successfully) once no handler runs; at once when none does now.
    runtime::Future<void> whenIdle(runtime::EventLoop& loop);

private:
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::vector<runtime::Promise<void>> waiting_;
};

} // namespace korvane
