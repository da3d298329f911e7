#include "Tavik/UI/Sites/OpenFolderIcon.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/OpenFolderShape.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

// Where the outline's top and bottom lie in the rectangle it is drawn for.
constexpr double outlineTop = 0.10;
constexpr double outlineBottom = 0.94;

} // namespace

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

QRectF OpenFolderIcon::closedFolderBounds(double scale)
{
    const double s = symbolFontSize(scale);
    // The closed symbol is drawn in a square of the font size and its folder fills only part of
    // it: the open one takes the part the closed one shows, found by drawing the closed one.
    const QIcon folder = SystemSymbol::icon(QStringLiteral("folder"));
    if (!folder.isNull()) {
        constexpr int zoom = 4;
        const int side = std::max(1, qRound(s)); // the sidebar rounds the square so
        QImage image(side * zoom, side * zoom, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(zoom);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            folder.paint(&painter, QRect(0, 0, side, side));
        }
        int left = image.width(), top = image.height(), right = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) == 0)
                    continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right >= left && bottom >= top) {
            const double half = side / 2.0;
            return QRectF(double(left) / zoom - half, double(top) / zoom - half,
                          double(right - left + 1) / zoom, double(bottom - top + 1) / zoom);
        }
    }
    const QSizeF box(s * 1.38, s * 1.07);
    return QRectF(QPointF(-box.width() / 2, -box.height() / 2), box);
}

QSizeF OpenFolderIcon::closedFolderSize(double scale)
{
    return closedFolderBounds(scale).size();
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
    paint(painter, box, color, scale, closedFolderBounds(scale));
}

void OpenFolderIcon::paint(QPainter& painter, const QRectF& box, const QColor& color, double scale,
                           const QRectF& closedBounds)
{
    const double line = lineWidth(scale);
    // The strokes cover what the closed folder covers: the outline spans its rectangle's full
    // width and 0.10 to 0.94 of its height, and a stroke reaches half a line beyond it.
    const QRectF shown = closedBounds.translated(box.center());
    const double width = std::max(shown.width() - line, 1.0);
    const double height = std::max(shown.height() - line, 1.0) / (outlineBottom - outlineTop);
    const QRectF inset(shown.left() + line / 2, shown.top() + line / 2 - outlineTop * height, width, height);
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
