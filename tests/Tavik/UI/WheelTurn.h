#pragma once
// A wheel turn as the window system delivers it: to the widget under the pointer, from where it
// travels up to whoever takes it (QApplication::sendEvent would stop at the first widget).

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace tavik::test {

// Turns the wheel one notch at `at` (in `window`'s coordinates): up for a positive angle.
inline void turnWheel(QWidget* window, QPoint at, int angle)
{
    QWidget* target = window->childAt(at);
    if (!target)
        target = window;
    const QPoint local = target->mapFrom(window, at);
    QWheelEvent event(local, window->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

// Turns the wheel over the middle of `widget`.
inline void turnWheelOver(QWidget* widget, int angle)
{
    QWidget* window = widget->window();
    turnWheel(window, widget->mapTo(window, widget->rect().center()), angle);
}

} // namespace tavik::test
