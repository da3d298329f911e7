#include "Tavik/UI/Window/PaneClickWatcher.h"

#include <QApplication>
#include <QMouseEvent>

namespace tavik {

PaneClickWatcher::PaneClickWatcher(QWidget* pane, std::function<void()> onClick)
    : QObject(pane), m_pane(pane), m_onClick(std::move(onClick))
{
    qApp->installEventFilter(this);
}

PaneClickWatcher::~PaneClickWatcher()
{
    qApp->removeEventFilter(this);
}

bool PaneClickWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && m_pane && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // An ignored release travels on to the parents: count it once.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event == m_lastEvent && mouse->timestamp() == m_lastTimestamp)
            return false;
        if ((widget == m_pane || m_pane->isAncestorOf(widget)) && m_onClick) {
            m_lastEvent = event;
            m_lastTimestamp = mouse->timestamp();
            m_onClick();
        }
    }
    return false;
}

} // namespace tavik
