/*
 * Moves a window, and shrinks it if need be, into its screen's available area. The event filter
 * calls fit() on moves, resizes, shows and paints, so fit's own corrections lead back to it. The
 * object deletes itself once the frame lies inside and the window is exposed, or on a mouse press.
 */
#include "Tavik/UI/Widgets/OnScreenPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tavik {

OnScreenPlacement::OnScreenPlacement(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool OnScreenPlacement::inside(const QWidget& window)
{
    const QScreen* screen = window.screen();
    return !screen || screen->availableGeometry().contains(window.frameGeometry());
}

bool OnScreenPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        // A window that needs no correction may get no further move or resize once exposed; its
        // paint still reaches the check that ends the watch.
        case QEvent::Paint:
            fit();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            // The user takes over.
            deleteLater();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OnScreenPlacement::fit()
{
    if (!m_window || !m_window->isVisible())
        return;
    const QScreen* screen = m_window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    if (room.contains(frame)) {
        // On the screen where the window manager (if any) put it, and inside: done.
        if (m_window->windowHandle() && m_window->windowHandle()->isExposed())
            deleteLater();
        return;
    }
    // Too large even where it stands best: give up what does not fit, frame kept.
    const QSize margins = frame.size() - m_window->size();
    const QSize fitting = m_window->size().boundedTo(room.size() - margins).expandedTo(QSize(1, 1));
    if (fitting != m_window->size())
        m_window->resize(fitting);
    const QSize whole = fitting + margins;
    // QRect::right() is left + width - 1, hence the + 1: in a room from 0, 1000 wide, a 300 wide
    // frame at 800 moves to 700. The max keeps the bounds in the order std::clamp requires when
    // the margins alone fill the room.
    const int x = std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - whole.width()));
    const int y = std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - whole.height()));
    if (QPoint(x, y) != frame.topLeft())
        m_window->move(x, y);
}

} // namespace tavik
