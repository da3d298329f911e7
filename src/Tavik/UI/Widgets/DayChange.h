#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tavik {

// Tells a view that shows the day's text when the local day turns: an alarm at the start of the
// next day, set again each time, so a window left open overnight shows the new day's text. The
// alarm is on the wall clock, which runs on while the machine sleeps: a machine woken after
// midnight turns the text at once, and a clock set by hand is looked at again.
class DayChange : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit DayChange(QObject* parent = nullptr);
    ~DayChange() override;

    // The day of the clock now.
    QDate today() const;
    // Tests run the day on a clock of their own.
    void setClock(Clock clock);

    // From `now` to just past the start of the next day in `now`'s zone, in milliseconds. The start
    // of a day is its first moment, which is not midnight where the clocks skip midnight.
    static qint64 untilNextDay(const QDateTime& now);

signals:
    void dayChanged();

private:
    void arm();
    void check();

    Clock m_clock;
    QDate m_day;
    int m_alarm = -1;
    std::unique_ptr<QSocketNotifier> m_rang;
};

} // namespace tavik
