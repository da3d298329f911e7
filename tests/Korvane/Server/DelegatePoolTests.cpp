// The server's delegate pool: how many calls run at once, how many wait, which are refused, and
// that clean-up work is never refused.
#include "Common/TestSupport.h"
#include "Korvane/Server/DelegatePool.h"
#include "PipeSignalBit.h"
#include "Runtime/EventLoop.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

using namespace korvane;
using Admission = DelegatePool::Admission;

namespace {

// Jobs that block until the gate opens, counting how many run at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int peak = 0;
    int finished = 0;

    std::function<void()> job()
    {
        return [this] {
            std::unique_lock lock(mutex);
            ++running;
            peak = std::max(peak, running);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            --running;
            ++finished;
            changed.notify_all();
        };
    }
    bool waitRunning(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == n; });
    }
    bool waitFinished(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished == n; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(DelegatePool, RunsAtMostItsThreadsQueuesUpToItsBoundAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::size_t threads;
        std::size_t queue;
        std::vector<Admission> submitted;
        std::vector<bool> accepted;
        int runningAtOnce;
    };
    const std::vector<Case> cases{
        {"two threads, one waiting place",
         2,
         1,
         {Admission::queued, Admission::queued, Admission::queued, Admission::queued},
         {true, true, true, false},
         2},
        {"no waiting place", 1, 0, {Admission::queued, Admission::queued}, {true, false}, 1},
        // A shell may not take the last thread, and never waits behind other shells.
        {"dedicated work leaves a thread to the rest",
         3,
         4,
         {Admission::dedicated, Admission::dedicated, Admission::dedicated, Admission::queued},
         {true, true, false, true},
         3},
        {"dedicated work needs a thread now",
         2,
         4,
         {Admission::queued, Admission::queued, Admission::dedicated},
         {true, true, false},
         2},
        // Clean-up is queued past every bound and runs once a thread is free.
        {"clean-up is never refused",
         1,
         0,
         {Admission::queued, Admission::queued, Admission::always, Admission::always},
         {true, false, true, true},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        DelegatePool pool(c.threads, c.queue);
        int accepted = 0;
        for (std::size_t i = 0; i < c.submitted.size(); ++i) {
            const bool ok = pool.submit(gate.job(), c.submitted[i]);
            EXPECT_EQ(ok, c.accepted[i]) << "job " << i;
            accepted += ok ? 1 : 0;
        }
        ASSERT_TRUE(gate.waitRunning(c.runningAtOnce));
        EXPECT_LE(pool.threadCount(), c.threads);
        gate.release();
        ASSERT_TRUE(gate.waitFinished(accepted));
        EXPECT_TRUE(pool.waitUntilIdle(std::chrono::seconds(10)));
        EXPECT_EQ(gate.peak, c.runningAtOnce);
        EXPECT_LE(pool.peakThreadCount(), c.threads);
    }
}

TEST(DelegatePool, ThreadsAreReusedAndQueuedWorkOutlivesThePool)
{
    Gate gate;
    std::atomic<int> ran{0};
    {
        DelegatePool pool(2, 8);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(pool.submit([&] { ++ran; }));
            ASSERT_TRUE(pool.waitUntilIdle(std::chrono::seconds(10)));
        }
        EXPECT_EQ(ran.load(), 20);
        EXPECT_LE(pool.peakThreadCount(), 2u);
        ASSERT_TRUE(pool.submit(gate.job()));
        ASSERT_TRUE(gate.waitRunning(1));
        ASSERT_TRUE(pool.submit([&] { ++ran; }, Admission::always));
    }
    // The pool is gone; its threads still finish what they were given.
    gate.release();
    EXPECT_TRUE(korvane::test::eventually([&] { return ran.load() == 21; }, std::chrono::seconds(10)));
    // The gate outlives its job: that job's thread may still be leaving the gate's lock.
    EXPECT_TRUE(gate.waitFinished(1));
}

// A loop's thread blocks SIGPIPE for its own writes. The delegate threads a loop starts (and what
// they start: a command run by bash keeps the mask it is given) must not inherit that block; a
// block the submitter chose itself stays.
TEST(DelegatePool, ThreadsStartedFromALoopDoNotInheritItsBlockedPipeSignal)
{
    enum class From { loop, loopMadeOnALoop, threadThatBlocksItself };
    struct Case {
        const char* name;
        From from;
        bool blocked;
    };
    const Case cases[] = {
        {"a loop's thread", From::loop, false},
        {"the thread of a loop made on another loop's thread", From::loopMadeOnALoop, false},
        {"a thread that blocked SIGPIPE itself", From::threadThatBlocksItself, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DelegatePool pool(1, 1);
        std::promise<bool> blocked;
        auto job = [&] { blocked.set_value(tavik::test::pipeSignalBlockedHere()); };
        switch (c.from) {
        case From::loop: {
            runtime::EventLoop loop;
            EXPECT_TRUE(loop.submit([&] { return pool.submit(job); }).wait());
            break;
        }
        case From::loopMadeOnALoop: {
            runtime::EventLoop outer;
            auto inner = outer.submit([] { return std::make_shared<runtime::EventLoop>(); }).wait();
            EXPECT_TRUE(inner->submit([&] { return pool.submit(job); }).wait());
            break;
        }
        case From::threadThatBlocksItself:
            std::thread([&] {
                tavik::test::blockPipeSignalHere();
                EXPECT_TRUE(pool.submit(job));
            }).join();
            break;
        }
        auto seen = blocked.get_future();
        ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(seen.get(), c.blocked);
        EXPECT_TRUE(pool.waitUntilIdle(std::chrono::seconds(10)));
    }
}

// Whether a program started from the calling thread finds SIGPIPE blocked.
bool childFindsPipeSignalBlocked()
{
    const auto status = tavik::test::runProcess({"grep", "^SigBlk:", "/proc/self/status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    return korvane::test::pipeSignalBitSet(status.out, "SigBlk");
}

// Each job runs with the mask of whoever submitted it, and so does what it starts, also on a thread
// that an earlier job from a caller with the other mask started: one thread serves both, in both
// orders.
TEST(DelegatePool, EachJobRunsWithItsSubmittersPipeSignalMask)
{
    struct Seen {
        bool job;
        bool child;
    };
    for (const bool firstBlocks : {true, false}) {
        SCOPED_TRACE(firstBlocks ? "a caller that blocks SIGPIPE first"
                                 : "a caller that blocks nothing first");
        DelegatePool pool(1, 1);
        for (const bool blocks : {firstBlocks, !firstBlocks}) {
            SCOPED_TRACE(blocks ? "job of the caller that blocks" : "job of the caller that blocks nothing");
            std::promise<Seen> seen;
            std::thread([&] {
                if (blocks)
                    tavik::test::blockPipeSignalHere();
                ASSERT_EQ(tavik::test::pipeSignalBlockedHere(), blocks);
                EXPECT_TRUE(pool.submit([&] {
                    const bool job = tavik::test::pipeSignalBlockedHere();
                    seen.set_value({job, childFindsPipeSignalBlocked()});
                }));
            }).join();
            auto outcome = seen.get_future();
            ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const auto [job, child] = outcome.get();
            EXPECT_EQ(job, blocks);
            EXPECT_EQ(child, blocks);
            ASSERT_TRUE(pool.waitUntilIdle(std::chrono::seconds(10)));
        }
        EXPECT_EQ(pool.peakThreadCount(), 1u) << "one thread ran both jobs";
    }
}

} // namespace
