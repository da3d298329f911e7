#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

namespace tavik {

class SplitGrip;

// The grab strip over a divider line, with its grip in the middle. It owns the hover and the drag:
// a drag starts once the pointer has moved 10 points from the press, and every change reports the
// whole translation since the press along the handle's axis, together with the value captured at the
// first change, so a drag never accumulates steps.
class DividerHandle : public QWidget {
    Q_OBJECT

public:
    static constexpr double minimumDragDistance = 10;

    // `isVertical`: the divider stands upright (a left-right resize).
    DividerHandle(bool isVertical, QWidget* parent = nullptr);

    // Reads the value at the start of a drag.
    std::function<double()> currentValue;
    // Called on every change of a drag with the value at its start and the translation so far.
    std::function<void(double start, double translation)> onDrag;

    bool isHovering() const { return m_isHovering; }
    bool isDragging() const { return m_startValue.has_value(); }
    SplitGrip* grip() const { return m_grip; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshGrip();

    bool m_isVertical;
    bool m_isHovering = false;
    std::optional<QPointF> m_pressAt;
    std::optional<double> m_startValue;
    SplitGrip* m_grip = nullptr;
};

} // namespace tavik
