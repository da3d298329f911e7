/*
 * Draws a filled circle with a white ring, both sized from one font scale. The static paint does
 * the drawing for paintEvent and for callers with a painter of their own, while the widget keeps
 * its fixed size in step with the shared scale.
 */
#include "Tavik/UI/Sites/ColorDot.h"

#include "Tavik/App/Typography.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavik {

ColorDot::ColorDot(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] { updateSize(); });
    updateSize();
}

void ColorDot::setDotColor(const QColor& color)
{
    m_color = color;
    update();
}

int ColorDot::diameter(double scale)
{
    const double t = Typography::fontSize(13, scale);
    // A scaled size of 13 gives 10.01, so 10; a size of 9 gives 6.93, which the minimum lifts to
    // 8.
    return std::max(8, int(std::round(t * 0.77)));
}

int ColorDot::rimWidth(double scale)
{
    return std::max(1, int(std::nearbyint(diameter(scale) * 0.13)));
}

QSize ColorDot::sizeHint() const
{
    const int d = diameter(Typography::shared().scale());
    return QSize(d, d);
}

void ColorDot::updateSize()
{
    setFixedSize(sizeHint());
}

void ColorDot::paint(QPainter& painter, const QPointF& topLeft, const QColor& color, double scale)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(topLeft);
    const double d = diameter(scale);
    const double w = rimWidth(scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, d, d));
    // The ring lies inside the dot's edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, w));
    // A pen straddles its path, hence the inset by half its width: with d 10 and w 1 the path runs
    // from 0.5 to 9.5 and the stroke reaches exactly 0 and 10.
    painter.drawEllipse(QRectF(w / 2, w / 2, d - w, d - w));
    painter.restore();
}

void ColorDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_color, Typography::shared().scale());
}

} // namespace tavik
