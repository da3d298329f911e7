#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace tavik {

// Keeps the machine from idle sleep and suspend while it is held: a systemd-logind inhibitor lock
// ("idle:sleep", mode "block"), which is the descriptor logind hands out, closed to let go. Asked
// for on the main thread without waiting for the answer; released from any thread, before or after
// the answer came (an answer that comes after the release is let go at once). Where no logind
// answers nothing is held, the work goes on, and the reason is logged once per process.
class SleepInhibitor {
public:
    static constexpr const char* what = "idle:sleep";
    static constexpr const char* who = "Tavik";
    static constexpr const char* mode = "block";

    // Asks logind on the system bus for a lock with `why` as its reason. Main thread, which must run
    // an event loop for the answer to arrive.
    static std::shared_ptr<SleepInhibitor> request(const QString& why);

    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Lets the lock go, now or when it arrives. Any thread; once is enough.
    void release();

    // Tests that meet a bus without logind start with nothing said yet.
    static void forgetLoggedReasonForTesting();

private:
    SleepInhibitor() = default;
    // The answer: the lock's descriptor, or -1 with the reason none came.
    void answered(int fd, const QString& failure);

    std::mutex m_lock;
    int m_fd = -1;
    bool m_released = false;
};

} // namespace tavik
