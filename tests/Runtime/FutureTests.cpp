#include "Runtime/EventLoopError.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Future.h"
#include "Runtime/Scheduled.h"
#include "Runtime/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace runtime;
using namespace std::chrono_literals;

namespace {

struct Loops : ::testing::Test {
    EventLoopGroup group{2};
};

} // namespace

TEST_F(Loops, FirstCompletionWinsAndLaterOnesAreIgnored)
{
    auto& loop = group.next();
    auto p = loop.makePromise<int>();
    EXPECT_TRUE(p.succeed(1));
    EXPECT_FALSE(p.succeed(2));
    EXPECT_FALSE(p.fail(std::runtime_error("late")));
    EXPECT_EQ(p.future().wait(), 1);

    auto q = loop.makePromise<void>();
    EXPECT_TRUE(q.fail(std::runtime_error("first")));
    EXPECT_FALSE(q.succeed());
    EXPECT_THROW(q.future().wait(), std::runtime_error);
}

TEST_F(Loops, ContinuationsRunOnThePromisesLoopWhicheverThreadCompletes)
{
    auto& loop = group.next();
    auto p = loop.makePromise<int>();
    std::atomic<bool> onLoop{false};
    auto mapped = p.future().map([&](int v) {
        onLoop = loop.inEventLoop();
        return v * 2;
    });
    std::thread([p] { p.succeed(21); }).join(); // completed from a foreign thread
    EXPECT_EQ(mapped.wait(), 42);
    EXPECT_TRUE(onLoop);

    // Registered after completion, from a foreign thread: still run on the loop.
    std::atomic<bool> lateOnLoop{false};
    auto done = loop.makePromise<void>();
    p.future().whenComplete([&](const Result<int>&) {
        lateOnLoop = loop.inEventLoop();
        done.succeed();
    });
    done.future().wait();
    EXPECT_TRUE(lateOnLoop);
}

// Continuations run in the order they were added, also one added on the loop after a completion
// from another thread whose continuations have not run yet: a caller that stops something before
// it is used relies on this.
TEST_F(Loops, ContinuationsAddedOnTheLoopAfterACompletionElsewhereRunAfterTheEarlierOnes)
{
    auto& loop = group.next();
    auto p = loop.makePromise<void>();
    std::vector<int> order;
    p.future().whenComplete([&](const Result<void>&) { order.push_back(1); });
    std::promise<void> completed;
    auto busy = loop.submit([&, done = completed.get_future().share()] {
        // On the loop, after the completion and before its continuations have had their turn.
        done.wait();
        EXPECT_TRUE(p.future().isDone());
        p.future().whenComplete([&](const Result<void>&) { order.push_back(2); });
    });
    p.succeed();
    completed.set_value();
    busy.wait();
    loop.submit([] {}).wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

namespace {

// The order in which a future's continuations ran, as they record it on the loop.
struct RunOrder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;

    std::function<void(const Result<void>&)> step(int n)
    {
        return [this, n](const Result<void>&) {
            std::lock_guard lock(mutex);
            order.push_back(n);
            changed.notify_all();
        };
    }
    // What ran, once `count` have run (the bound only stops a hang).
    std::vector<int> after(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20s, [&] { return order.size() >= count; });
        return order;
    }
};

} // namespace

// A continuation added on the loop as soon as the future is done, while the completing thread may
// not yet have handed the earlier ones to the loop, still runs after them.
TEST_F(Loops, AContinuationAddedTheMomentTheFutureIsDoneRunsAfterTheEarlierOnes)
{
    auto& loop = group.next();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto p = loop.makePromise<void>();
        RunOrder run;
        p.future().whenComplete(run.step(1));
        std::atomic<bool> watching{false};
        auto added = loop.submit([&run, &watching, f = p.future()] {
            watching = true;
            // Adds the next one the moment it sees the future done.
            while (!f.isDone()) {
            }
            f.whenComplete(run.step(2));
        });
        while (!watching)
            std::this_thread::yield();
        p.succeed();
        added.wait();
        ASSERT_EQ(run.after(2), (std::vector<int>{1, 2}));
    }
}

