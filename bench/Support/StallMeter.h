#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace peers {

// How long the main thread's event loop was away at the most: a 1 ms timer notes the widest gap
// between its ticks while it runs.
class StallMeter {
public:
    StallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstGap = std::max(m_worstGap, now - m_lastTick);
            m_lastTick = now;
        });
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    // Starts the clock and the ticks.
    void start()
    {
        m_clock.start();
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    // Nanoseconds since start().
    qint64 elapsed() const { return m_clock.nsecsElapsed(); }
    // The widest gap beyond the tick itself, in milliseconds.
    double worstStallMs() const { return double(m_worstGap) / 1e6 - 1.0; }

private:
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_worstGap = 0;
    QTimer m_ticker;
};

} // namespace peers
