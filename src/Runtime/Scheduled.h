#pragma once
// Handle of a task scheduled on an event loop; cancel() stops it if it has not run yet.

#include <memory>

namespace runtime {

class Scheduled {
public:
    struct State;
    Scheduled() = default;
    explicit Scheduled(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Safe from any thread; a task that already runs or ran is not affected.
    void cancel() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace runtime
