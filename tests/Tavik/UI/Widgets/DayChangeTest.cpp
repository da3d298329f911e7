// The turn of the local day, told once at midnight and again the next.
#include "Tavik/UI/Widgets/DayChange.h"
#include "UI/NearMidnight.h"

#include "Support/AwaitFuture.h"

#include <QSignalSpy>
#include <QTimeZone>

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

// Where the clocks skip or repeat an hour at midnight, the next day starts at its first moment:
// 01:00 where midnight does not exist, the second 00:00 after a repeated last hour.
TEST(DayChangeTest, OnAClockChangeDayTheNextDayStartsAtItsFirstMoment)
{
    constexpr qint64 hour = 3600 * 1000LL;
    const struct {
        const char* zone;
        QDate day;
        qint64 wait; // from noon
    } cases[] = {
        // Midnight skipped: the next day begins at 01:00, twelve hours on.
        {"America/Havana", QDate(2026, 3, 7), 12 * hour},
        {"America/Santiago", QDate(2026, 9, 5), 12 * hour},
        {"Asia/Beirut", QDate(2026, 3, 28), 12 * hour},
        // The day's last hour repeated: thirteen hours on.
        {"America/Santiago", QDate(2026, 4, 4), 13 * hour},
        {"Asia/Beirut", QDate(2026, 10, 24), 13 * hour},
        // Midnight's hour repeated: the first midnight is the day's start.
        {"America/Havana", QDate(2026, 10, 31), 12 * hour},
        // An ordinary day there.
        {"America/Havana", QDate(2026, 3, 9), 12 * hour},
    };
    for (const auto& c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const QDateTime noon(c.day, QTime(12, 0), zone);
        const qint64 wait = DayChange::untilNextDay(noon);
        EXPECT_EQ(wait, c.wait + 500) << c.zone << " " << c.day.toString(Qt::ISODate).toStdString();
        // Just past that wait the date is the next day's.
        EXPECT_EQ(noon.addMSecs(wait).date(), c.day.addDays(1)) << c.zone;
        EXPECT_EQ(noon.addMSecs(wait - 1000).date(), c.day) << c.zone;
    }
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
