#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using GCancellable = struct _GCancellable;

namespace tavik {

// Keeps the machine from idle sleep and suspend while it is held: a systemd-logind inhibitor lock
// ("idle:sleep", mode "block"), which is the descriptor logind hands out, closed to let go.
// Asked for on a thread of its own, so that a system bus that never answers holds up nothing but
// the lock. A question (connecting, signing in, the call) still open after `answerTime` is logged
// as unanswered and left open: a logind that answers late still gives the lock. Released from any
// thread, before or after the answer came (an answer that comes after the release is let go at
// once). Where no logind answers nothing is held, the work goes on, and the reason is logged once
// per process.
class SleepInhibitor {
public:
    static constexpr const char* what = "idle:sleep";
    static constexpr const char* who = "Tavik";
    static constexpr const char* mode = "block";
    // logind answers in milliseconds; a bus still silent after this is said to be.
    static constexpr std::chrono::milliseconds answerTime{10'000};

    // Asks logind on the system bus for a lock with `why` as its reason; returns at once.
    static std::shared_ptr<SleepInhibitor> request(const QString& why,
                                                   std::chrono::milliseconds timeout = answerTime);

    // Stops asking and waits for the asking thread, which a stop ends at once.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Lets the lock go, now or when it arrives, and stops a question still open. Any thread; once
    // is enough.
    void release();
    // True while logind's lock is held.
    bool held();

    // Tests that meet a bus without logind start with nothing said yet.
    static void forgetLoggedReasonForTesting();

private:
    SleepInhibitor();
    // On the asking thread: the question from start to answer.
    void ask(const QString& address, const QString& why, std::chrono::milliseconds timeout);
    // The answer: the lock's descriptor, or -1 with the reason none came.
    void answered(int fd, const QString& failure);

    std::mutex m_lock;
    int m_fd = -1;
    bool m_released = false;
    // Stops the question, on release.
    std::unique_ptr<GCancellable, void (*)(void*)> m_stop;
    std::thread m_asking;
};

} // namespace tavik
