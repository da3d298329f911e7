#include "Tavik/Core/Threads/YieldingPool.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavik;

namespace {

int niceOfThisThread()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The priority of every thread of the shared pool: each takes one task, and none finishes before
// all have begun.
std::vector<int> nicesOfTheSharedPool()
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::latch allBegun(threads);
    std::mutex mutex;
    std::vector<int> nices;
    for (int i = 0; i < threads; ++i)
        QThreadPool::globalInstance()->start([&] {
            const int nice = niceOfThisThread();
            {
                const std::lock_guard lock(mutex);
                nices.push_back(nice);
            }
            allBegun.arrive_and_wait();
        });
    QThreadPool::globalInstance()->waitForDone();
    return nices;
}

} // namespace

// The pool's work runs below the caller's priority; the caller and the shared pool's threads keep
// theirs, since a lowered thread could not rise again.
TEST(YieldingPool, WorkRunsBelowTheCallerAndNothingElseIsLowered)
{
    const int mine = niceOfThisThread();
    std::atomic<int> seen[2] = {-100, -100};
    {
        YieldingPool pool;
        pool.start([&] { seen[0] = niceOfThisThread(); });
        while (!pool.tryStart([&] { seen[1] = niceOfThisThread(); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Nice 10, or the caller's own when the whole program already runs lower than that (a thread
    // cannot rise above the one that made it).
    for (const auto& nice : seen)
        EXPECT_EQ(nice.load(), std::max(mine, 10));
    EXPECT_EQ(niceOfThisThread(), mine);
    for (const int nice : nicesOfTheSharedPool())
        EXPECT_EQ(nice, mine);
}

// A pool that goes waits for the work it began, so that work never outlives what it was given.
TEST(YieldingPool, GoingWaitsForTheWorkBegun)
{
    std::atomic<int> finished{0};
    {
        YieldingPool pool;
        for (int i = 0; i < 4; ++i)
            pool.start([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ++finished;
            });
    }
    EXPECT_EQ(finished.load(), 4);
}
