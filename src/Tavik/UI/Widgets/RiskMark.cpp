#include "Tavik/UI/Widgets/RiskMark.h"

#include "Tavik/App/Typography.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tavik {

RiskMark::RiskMark(RiskLevel risk, SiteColor color, QWidget* parent)
    : QWidget(parent), m_risk(risk), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] { updateSize(); });
    updateSize();
}

void RiskMark::set(RiskLevel risk, SiteColor color)
{
    m_risk = risk;
    m_color = color;
    updateSize();
    update();
}

double RiskMark::glyphSize(RiskLevel risk, double scale)
{
    return risk == RiskLevel::production ? Typography::fontSize(9, scale) : circleDiameter;
}

QSize RiskMark::sizeHint() const
{
    return QSize(slotWidth, int(std::ceil(glyphSize(m_risk, Typography::shared().scale()))));
}

void RiskMark::updateSize()
{
    setFixedSize(sizeHint());
    updateGeometry();
}

void RiskMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tavik::color(m_color));
    const double size = glyphSize(m_risk, Typography::shared().scale());
    // Centred on the slot; a triangle wider than the slot spills over both sides.
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (isTriangle()) {
        QPainterPath path;
        const double half = size / 2;
        path.moveTo(centre.x(), centre.y() - half);
        path.lineTo(centre.x() + half * 1.1, centre.y() + half);
        path.lineTo(centre.x() - half * 1.1, centre.y() + half);
        path.closeSubpath();
        painter.drawPath(path);
    } else {
        painter.drawEllipse(centre, circleDiameter / 2, circleDiameter / 2);
    }
}

} // namespace tavik
