#include "Tavik/Core/Memory/RoomAhead.h"
#include "Tavik/Core/Memory/TouchedRoom.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavik;

namespace {

// How many pages of the block holding `count` records from `first` the system has backed.
template <typename T> std::size_t residentPages(const T* first, qsizetype count, std::size_t& pages)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(first) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(first + count);
    pages = (end - begin + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return 0;
    std::size_t backed = 0;
    for (const unsigned char flags : resident)
        backed += flags & 1;
    return backed;
}

using Record = std::array<char, 728>;

// Pages the calling thread has had the system back so far.
long threadFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

// A block far past the size the allocator serves from its heap is fresh memory, backed page by page
// only once written: the room comes with every page of it backed, and holds nothing.
TEST(TouchedRoom, EveryPageOfTheRoomIsBackedAndItIsEmpty)
{
    constexpr qsizetype records = 96 * 1024 * 1024 / sizeof(Record);
    QList<Record> untouched;
    untouched.reserve(records);
    std::size_t pages = 0;
    // What the test stands on: reserving alone leaves the block unbacked. (Counted before it is
    // compared: the order in which a comparison's two sides are worked out is the compiler's.)
    const std::size_t backedBefore = residentPages(untouched.constData(), records, pages);
    ASSERT_LT(backedBefore, pages / 2);

    const QList<Record> room = touchedRoom<Record>(records);
    EXPECT_TRUE(room.isEmpty());
    EXPECT_GE(room.capacity(), records);
    const std::size_t backed = residentPages(room.constData(), room.capacity(), pages);
    EXPECT_EQ(backed, pages);
}

// Past the largest block the allocator keeps for reuse, so every room is fresh memory: whichever thread
// makes it takes its faults, dozens even when the system backs it with large pages.
TEST(RoomAhead, TheRoomIsMadeByWhicheverOfHelperAndTakerComesFirst)
{
    constexpr qsizetype records = 64 * 1024 * 1024 / sizeof(Record);
    constexpr long made = 16;
    constexpr long untouched = 4;
    enum class Helper { runsAtOnce, noneFree, runsAfterTake };
    for (const Helper helper : {Helper::runsAtOnce, Helper::noneFree, Helper::runsAfterTake}) {
        SCOPED_TRACE(int(helper));
        std::function<void()> work;
        long helperFaults = -1;
        const auto runHelper = [&] {
            std::thread thread([&] {
                const long before = threadFaults();
                work();
                helperFaults = threadFaults() - before;
            });
            thread.join();
        };
        QList<Record> room;
        long takerFaults = 0;
        {
            RoomAhead<Record> ahead(records, [&](std::function<void()> started) {
                if (helper == Helper::noneFree)
                    return false;
                work = std::move(started);
                if (helper == Helper::runsAtOnce)
                    runHelper();
                return true;
            });
            const long before = threadFaults();
            room = ahead.take();
            takerFaults = threadFaults() - before;
            if (helper == Helper::runsAfterTake)
                runHelper();
        }
        ASSERT_GE(room.capacity(), records);
        EXPECT_TRUE(room.isEmpty());
        std::size_t pages = 0;
        const std::size_t backed = residentPages(room.constData(), room.capacity(), pages);
        EXPECT_EQ(backed, pages);
        switch (helper) {
        case Helper::runsAtOnce:
            EXPECT_GE(helperFaults, made);
            EXPECT_LT(takerFaults, untouched);
            break;
        case Helper::noneFree:
            EXPECT_FALSE(work);
            EXPECT_GE(takerFaults, made);
            break;
        case Helper::runsAfterTake:
            EXPECT_GE(takerFaults, made);
            EXPECT_LT(helperFaults, untouched);
            break;
        }
    }
}

// A helper held up in the middle of making the room, as one run below its owner is on a busy machine,
// keeps nobody waiting: the owner makes its own, and the helper's comes to nothing.
TEST(RoomAhead, AHelperHeldUpWhileMakingTheRoomIsNotWaitedFor)
{
    constexpr qsizetype records = 4096;
    std::promise<void> helperBegan;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<const Record*> helperRoom{nullptr};
    std::atomic<int> made{0};
    std::thread helper;
    std::future<QList<Record>> taken;
    {
        RoomAhead<Record> ahead(
            records,
            [&](std::function<void()> started) {
                helper = std::thread(std::move(started));
                return true;
            },
            [&](qsizetype capacity) {
                QList<Record> room = touchedRoom<Record>(capacity);
                // The helper's is the first: the taker comes only once it has begun.
                if (made++ == 0) {
                    helperRoom = room.constData();
                    helperBegan.set_value();
                    released.wait();
                }
                return room;
            });
        helperBegan.get_future().wait();
        taken = std::async(std::launch::async, [&] { return ahead.take(); });
        // A taker that waits for the helper would wait for ever; it is let go so the test can fail.
        const bool tookWithoutWaiting = taken.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(tookWithoutWaiting);
    }
    helper.join();
    const QList<Record> room = taken.get();
    EXPECT_GE(room.capacity(), records);
    EXPECT_TRUE(room.isEmpty());
    EXPECT_NE(room.constData(), helperRoom.load());
    EXPECT_EQ(made, 2);
}

// A helper the system runs only after the room's owner went makes nothing.
TEST(RoomAhead, AHelperRunAfterTheOwnerWentMakesNothing)
{
    std::function<void()> work;
    {
        RoomAhead<Record> ahead(64 * 1024 * 1024 / sizeof(Record), [&](std::function<void()> started) {
            work = std::move(started);
            return true;
        });
    }
    ASSERT_TRUE(work);
    long helperFaults = -1;
    std::thread thread([&] {
        const long before = threadFaults();
        work();
        helperFaults = threadFaults() - before;
    });
    thread.join();
    EXPECT_LT(helperFaults, 4);
}

// No room asked for: no helper, and an empty list without a block.
TEST(RoomAhead, NoRoomAskedForStartsNoHelper)
{
    bool started = false;
    RoomAhead<Record> ahead(0, [&](std::function<void()>) { return started = true; });
    EXPECT_FALSE(started);
    const QList<Record> room = ahead.take();
    EXPECT_TRUE(room.isEmpty());
    EXPECT_EQ(room.capacity(), 0);
}
