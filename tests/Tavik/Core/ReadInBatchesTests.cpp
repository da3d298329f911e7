#include "Tavik/Core/Threads/ReadInBatches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavik;

namespace {

constexpr qsizetype batchSize = 4;
constexpr std::size_t batchCount = 8;

std::vector<qsizetype> batchEnds()
{
    std::vector<qsizetype> ends;
    for (std::size_t i = 1; i <= batchCount; ++i)
        ends.push_back(qsizetype(i) * batchSize);
    return ends;
}

// How the helpers of a reading run.
enum class Helpers {
    none,
    // Each runs at once on a thread of its own.
    free,
    // One, stopped in the middle of the first batch it takes until the reading has ended, as a helper
    // run below the reader is on a busy machine.
    heldUp,
    // One that begins only once the reading has ended.
    late,
};

const char* name(Helpers helpers)
{
    switch (helpers) {
    case Helpers::none:
        return "none";
    case Helpers::free:
        return "free";
    case Helpers::heldUp:
        return "held up";
    case Helpers::late:
        return "late";
    }
    return "";
}

struct Outcome {
    bool finished = false;
    std::optional<std::string> error;
    std::vector<int> records;
    std::vector<qsizetype> progress;
    // Each batch read, by whichever thread, in the order the reads ended.
    std::multiset<qsizetype> reads;
};

// Reads batchCount batches of ints, record i read as i, with the helpers asked for. A record in a batch
// of `failing` makes the batch throw its first record's number; `cancelAfter` batches told, the
// progress ends the reading. A reading that keeps its caller waiting for a held-up helper is let go
// after a minute, and counts as not finished.
Outcome readWith(Helpers helpers, const std::set<qsizetype>& failing, std::size_t cancelAfter = SIZE_MAX)
{
    Outcome outcome;
    outcome.records.assign(batchCount * batchSize, -1);
    std::thread::id caller;
    std::mutex guard;
    std::promise<void> helperBegan;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool heldOne = false;
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> lateWork;

    const auto read = [&](qsizetype first, qsizetype last, int* into) {
        if (helpers == Helpers::heldUp && std::this_thread::get_id() != caller) {
            bool hold = false;
            {
                const std::lock_guard lock(guard);
                hold = !std::exchange(heldOne, true);
            }
            if (hold) {
                helperBegan.set_value();
                released.wait();
            }
        }
        {
            const std::lock_guard lock(guard);
            outcome.reads.insert(first / batchSize);
        }
        for (qsizetype i = first; i < last; ++i) {
            if (failing.contains(i))
                throw std::runtime_error(std::to_string(first));
            into[i - first] = int(i);
        }
    };
    const auto start = [&](std::function<void()> help) {
        if (helpers == Helpers::late)
            lateWork.push_back(std::move(help));
        else
            threads.emplace_back(std::move(help));
        return true;
    };
    std::size_t told = 0;
    const auto next = [&](qsizetype done) {
        outcome.progress.push_back(done);
        return ++told < cancelAfter;
    };

    auto reading = std::async(std::launch::async, [&] {
        caller = std::this_thread::get_id();
        // The helper that is held up takes the first batch, before the caller has taken any.
        if (helpers == Helpers::heldUp) {
            return readInBatches<int>(
                batchEnds(), outcome.records.data(), read, next,
                [&](std::function<void()> help) {
                    start(std::move(help));
                    helperBegan.get_future().wait();
                    return true;
                },
                1);
        }
        return readInBatches<int>(batchEnds(), outcome.records.data(), read, next,
                                  helpers == Helpers::none ? nullptr : std::function(start),
                                  helpers == Helpers::free ? 3 : 1);
    });
    if (reading.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
        outcome.finished = true;
        try {
            if (!reading.get())
                outcome.error = "cancelled";
        } catch (const std::runtime_error& e) {
            outcome.error = e.what();
        }
    }
    if (helpers == Helpers::heldUp)
        release.set_value();
    if (!outcome.finished)
        reading.wait();
    for (std::function<void()>& work : lateWork)
        work();
    for (std::thread& thread : threads)
        thread.join();
    return outcome;
}

} // namespace

// Whoever reads each batch, the records, the error and the progress are those of one reader reading the
// batches in order: the first batch that does not read is the one refused, with every record before it
// read.
TEST(ReadInBatches, RecordsErrorsAndProgressAreAsOneReaderInOrderGives)
{
    struct Case {
        std::set<qsizetype> failing;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{21}, "20"},
        {{9, 26}, "8"},
        {{1, 30}, "0"},
    };
    for (const Helpers helpers : {Helpers::none, Helpers::free, Helpers::heldUp, Helpers::late}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(helpers)) + ", first failing " +
                         (c.failing.empty() ? std::string("none") : std::to_string(*c.failing.begin())));
            const Outcome outcome = readWith(helpers, c.failing);
            ASSERT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.error, c.error);
            const qsizetype readUpTo = c.failing.empty() ? qsizetype(outcome.records.size())
                                                         : *c.failing.begin() / batchSize * batchSize;
            for (qsizetype i = 0; i < readUpTo; ++i)
                ASSERT_EQ(outcome.records[std::size_t(i)], i);
            EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
            if (!c.error) {
                ASSERT_FALSE(outcome.progress.empty());
                EXPECT_EQ(outcome.progress.back(), qsizetype(outcome.records.size()));
            }
            // A helper held up in the middle of the first batch was not waited for: the caller read that
            // batch itself. One run only after the end read nothing.
            if (helpers == Helpers::heldUp) {
                EXPECT_EQ(outcome.reads.count(0), 2u);
            }
            if (helpers == Helpers::late || helpers == Helpers::none) {
                for (qsizetype batch = 0; batch < qsizetype(batchCount); ++batch)
                    EXPECT_LE(outcome.reads.count(batch), 1u);
            }
        }
    }
}

// A reading ended by its progress says only that, even when a batch a helper took does not read.
TEST(ReadInBatches, AnEndedReadingSaysOnlyThat)
{
    for (const Helpers helpers : {Helpers::none, Helpers::heldUp}) {
        for (const std::set<qsizetype>& failing : {std::set<qsizetype>{}, std::set<qsizetype>{1}}) {
            SCOPED_TRACE(std::string(name(helpers)) + (failing.empty() ? "" : ", first batch failing"));
            if (helpers == Helpers::none && !failing.empty())
                continue;
            const Outcome outcome = readWith(helpers, failing, 2);
            ASSERT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.error, "cancelled");
            EXPECT_EQ(outcome.progress.size(), 2u);
        }
    }
}
