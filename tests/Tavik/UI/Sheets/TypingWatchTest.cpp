// The application's keys as inputs where keys carry no server time (off X11): they count as typed when
// read, and only a click or a turn to another session begins a new input, however long the keys wait.
#include "Tavik/UI/Sheets/TypingWatch.h"

#include "Support/AwaitFuture.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace std::chrono_literals;

TEST(TypingWatch, KeysAreOneInputUntilAClickOrATurnWhateverTheirPace)
{
    TypingWatch& watch = TypingWatch::of();
    EXPECT_EQ(&watch, &TypingWatch::of()) << "one per application";
    QWidget window;
    window.show();

    QTest::keyClick(&window, Qt::Key_A);
    const std::uint64_t first = watch.input();
    const auto typedAt = watch.lastStamp();
    ASSERT_TRUE(typedAt);
    // A long pause is no act of the user's: the keys after it are the same input.
    QTest::qWait(300);
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_EQ(watch.input(), first);
    ASSERT_TRUE(watch.lastStamp());
    EXPECT_TRUE(TypingWatch::before(*typedAt, *watch.lastStamp()));

    // A click, or a turn to another session, is a new input at once.
    QTest::mouseClick(&window, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_D);
    const std::uint64_t afterTheClick = watch.input();
    EXPECT_GT(afterTheClick, first);
    watch.beginNewInput();
    QTest::keyClick(&window, Qt::Key_E);
    EXPECT_GT(watch.input(), afterTheClick);
}

} // namespace
} // namespace tavik
