#pragma once

#include <QObject>

class QWidget;

namespace tavik {

// Keeps a value control (a pop-up picker, a spin box, a slider) inside a scrolling form from
// taking wheel turns: the turn goes on to the form, which scrolls, and the control's value changes
// only by a click or by keys while it has the keyboard. A wheel turn never gives it the keyboard.
class WheelPassThrough : public QObject {
    Q_OBJECT

public:
    // Applies to `control` for its lifetime.
    static void install(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace tavik
