// Keys told apart as bursts of typing by their own times: what a question may take and where a
// woken terminal's dropped line ends hang on it.
#include "Tavik/UI/Sheets/TypingRhythm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavik {
namespace {

using namespace std::chrono_literals;
using Stamp = TypingRhythm::Stamp;

// A key typed at `at`, or a break (a click, a turn) after `at`.
struct Step {
    enum class Kind { key, breakAfter } kind;
    Stamp at;
};
Step key(Stamp at)
{
    return {Step::Kind::key, at};
}
Step click(Stamp at)
{
    return {Step::Kind::breakAfter, at};
}

TEST(TypingRhythm, KeysCloserThanThePauseAreOneBurstAndAPauseOrABreakBeginsTheNext)
{
    // Near the end of the server's clock, to cross its wrap.
    constexpr Stamp late = 0xFFFFFF00u;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // The burst each key belongs to, and when that burst began, asked once every key is noted.
        std::vector<std::uint64_t> bursts;
        std::vector<Stamp> began;
    };
    const Case cases[] = {
        {"a line at 60 ms a key",
         {key(100), key(160), key(220), key(280)},
         {1, 1, 1, 1},
         {100, 100, 100, 100}},
        {"a pause just short of the threshold, and one just at it",
         {key(100), key(1099), key(2099)},
         {1, 1, 2},
         {100, 100, 2099}},
        {"a click between two keys", {key(100), click(150), key(160), key(220)}, {1, 2, 2}, {100, 160, 160}},
        {"a click before the last key is over",
         {key(100), click(150), key(160), click(155), key(170)},
         {1, 2, 2},
         {100, 160, 160}},
        {"a key read late, typed before the last one, and one read twice",
         {key(100), key(160), key(130), key(160), key(220)},
         {1, 1, 1, 1, 1},
         {100, 100, 100, 100, 100}},
        {"across the wrap of the clock",
         {key(late), key(late + 0x80u), key(Stamp(late + 0x120u)), key(Stamp(late + 0x120u + 1000u))},
         {1, 1, 1, 2},
         {late, late, late, Stamp(late + 0x120u + 1000u)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TypingRhythm rhythm(1000ms);
        EXPECT_EQ(rhythm.burst(), 0u);
        std::vector<Stamp> keys;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Kind::key) {
                rhythm.note(step.at);
                keys.push_back(step.at);
            } else {
                rhythm.breakAfter(step.at);
            }
        }
        std::vector<std::uint64_t> bursts;
        std::vector<Stamp> began;
        for (const Stamp at : keys) {
            bursts.push_back(rhythm.burstOf(at));
            began.push_back(rhythm.began(at).value_or(0));
        }
        EXPECT_EQ(bursts, c.bursts);
        EXPECT_EQ(began, c.began);
        EXPECT_EQ(rhythm.burst(), *std::max_element(c.bursts.begin(), c.bursts.end()));
    }
}

TEST(TypingRhythm, KeysBeforeEveryBurstRememberedBelongToNone)
{
    TypingRhythm rhythm(10ms);
    EXPECT_EQ(rhythm.burstOf(5), 0u);
    EXPECT_FALSE(rhythm.began(5));
    for (Stamp at = 1000; at < 1000 + 100 * 20; at += 20)
        rhythm.note(at);
    // A hundred bursts: the first ones are forgotten, the recent ones are known.
    EXPECT_EQ(rhythm.burst(), 100u);
    EXPECT_EQ(rhythm.burstOf(1000), 0u);
    EXPECT_EQ(rhythm.burstOf(1000 + 99 * 20), 100u);
    EXPECT_EQ(rhythm.began(1000 + 99 * 20 + 5), Stamp(1000 + 99 * 20));
}

TEST(TypingRhythm, APauseIsCompleteOnceTheClockPassesTheLastKeyByIt)
{
    TypingRhythm rhythm(1000ms);
    EXPECT_TRUE(rhythm.pausedAt(0));
    EXPECT_EQ(rhythm.untilPause(0), 0ms);
    rhythm.note(5000);
    EXPECT_FALSE(rhythm.pausedAt(5000));
    EXPECT_EQ(rhythm.untilPause(5400), 600ms);
    EXPECT_FALSE(rhythm.pausedAt(5999));
    EXPECT_TRUE(rhythm.pausedAt(6000));
    EXPECT_EQ(rhythm.untilPause(6000), 0ms);
    // The threshold may change while a burst is under way.
    rhythm.setPause(200ms);
    EXPECT_TRUE(rhythm.pausedAt(5200));
    EXPECT_EQ(rhythm.pause(), 200ms);
}

} // namespace
} // namespace tavik
