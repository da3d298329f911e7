#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

class QPainter;

namespace tavik {

// The label-colour dot at the end of a sidebar row: a filled circle with a white rim.
class ColorDot : public QWidget {
    Q_OBJECT
public:
    explicit ColorDot(const QColor& color, QWidget* parent = nullptr);

    QColor dotColor() const { return m_color; }
    void setDotColor(const QColor& color);

    // round(scaled 13 × 0.77), at least 8.
    static int diameter(double scale);
    // diameter × 0.13 rounded half to even, at least 1.
    static int rimWidth(double scale);
    // The dot at the scale with its top-left corner at the point.
    static void paint(QPainter& painter, const QPointF& topLeft, const QColor& color, double scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSize();

    QColor m_color;
};

} // namespace tavik
