#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace korvane {

// The accept handlers of one remote forward that are still running, each known until it ends, so
// that a long-lived forward holds nothing of the connections it has finished with. Once the forward
// stops accepting, no handler starts any more and each running one is told to stop; the forward
// ends after the last of them. Channels of the forward may run on several loops: thread-safe.
class AcceptHandlers {
public:
    struct Started {
        std::uint64_t id;
        // Completes (successfully) when the forward stops accepting.
        runtime::Future<void> stop;
    };
    // None once the forward has stopped accepting: the channel goes to nobody.
    std::optional<Started> start(runtime::EventLoop& loop);
    void end(std::uint64_t id);
    // Lets no handler start any more, then tells each running one to stop. Only the first call counts.
    void stop();
    bool stopped() const;
    std::size_t running() const;
    // Completes (always successfully) once the forward has stopped accepting and no handler runs.
    runtime::Future<void> whenDone(runtime::EventLoop& loop);

private:
    void completeIfDone(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t nextID_ = 0;
    std::unordered_map<std::uint64_t, runtime::Promise<void>> running_;
    std::vector<runtime::Promise<void>> waiting_;
};

} // namespace korvane
