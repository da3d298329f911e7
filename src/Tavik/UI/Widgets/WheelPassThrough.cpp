#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <QEvent>
#include <QWidget>

namespace tavik {

void WheelPassThrough::install(QWidget* control)
{
    // Qt's default for these controls takes the keyboard on a wheel turn as well.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelPassThrough(control));
}

bool WheelPassThrough::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    // Unhandled, the turn travels up to the scrolling form around the control.
    event->ignore();
    return true;
}

} // namespace tavik
