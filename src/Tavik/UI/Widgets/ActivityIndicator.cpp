/*
 * Draws a three-quarter arc that a timer turns; show and hide events start and stop the timer, so
 * a hidden mark asks for no repaints.
 */
#include "Tavik/UI/Widgets/ActivityIndicator.h"

#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QPainter>

#include <cmath>

namespace tavik {

ActivityIndicator::ActivityIndicator(double side, QWidget* parent) : QWidget(parent), m_side(side)
{
    setFixedSize(sizeHint());
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make a turn in 960 ms; 330 wraps to 0.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize ActivityIndicator::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_side));
    return QSize(side, side);
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(1.0, m_side / 8);
    painter.setPen(QPen(ViewStyle::secondary(palette()), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the mark clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void ActivityIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace tavik
