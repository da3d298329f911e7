/*
 * Counts a shell's unsent output bytes under one mutex and puts writers to sleep on a condition
 * variable until release or close makes room.
 */
#include "Korvane/Shell/Server/ShellOutputGate.h"

#include "Runtime/EventLoop.h"

namespace korvane {

bool ShellOutputGate::admit(std::size_t size)
{
    const bool mayWait = !loop_ || !loop_->inEventLoop();
    std::unique_lock lock(mutex_);
    // An empty gate takes a write of whatever size, or one above the limit would wait forever.
    // With a limit of 100, 150 bytes enter at 0 held; at 60 held, 40 still fit and 41 wait.
    const auto room = [&] { return closed_ || held_ == 0 || held_ + size <= limit_; };
    if (mayWait && !room()) {
        ++waiting_;
        changed_.wait(lock, room);
        --waiting_;
    }
    if (closed_)
        return false;
    held_ += size;
    return true;
}

void ShellOutputGate::release(std::size_t size)
{
    {
        std::lock_guard lock(mutex_);
        // Clamped because close sets held_ to 0, and a release arriving after it would wrap the
        // unsigned count.
        held_ -= std::min(size, held_);
    }
    changed_.notify_all();
}

void ShellOutputGate::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Nothing held will be sent any more.
        held_ = 0;
    }
    changed_.notify_all();
}

std::size_t ShellOutputGate::heldBytes() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t ShellOutputGate::waitingWriters() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

} // namespace korvane
