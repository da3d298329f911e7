// The application's keys as bursts of typing where keys carry no server time (off X11): they count as
// typed when read, a pause is told once it has passed, and a click begins a new burst.
#include "Tavik/UI/Sheets/TypingWatch.h"

#include "Support/AwaitFuture.h"

#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::processEventsUntil;

TEST(TypingWatch, KeysAreOneBurstUntilAPauseOrAClick)
{
    TypingWatch& watch = TypingWatch::of();
    EXPECT_EQ(&watch, &TypingWatch::of()) << "one per application";
    watch.setPause(150ms);
    const auto restore = qScopeGuard([&] { watch.setPause(TypingWatch::defaultPause); });
    ASSERT_TRUE(processEventsUntil([&] { return !watch.isTyping(); }, 10s));
    int started = 0;
    int paused = 0;
    QObject counting; // the watch outlives the case: the counts go with it
    QObject::connect(&watch, &TypingWatch::typingStarted, &counting, [&] { ++started; });
    QObject::connect(&watch, &TypingWatch::typingPaused, &counting, [&] { ++paused; });
    QWidget window;
    window.show();

    QTest::keyClick(&window, Qt::Key_A);
    const std::uint64_t first = watch.deliveredBurst();
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_EQ(watch.deliveredBurst(), first);
    EXPECT_TRUE(watch.isTyping());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(paused, 0);

    ASSERT_TRUE(processEventsUntil([&] { return !watch.isTyping(); }, 10s));
    EXPECT_EQ(paused, 1);
    QTest::keyClick(&window, Qt::Key_C);
    const std::uint64_t afterThePause = watch.deliveredBurst();
    EXPECT_GT(afterThePause, first);
    EXPECT_EQ(started, 2);

    // A click, or a turn to another session, is a new input at once.
    QTest::mouseClick(&window, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_D);
    const std::uint64_t afterTheClick = watch.deliveredBurst();
    EXPECT_GT(afterTheClick, afterThePause);
    watch.beginNewInput();
    QTest::keyClick(&window, Qt::Key_E);
    EXPECT_GT(watch.deliveredBurst(), afterTheClick);
    EXPECT_EQ(started, 2) << "typing went on";
}

} // namespace
} // namespace tavik
