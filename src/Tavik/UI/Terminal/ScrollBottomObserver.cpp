#include "Tavik/UI/Terminal/ScrollBottomObserver.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace tavik {

ScrollBottomObserver::ScrollBottomObserver(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
}

ScrollBottomObserver::~ScrollBottomObserver()
{
    stop();
}

bool ScrollBottomObserver::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        start();
        break;
    case QEvent::Hide:
        stop();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ScrollBottomObserver::stop()
{
    for (const auto& token : std::as_const(m_tokens))
        disconnect(token);
    m_tokens.clear();
    m_area.clear();
}

void ScrollBottomObserver::start()
{
    stop();
    if (!isVisible())
        return;
    QAbstractScrollArea* area = nullptr;
    for (QWidget* up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(up);
    if (!area)
        return;
    m_area = area;
    QScrollBar* bar = area->verticalScrollBar();
    // A user's scroll is an action of the scroll bar (wheel, keys, dragging the knob); the program's
    // own setValue is not. The action has moved the knob already but not yet the value: one that
    // moves nothing (a wheel turn down at the end) brings no change of value, and must not leave
    // the next change, the program's, to be taken for the user's.
    m_tokens.append(connect(bar, &QAbstractSlider::actionTriggered, this,
                            [this, bar] { m_userAction = bar->sliderPosition() != bar->value(); }));
    m_tokens.append(connect(bar, &QAbstractSlider::valueChanged, this, [this] {
        if (std::exchange(m_userAction, false))
            report();
    }));
}

void ScrollBottomObserver::report()
{
    // The document is the scroll area's widget; without one there is nothing to measure.
    auto* scroll = qobject_cast<QScrollArea*>(m_area.data());
    QWidget* document = scroll ? scroll->widget() : nullptr;
    if (!document)
        return;
    const double visibleEnd = scroll->verticalScrollBar()->value() + scroll->viewport()->height();
    if (onUserScroll)
        onUserScroll(TerminalScrollPosition{double(document->height()), visibleEnd});
}

} // namespace tavik
