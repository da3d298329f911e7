#pragma once
// The bound on what a shell's output holds while its client does not take it. A write is admitted
// while less than the limit is held, and is held until its bytes have gone to the client (the
// channel sends only what the client's window allows); past the limit the writer waits. Once the
// channel has gone the gate is closed: waiting writers go on, and what they write is dropped.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace runtime {
class EventLoop;
}

namespace korvane {

class ShellOutputGate {
public:
    // A write from `loop` (the channel's own event loop) never waits: the loop is what sends.
    ShellOutputGate(std::size_t limit, runtime::EventLoop* loop = nullptr) : limit_(limit), loop_(loop) {}

    // Waits while the limit is reached (a write larger than the limit waits until nothing else is
    // held). False when the gate is closed: the bytes are not to be written.
    bool admit(std::size_t size);
    // The bytes of an admitted write have gone out, or will never go.
    void release(std::size_t size);
    void close();

    std::size_t heldBytes() const;
    // Writers waiting for room right now.
    std::size_t waitingWriters() const;

private:
    const std::size_t limit_;
    runtime::EventLoop* const loop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::size_t waiting_ = 0;
    bool closed_ = false;
};

} // namespace korvane
