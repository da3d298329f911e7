#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace tavik {

// Brings a live figure (a progress, a count) to the window at most once a frame: the first request
// runs the action at the end of a frame, and the requests inside that frame fold into the same
// run, so the latest value always shows and a flood of reports costs one update a frame.
class FrameThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr int frameMilliseconds = 16;

    explicit FrameThrottle(std::function<void()> action, QObject* parent = nullptr);

    void request();
    // Drops the run to come: the caller has just shown everything.
    void cancel() { m_timer.stop(); }
    bool isPending() const { return m_timer.isActive(); }

private:
    std::function<void()> m_action;
    QTimer m_timer;
};

} // namespace tavik
