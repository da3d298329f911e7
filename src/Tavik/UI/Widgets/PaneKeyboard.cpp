/*
 * Gives a pane the keyboard while its session's focus is on it. The session's signal and the
 * pane's show event both end in take(), which checks the current state itself, so neither has to
 * name the pane.
 */
#include "Tavik/UI/Widgets/PaneKeyboard.h"

#include "Tavik/Sessions/Session.h"

#include <QEvent>

namespace tavik {

PaneKeyboard::PaneKeyboard(QWidget* pane, Session& session, PaneID paneID)
    : QObject(pane), m_pane(pane), m_session(&session), m_paneID(paneID)
{
    pane->setFocusPolicy(Qt::ClickFocus);
    pane->installEventFilter(this);
    connect(&session, &Session::focusAssigned, this, &PaneKeyboard::take);
}

bool PaneKeyboard::holds(const QWidget& pane)
{
    const QWidget* holder = pane.window()->focusWidget();
    return holder && (holder == &pane || pane.isAncestorOf(holder));
}

void PaneKeyboard::take()
{
    // If a child of the pane already has the keyboard, focusing the pane would take it away.
    if (!m_pane || !m_session || m_session->focus() != m_paneID || !m_pane->isVisible() || holds(*m_pane))
        return;
    m_pane->setFocus(Qt::OtherFocusReason);
}

bool PaneKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    // A show the window system reports (the window restored) leaves the keyboard where it was.
    if (watched == m_pane && event->type() == QEvent::Show && !event->spontaneous())
        take();
    return QObject::eventFilter(watched, event);
}

} // namespace tavik
