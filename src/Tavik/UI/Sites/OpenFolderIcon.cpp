#include "Tavik/UI/Sites/OpenFolderIcon.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/OpenFolderShape.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tavik {

OpenFolderIcon::OpenFolderIcon(QColor color, QWidget* parent) : QWidget(parent), m_color(std::move(color))
{
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void OpenFolderIcon::setColor(const QColor& color)
{
    m_color = color;
    update();
}

double OpenFolderIcon::symbolFontSize(double scale)
{
    return Typography::fontSize(13, scale);
}

double OpenFolderIcon::lineWidth(double scale)
{
    // Ties to even, as the stroke width is rounded in the drawing.
    return std::max(1.0, std::nearbyint(symbolFontSize(scale) * 0.095));
}

int OpenFolderIcon::outerWidth(double scale)
{
    return static_cast<int>(std::round(symbolFontSize(scale) * 1.3));
}

QSizeF OpenFolderIcon::closedFolderSize(double scale)
{
    const double s = symbolFontSize(scale);
    return QSizeF(s * 1.38, s * 1.07);
}

QSizeF OpenFolderIcon::closedFolderSize()
{
    return closedFolderSize(Typography::shared().scale());
}

QSize OpenFolderIcon::sizeHint() const
{
    const double scale = Typography::shared().scale();
    return QSize(outerWidth(scale), static_cast<int>(std::ceil(closedFolderSize(scale).height())));
}

void OpenFolderIcon::paint(QPainter& painter, const QRectF& box, const QColor& color, double scale)
{
    const double line = lineWidth(scale);
    QRectF frame(QPointF(0, 0), closedFolderSize(scale));
    frame.moveCenter(box.center());
    const QRectF inset = frame.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(OpenFolderShape::path(inset));
    painter.restore();
}

void OpenFolderIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_color, Typography::shared().scale());
}

} // namespace tavik
