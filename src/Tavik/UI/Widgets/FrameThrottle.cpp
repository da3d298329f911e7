/*
 * A request starts a single-shot timer only when none is running, so further requests never
 * postpone the run already due.
 */
#include "Tavik/UI/Widgets/FrameThrottle.h"

namespace tavik {

FrameThrottle::FrameThrottle(std::function<void()> action, QObject* parent)
    : QObject(parent), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(frameMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_action(); });
}

void FrameThrottle::request()
{
    if (!m_timer.isActive())
        m_timer.start();
}

} // namespace tavik
