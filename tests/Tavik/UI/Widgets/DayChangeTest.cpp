// The turn of the local day, told once at midnight and again the next.
#include "Tavik/UI/Widgets/DayChange.h"
#include "UI/NearMidnight.h"

#include "Support/AwaitFuture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavik;
using tavik::test::processEventsUntil;

namespace {

TEST(DayChangeTest, MidnightIsJustPastTheEndOfEachDay)
{
    const QDate day(2026, 12, 16);
    const struct {
        QTime at;
        qint64 wait;
    } cases[] = {
        {QTime(0, 0), 24 * 3600 * 1000LL + 500},
        {QTime(12, 0), 12 * 3600 * 1000LL + 500},
        {QTime(23, 59, 59, 999), 1 + 500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DayChange::untilNextDay(QDateTime(day, c.at)), c.wait) << c.at.toString().toStdString();
}

// A clock that starts a moment before midnight: the day turns once, and the next midnight is a day
// away again.
TEST(DayChangeTest, AWindowOpenOverMidnightHearsTheDayTurnOnce)
{
    DayChange day;
    QSignalSpy turned(&day, &DayChange::dayChanged);
    test::runFromJustBeforeMidnight(day, QDate(2026, 12, 16));
    EXPECT_EQ(day.today(), QDate(2026, 12, 16));
    ASSERT_TRUE(processEventsUntil([&] { return turned.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(day.today(), QDate(2026, 12, 17));
    EXPECT_EQ(turned.size(), 1);
}

} // namespace