// Completed elsewhere while the loop is busy: one continuation is added from another thread before
// the loop has run the first, and one on the loop after the first has run. They run as added.
TEST_F(Loops, ContinuationsAddedWhileEarlierOnesWaitForTheLoopRunInTheOrderAdded)
{
    auto& loop = group.next();
    auto p = loop.makePromise<void>();
    RunOrder run;
    std::promise<void> gate;
    auto busy = loop.submit([open = gate.get_future().share()] { open.wait(); });
    p.future().whenComplete(run.step(1));
    p.succeed();
    loop.execute([&run, f = p.future()] { f.whenComplete(run.step(3)); });
    p.future().whenComplete(run.step(2));
    gate.set_value();
    busy.wait();
    EXPECT_EQ(run.after(3), (std::vector<int>{1, 2, 3}));
}

// A continuation that throws is reported as any task's error; the ones after it still run, in order.
TEST_F(Loops, AContinuationThatThrowsLeavesTheLaterOnesToRun)
{
    auto& loop = group.next();
    for (const bool fromLoop : {false, true}) {
        SCOPED_TRACE(fromLoop ? "completed on the loop" : "completed elsewhere");
        auto p = loop.makePromise<void>();
        RunOrder run;
        p.future().whenComplete(run.step(1));
        p.future().whenComplete([](const Result<void>&) { throw std::runtime_error("continuation failed"); });
        p.future().whenComplete(run.step(2));
        if (fromLoop)
            loop.execute([p] { p.succeed(); });
        else
            p.succeed();
        p.future().whenComplete(run.step(3));
        EXPECT_EQ(run.after(3), (std::vector<int>{1, 2, 3}));
    }
}

// A thread that waits for a future goes on only once the loop has finished the task that completed
// it: what the continuations of that task held (a password a login no longer needs) is gone by
// then, even when the wait begins while the task is still delivering.
TEST_F(Loops, AWaitEndsOnlyOnceTheTaskThatCompletedTheFutureHasLetGo)
{
    auto& loop = group.next();
    auto p = loop.makePromise<int>();
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watched = held;
    auto mapped = p.future().map([held = std::move(held)](int v) { return v + *held; });
    std::promise<void> delivering;
    mapped.whenComplete([&](const Result<int>&) {
        delivering.set_value();
        // Room for the waiting thread to add its continuation while this delivery is under way, and
        // one more after it that keeps the task going while that thread would look.
        std::this_thread::sleep_for(100ms);
        mapped.whenComplete([](const Result<int>&) { std::this_thread::sleep_for(100ms); });
    });
    std::promise<bool> letGo;
    std::thread waiter([&] {
        delivering.get_future().wait();
        EXPECT_EQ(mapped.wait(), 8);
        letGo.set_value(watched.expired());
    });
    p.succeed(1);
    EXPECT_TRUE(letGo.get_future().get());
    waiter.join();
}

