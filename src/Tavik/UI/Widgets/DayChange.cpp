#include "Tavik/UI/Widgets/DayChange.h"

#include <QSocketNotifier>
#include <QTimeZone>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace tavik {

namespace {

// Past the day's start by this much, so that the clock read then already gives the new day.
constexpr qint64 pastMidnight = 500;
// Where a zone's rules give the next day no start at all: look again in an hour.
constexpr qint64 lookAgain = 3600 * 1000;

} // namespace

DayChange::DayChange(QObject* parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); }),
      m_alarm(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK))
{
    if (m_alarm >= 0) {
        m_rang = std::make_unique<QSocketNotifier>(m_alarm, QSocketNotifier::Read);
        connect(m_rang.get(), &QSocketNotifier::activated, this, [this] {
            // Rung, or called off because the clock was set: either way, look at the date.
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_alarm, &expirations, sizeof expirations);
            check();
        });
    }
    m_day = today();
    arm();
}

DayChange::~DayChange()
{
    m_rang.reset();
    if (m_alarm >= 0)
        ::close(m_alarm);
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
    const QDate tomorrow = now.date().addDays(1);
    QDateTime start = now.timeSpec() == Qt::TimeZone
                          ? tomorrow.startOfDay(now.timeZone())
                          : tomorrow.startOfDay(now.timeSpec(), now.offsetFromUtc());
    if (!start.isValid())
        return lookAgain;
    // Where the clocks go back just after midnight, the day's first hour runs twice and the start
    // given may be its second run: the day began at the first.
    const qint64 wentBack = start.addMSecs(-1).offsetFromUtc() - start.offsetFromUtc();
    if (wentBack > 0) {
        const QDateTime firstRun = start.addSecs(-wentBack);
        if (firstRun.date() == tomorrow && firstRun > now)
            start = firstRun;
    }
    return std::max<qint64>(0, now.msecsTo(start)) + pastMidnight;
}

void DayChange::arm()
{
    if (m_alarm < 0)
        return;
    // The wait is measured on the day's own clock (a test's may run apart from the machine's)
    // and set as a moment on the machine's wall clock.
    const qint64 wait = untilNextDay(m_clock());
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nanoseconds = qint64(now.tv_nsec) + (wait % 1000) * 1'000'000;
    itimerspec alarm{};
    alarm.it_value.tv_sec = now.tv_sec + time_t(wait / 1000 + nanoseconds / 1'000'000'000);
    alarm.it_value.tv_nsec = long(nanoseconds % 1'000'000'000);
    ::timerfd_settime(m_alarm, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &alarm, nullptr);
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
