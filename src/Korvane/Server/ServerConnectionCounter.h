#pragma once
// The connections a server holds, against its two caps: all connections, and those that have not
// authenticated yet. Shared by every connection of one server; any thread.

#include <cstddef>
#include <mutex>

namespace korvane {

class ServerConnectionCounter {
public:
    ServerConnectionCounter(std::size_t maxConnections, std::size_t maxUnauthenticated)
        : maxConnections_(maxConnections), maxUnauthenticated_(maxUnauthenticated)
    {}

    // Counts a new, unauthenticated connection; false (and not counted) when either cap is reached.
    bool admit()
    {
        std::lock_guard lock(mutex_);
        if (connections_ >= maxConnections_ || unauthenticated_ >= maxUnauthenticated_)
            return false;
        ++connections_;
        ++unauthenticated_;
        return true;
    }
    void authenticated()
    {
        std::lock_guard lock(mutex_);
        --unauthenticated_;
    }
    void released(bool wasAuthenticated)
    {
        std::lock_guard lock(mutex_);
        --connections_;
        if (!wasAuthenticated)
            --unauthenticated_;
    }

    std::size_t connections() const
    {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    std::size_t unauthenticated() const
    {
        std::lock_guard lock(mutex_);
        return unauthenticated_;
    }

private:
    const std::size_t maxConnections_;
    const std::size_t maxUnauthenticated_;
    mutable std::mutex mutex_;
    std::size_t connections_ = 0;
    std::size_t unauthenticated_ = 0;
};

} // namespace korvane
