#pragma once

#include <cstdint>
#include <mutex>

namespace korvane {

// The request numbers of one SFTP session: each call hands out the last number plus one, wrapping
// from 4,294,967,295 to 0. Safe from any thread.
class SFTPRequestIdCounter {
public:
    explicit SFTPRequestIdCounter(std::uint32_t last = 0) : last_(last) {}

    std::uint32_t next()
    {
        std::lock_guard lock(mutex_);
        last_ = static_cast<std::uint32_t>(last_ + 1U);
        return last_;
    }

private:
    std::mutex mutex_;
    std::uint32_t last_;
};

} // namespace korvane
