/*
 * Scales a fixed outline, held as fractions of the rectangle's width and height, to the rectangle
 * asked for.
 */
#include "Tavik/UI/Sites/OpenFolderShape.h"

namespace tavik {

QPainterPath OpenFolderShape::path(const QRectF& rect)
{
    const auto at = [&rect](double a, double b) {
        return QPointF(rect.x() + a * rect.width(), rect.y() + b * rect.height());
    };
    QPainterPath path;
    path.moveTo(at(0.06, 0.94));
    path.lineTo(at(0.06, 0.10));
    path.lineTo(at(0.38, 0.10));
    path.lineTo(at(0.46, 0.26));
    path.lineTo(at(0.86, 0.26));
    path.lineTo(at(0.86, 0.44));
    // A second subpath: closeSubpath() then closes the flap only and leaves the back open.
    path.moveTo(at(0, 0.94));
    path.lineTo(at(0.20, 0.44));
    path.lineTo(at(1.0, 0.44));
    path.lineTo(at(0.80, 0.94));
    path.closeSubpath();
    return path;
}

} // namespace tavik