namespace {

// A future's wait on a thread of its own, so that a wait that never ends fails the test instead of
// hanging it (the thread is then left behind, holding only its own share of the future).
class WaitOnAThread {
public:
    explicit WaitOnAThread(Future<int> future) : outcome_(std::make_shared<std::promise<std::string>>())
    {
        ended_ = outcome_->get_future();
        thread_ = std::thread([future, outcome = outcome_] {
            try {
                outcome->set_value("value " + std::to_string(future.wait()));
            } catch (const EventLoopError& e) {
                outcome->set_value(e.kind() == EventLoopError::Kind::stopped ? "the loop stopped"
                                                                             : "a wait on the loop's thread");
            } catch (const std::exception& e) {
                outcome->set_value(std::string("another error: ") + e.what());
            }
        });
    }
    ~WaitOnAThread()
    {
        if (ended_.valid() && ended_.wait_for(0s) != std::future_status::ready)
            thread_.detach();
        else
            thread_.join();
    }
    // How the wait ended; the bound only stops a hang.
    std::string outcome()
    {
        if (ended_.wait_for(20s) != std::future_status::ready)
            return "still waiting";
        return ended_.get();
    }

private:
    std::shared_ptr<std::promise<std::string>> outcome_;
    std::future<std::string> ended_;
    std::thread thread_;
};

// Runs `work` as the loop's last task: the loop is shut down while that task still runs, so nothing
// the task queued runs after it.
void stopRightAfter(EventLoop& loop, std::function<void()> work)
{
    std::promise<void> ran;
    std::promise<void> release;
    loop.execute([&, held = release.get_future().share()] {
        work();
        ran.set_value();
        held.wait();
    });
    ran.get_future().wait();
    std::thread stopper([&] { loop.shutdown(); });
    while (!loop.context().stopped())
        std::this_thread::yield();
    release.set_value();
    stopper.join();
}

// Until the wait under way has added its continuation (the bound only stops a hang).
bool waitIsUnderWay(const Future<int>& future)
{
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (future.waitingContinuations() == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    return future.waitingContinuations() > 0;
}

} // namespace

// A wait ends when the future's loop stops: with the result when it came, else with an error that
// says so; never does it hang on a task the stopped loop will not run.
TEST(FutureWait, EndsWhenTheLoopStopsWithTheResultOrAClearError)
{
    struct Case {
        const char* name;
        // Brings the loop to its stop; begins the wait (once) where the case needs it.
        std::function<void(EventLoop&, const Promise<int>&, const std::function<void()>& beginWait)> stop;
        std::string outcome;
    };
    const Case cases[] = {
        {"completed by the loop's last task while the wait was under way",
         [](EventLoop& loop, const Promise<int>& p, const std::function<void()>& beginWait) {
             beginWait();
             ASSERT_TRUE(waitIsUnderWay(p.future()));
             stopRightAfter(loop, [p] { p.succeed(5); });
         },
         "value 5"},
        {"completed elsewhere, the loop stopped before delivering, the wait begun after",
         [](EventLoop& loop, const Promise<int>& p, const std::function<void()>& beginWait) {
             p.future().whenComplete([](const Result<int>&) {});
             stopRightAfter(loop, [p] { std::thread([p] { p.succeed(5); }).join(); });
             beginWait();
         },
         "value 5"},
        {"never completed, the loop stopped while the wait was under way",
         [](EventLoop& loop, const Promise<int>& p, const std::function<void()>& beginWait) {
             beginWait();
             ASSERT_TRUE(waitIsUnderWay(p.future()));
             loop.shutdown();
         },
         "the loop stopped"},
        {"never completed, the wait begun after the loop stopped",
         [](EventLoop& loop, const Promise<int>&, const std::function<void()>& beginWait) {
             loop.shutdown();
             beginWait();
         },
         "the loop stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        auto p = loop.makePromise<int>();
        std::optional<WaitOnAThread> waiting;
        c.stop(loop, p, [&] { waiting.emplace(p.future()); });
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->outcome(), c.outcome);
    }
}

// A wait on the future's own loop would block the very thread that has to deliver the result: it
// fails at once, whether the result is there or not, in every build.
TEST(FutureWait, OnTheLoopsOwnThreadFailsAtOnce)
{
    for (const bool done : {true, false}) {
        SCOPED_TRACE(done ? "the result is there" : "the result is still to come");
        auto loop = std::make_unique<EventLoop>();
        auto p = loop->makePromise<int>();
        if (done)
            p.succeed(3);
        auto waitOnLoop = loop->submit([f = p.future()] {
            try {
                return f.wait();
            } catch (const EventLoopError& e) {
                return e.kind() == EventLoopError::Kind::waitOnItsOwnThread ? -1 : -2;
            }
        });
        WaitOnAThread waiting(waitOnLoop);
        const auto outcome = waiting.outcome();
        EXPECT_EQ(outcome, "value -1");
        if (outcome == "still waiting") {
            // The loop's thread hangs: leave the loop behind rather than hang the test joining it.
            (void)loop.release();
            continue;
        }
        p.succeed(4);
        EXPECT_EQ(p.future().wait(), done ? 3 : 4) << "a wait elsewhere still gets the result";
    }
}

TEST_F(Loops, MapFlatMapAndRecoverCarryErrors)
{
    auto& loop = group.next();
    auto failed = loop.makeSucceededFuture(1).map([](int) -> int { throw std::logic_error("boom"); });
    EXPECT_THROW(failed.wait(), std::logic_error);
    // An error skips later maps.
    bool ran = false;
    auto skipped = failed.map([&](int v) {
        ran = true;
        return v;
    });
    EXPECT_THROW(skipped.wait(), std::logic_error);
    EXPECT_FALSE(ran);
    EXPECT_EQ(failed.recover([](std::exception_ptr) { return 7; }).wait(), 7);
    auto chained =
        loop.makeSucceededFuture(3).flatMap([&](int v) { return loop.makeSucceededFuture(v + 1); });
    EXPECT_EQ(chained.wait(), 4);
    auto chainedFail = loop.makeSucceededVoidFuture().flatMap(
        [&]() { return loop.makeFailedFuture<int>(std::make_exception_ptr(std::out_of_range("x"))); });
    EXPECT_THROW(chainedFail.wait(), std::out_of_range);
    auto rescued = chainedFail.flatMapError([&](std::exception_ptr) { return loop.makeSucceededFuture(9); });
    EXPECT_EQ(rescued.wait(), 9);
}

namespace {
Task<int> addLater(EventLoop& loop, Future<int> a, Future<int> b, std::atomic<bool>& resumedOnLoop)
{
    int x = co_await a;
    int y = co_await b;
    resumedOnLoop = loop.inEventLoop();
    co_return x + y;
}

Task<void> failing(Future<int> a)
{
    co_await a;
    co_return;
}
} // namespace

TEST_F(Loops, CoroutinesAwaitFuturesAndResumeOnTheirLoop)
{
    auto& loop = group.next();
    auto a = loop.makePromise<int>();
    auto b = loop.makePromise<int>();
    std::atomic<bool> resumedOnLoop{false};
    auto sum = spawn(loop, addLater(loop, a.future(), b.future(), resumedOnLoop));
    std::thread([a, b] {
        std::this_thread::sleep_for(5ms);
        a.succeed(2);
        b.succeed(40);
    }).join();
    EXPECT_EQ(sum.wait(), 42);
    EXPECT_TRUE(resumedOnLoop);

    auto bad = loop.makePromise<int>();
    auto f = spawn(loop, failing(bad.future()));
    bad.fail(std::runtime_error("gone"));
    EXPECT_THROW(f.wait(), std::runtime_error);
}

TEST_F(Loops, ScheduledTasksRunOnTheLoopUnlessCancelled)
{
    auto& loop = group.next();
    auto fired = loop.makePromise<bool>();
    loop.scheduleTask(2ms, [&] { fired.succeed(loop.inEventLoop()); });
    EXPECT_TRUE(fired.future().wait());

    std::atomic<int> count{0};
    auto handle = loop.scheduleTask(50ms, [&] { ++count; });
    handle.cancel();
    auto later = loop.makePromise<void>();
    loop.scheduleTask(80ms, [&] { later.succeed(); });
    later.future().wait();
    EXPECT_EQ(count, 0);
}

TEST_F(Loops, GroupAnyPrefersTheCallersOwnLoop)
{
    auto& loop = group.next();
    auto same = loop.submit([&] { return &group.any() == &loop; });
    EXPECT_TRUE(same.wait());
    EXPECT_EQ(group.size(), 2u);
}
