#pragma once
// The connections a server holds, against its two caps: all connections, and those that have not
// authenticated yet. Past a start limit below the second cap, a new connection is dropped at random,
// more often the nearer the cap, as sshd's MaxStartups begin:rate:full drops them: a crowd of idle
// clients cannot hold every place, so a login still gets through. Shared by every connection of one
// server; any thread.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <random>

namespace korvane {

class ServerConnectionCounter {
public:
    // A number drawn evenly from 0 to one less than its argument.
    using Draw = std::function<unsigned(unsigned)>;

    // `startLimit` and `startDropPercent`: sshd's MaxStartups begin and rate; `maxUnauthenticated`
    // is its full. `draw`: a fresh random generator's when none.
    ServerConnectionCounter(std::size_t maxConnections, std::size_t maxUnauthenticated,
                            std::size_t startLimit = 10, unsigned startDropPercent = 30, Draw draw = nullptr)
        : maxConnections_(maxConnections), maxUnauthenticated_(maxUnauthenticated), startLimit_(startLimit),
          startDropPercent_(std::min(startDropPercent, 100u)), draw_(draw ? std::move(draw) : randomDraw())
    {}

    // Counts a new, unauthenticated connection; false (and not counted) when either cap is reached,
    // or when it is dropped past the start limit.
    bool admit()
    {
        std::lock_guard lock(mutex_);
        if (connections_ >= maxConnections_ || unauthenticated_ >= maxUnauthenticated_)
            return false;
        if (unauthenticated_ >= startLimit_) {
            // sshd's chance: the rate at the start limit, rising evenly to certain at the cap.
            const auto percent = startDropPercent_ + (100 - startDropPercent_) *
                                                         (unauthenticated_ - startLimit_) /
                                                         (maxUnauthenticated_ - startLimit_);
            if (draw_(100) < percent)
                return false;
        }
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
    static Draw randomDraw()
    {
        // Called under the counter's lock only.
        auto generator = std::make_shared<std::mt19937>(std::random_device{}());
        return [generator](unsigned below) {
            return std::uniform_int_distribution<unsigned>(0, below - 1)(*generator);
        };
    }

    const std::size_t maxConnections_;
    const std::size_t maxUnauthenticated_;
    const std::size_t startLimit_;
    const unsigned startDropPercent_;
    const Draw draw_;
    mutable std::mutex mutex_;
    std::size_t connections_ = 0;
    std::size_t unauthenticated_ = 0;
};

} // namespace korvane
