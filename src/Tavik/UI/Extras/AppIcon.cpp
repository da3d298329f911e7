/*
 * Draws the application's icon with QPainter at whatever size is asked for, and bundles a range of
 * sizes into one QIcon.
 */
#include "Tavik/UI/Extras/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tavik {

// The side is in pixels and should be above zero. All shapes below use canvas units, so at 16
// pixels each unit is a quarter pixel and the 4.5 wide stroke comes out at 1.125.
QPixmap AppIcon::pixmap(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-unit canvas, as the SVG is.
    painter.scale(side / 64.0, side / 64.0);

    QLinearGradient background(0, 2, 0, 62);
    background.setColorAt(0, QColor(0x2B, 0x3A, 0x55));
    background.setColorAt(1, QColor(0x16, 0x20, 0x2F));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);

    const QColor dots[] = {QColor(0x34, 0xC7, 0x59), QColor(0xFF, 0x9F, 0x0A), QColor(0xFF, 0x45, 0x3A)};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(dots[i]);
        // The centres fall at 20, 32 and 44, with the middle dot level with the chevron's tip.
        painter.drawEllipse(QPointF(15, 20 + 12 * i), 4, 4);
    }

    QPen stroke(QColor(0xF2, 0xF4, 0xF8), 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(27, 24);
    chevron.lineTo(36, 32);
    chevron.lineTo(27, 40);
    painter.drawPath(chevron);
    painter.drawLine(QPointF(40, 42), QPointF(51, 42));
    return pixmap;
}

QIcon AppIcon::icon()
{
    QIcon icon;
    // Each size is drawn afresh, which keeps small icons crisper than shrinking a large one.
    for (const int side : {16, 24, 32, 48, 64, 96, 128, 256})
        icon.addPixmap(pixmap(side));
    return icon;
}

} // namespace tavik
