/*
 * Turns mouse events on a strip into a hover state and a drag reported through callbacks. A press
 * stores its position, a move past the threshold stores the start value, and a release clears
 * both; the grip is active while hovered or dragged.
 */
#include "Tavik/UI/Window/DividerHandle.h"

#include "Tavik/UI/Window/SplitGrip.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <cmath>

namespace tavik {

DividerHandle::DividerHandle(bool isVertical, QWidget* parent) : QWidget(parent), m_isVertical(isVertical)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setCursor(isVertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    m_grip = new SplitGrip(isVertical, false, this);
}

void DividerHandle::enterEvent(QEnterEvent*)
{
    m_isHovering = true;
    refreshGrip();
}

void DividerHandle::leaveEvent(QEvent*)
{
    m_isHovering = false;
    refreshGrip();
}

void DividerHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->globalPosition();
    event->accept();
}

void DividerHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF delta = event->globalPosition() - *m_pressAt;
    // Distance counts in both directions, but only one axis is reported. On an upright divider a
    // move of (6, 8) has length 10 and starts the drag, yet onDrag gets 6. Later moves skip the
    // threshold, even back near the press.
    if (!m_startValue) {
        if (std::hypot(delta.x(), delta.y()) < minimumDragDistance)
            return;
        m_startValue = currentValue ? currentValue() : 0.0;
        refreshGrip();
    }
    if (onDrag)
        onDrag(*m_startValue, m_isVertical ? delta.x() : delta.y());
}

void DividerHandle::mouseReleaseEvent(QMouseEvent*)
{
    m_pressAt.reset();
    m_startValue.reset();
    refreshGrip();
}

void DividerHandle::resizeEvent(QResizeEvent*)
{
    m_grip->move((width() - m_grip->width()) / 2, (height() - m_grip->height()) / 2);
}

void DividerHandle::refreshGrip()
{
    m_grip->setActive(m_isHovering || m_startValue.has_value());
    m_grip->move((width() - m_grip->width()) / 2, (height() - m_grip->height()) / 2);
}

} // namespace tavik
