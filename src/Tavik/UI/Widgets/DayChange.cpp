#include "Tavik/UI/Widgets/DayChange.h"

#include <QTimeZone>

#include <algorithm>

namespace tavik {

namespace {

// Past midnight by this much, so that the clock read then already gives the new day.
constexpr qint64 pastMidnight = 500;

} // namespace

DayChange::DayChange(QObject* parent) : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); })
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DayChange::check);
    m_day = today();
    arm();
}

QDate DayChange::today() const
{
    return m_clock().date();
}

void DayChange::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_day = today();
    arm();
}

qint64 DayChange::untilNextDay(const QDateTime& now)
{
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), now.timeZone());
    return std::max<qint64>(0, now.msecsTo(midnight)) + pastMidnight;
}

void DayChange::arm()
{
    // A timer's interval is an int of milliseconds: a day fits many times over.
    m_timer.start(int(std::min<qint64>(untilNextDay(m_clock()), 24LL * 3600 * 1000 + pastMidnight)));
}

void DayChange::check()
{
    // The machine may have slept through midnight, or the clock moved: only a new date counts.
    const QDate now = today();
    if (now != m_day) {
        m_day = now;
        emit dayChanged();
    }
    arm();
}

} // namespace tavik
