#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>

namespace tavik {

// Tells a view that shows the day's text when the local day turns: a timer to the next midnight,
// armed again each time, so a window left open overnight shows the new day's text.
class DayChange : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit DayChange(QObject* parent = nullptr);

    // The day of the clock now.
    QDate today() const;
    // Tests run the day on a clock of their own.
    void setClock(Clock clock);

    // From `now` to just past the next local midnight, in milliseconds.
    static qint64 untilNextDay(const QDateTime& now);

signals:
    void dayChanged();

private:
    void arm();
    void check();

    Clock m_clock;
    QDate m_day;
    QTimer m_timer;
};

} // namespace tavik
