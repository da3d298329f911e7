/*
 * Paints a night scene in code onto a transparent square image. Shapes are given in fractions of
 * the side, with heights taken from the shared horizon, so the picture scales to any size. The
 * order of drawing is the depth: sky and sea, stars, moon and reflection, hills, then the
 * lighthouse. The round mask has to come last, since it cuts everything painted before it.
 */
#include "Tavik/UI/Window/EmptyArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>

namespace tavik {

QImage EmptyArtwork::draw(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a unit square.
    painter.scale(side, side);
    painter.setPen(Qt::NoPen);
    const double h = horizon;

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(16, 40, 70));
    sky.setColorAt(1, QColor(44, 86, 118));
    painter.fillRect(QRectF(0, 0, 1, h), sky);
    QLinearGradient sea(0, h, 0, 1);
    sea.setColorAt(0, QColor(18, 52, 78));
    sea.setColorAt(1, QColor(5, 20, 36));
    painter.fillRect(QRectF(0, h, 1, 1 - h), sea);

    // Stars from a fixed sequence, so the picture is the same on every start.
    std::uint32_t seed = 20261213;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The seed wraps at 32 bits by unsigned arithmetic. Dropping its low 8 bits leaves 24, so
        // the result lies from 0 up to but not including 1.
        return (seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 70; ++i) {
        const QPointF at(next(), next() * (h - 0.08));
        // The radius runs from 0.0015 to 0.005 of the side, about 0.8 to 2.8 pixels at a side of
        // 560.
        const double r = 0.0015 + next() * 0.0035;
        painter.setBrush(QColor(255, 255, 240, int(90 + next() * 150)));
        painter.drawEllipse(at, r, r);
    }

    // The moon with its halo, and its light broken on the water.
    const QPointF moon(0.68, 0.28);
    QRadialGradient halo(moon, 0.24);
    halo.setColorAt(0, QColor(255, 244, 214, 110));
    halo.setColorAt(1, QColor(255, 244, 214, 0));
    painter.setBrush(halo);
    painter.drawEllipse(moon, 0.24, 0.24);
    painter.setBrush(QColor(246, 236, 204));
    painter.drawEllipse(moon, 0.075, 0.075);
    for (int i = 0; i < 12; ++i) {
        const double y = h + 0.012 + i * 0.026;
        // The strips narrow downwards, with a small step every three so the edge looks uneven. The
        // first has half width 0.07 and alpha 150, the last 0.046 and 29; two more strips would
        // take the alpha below zero.
        const double half = 0.07 - i * 0.004 + (i % 3) * 0.01;
        painter.setBrush(QColor(246, 236, 204, 150 - i * 11));
        painter.drawRoundedRect(QRectF(moon.x() - half, y, 2 * half, 0.007), 0.0035, 0.0035);
    }

    // Far hills along the horizon.
    QPainterPath hills;
    hills.moveTo(0, h);
    hills.cubicTo(0.12, h - 0.05, 0.22, h - 0.07, 0.36, h - 0.02);
    hills.cubicTo(0.44, h - 0.035, 0.52, h - 0.01, 0.58, h);
    hills.closeSubpath();
    painter.setBrush(QColor(10, 28, 48));
    painter.drawPath(hills);

    // The lighthouse on its rock, its beam sweeping out to sea.
    QPainterPath rock;
    rock.moveTo(0.10, h + 0.05);
    rock.cubicTo(0.13, h - 0.01, 0.30, h - 0.02, 0.36, h + 0.05);
    rock.closeSubpath();
    painter.setBrush(QColor(8, 22, 38));
    painter.drawPath(rock);
    // The beam starts inside the lamp, which is painted later and covers its tip.
    QPainterPath beam;
    beam.moveTo(0.235, h - 0.245);
    beam.lineTo(0.62, h - 0.33);
    beam.lineTo(0.62, h - 0.20);
    beam.closeSubpath();
    QLinearGradient beamLight(0.235, 0, 0.62, 0);
    beamLight.setColorAt(0, QColor(255, 236, 170, 120));
    beamLight.setColorAt(1, QColor(255, 236, 170, 0));
    painter.setBrush(beamLight);
    painter.drawPath(beam);
    QPainterPath tower;
    tower.moveTo(0.21, h + 0.005);
    tower.lineTo(0.222, h - 0.22);
    tower.lineTo(0.248, h - 0.22);
    tower.lineTo(0.26, h + 0.005);
    tower.closeSubpath();
    painter.setBrush(QColor(226, 230, 236));
    painter.drawPath(tower);
    painter.setBrush(QColor(178, 58, 52));
    for (const double band : {0.06, 0.14})
        painter.drawRect(QRectF(0.214, h - band - 0.02, 0.042, 0.022));
    painter.setBrush(QColor(255, 230, 150));
    painter.drawRect(QRectF(0.222, h - 0.255, 0.026, 0.035));
    painter.setBrush(QColor(40, 48, 60));
    QPainterPath roof;
    roof.moveTo(0.215, h - 0.255);
    roof.lineTo(0.235, h - 0.285);
    roof.lineTo(0.255, h - 0.255);
    roof.closeSubpath();
    painter.drawPath(roof);

    // Round, its edge fading into whatever lies behind.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QRadialGradient mask(QPointF(0.5, 0.5), 0.5);
    mask.setColorAt(0.78, QColor(0, 0, 0, 255));
    mask.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, 1, 1), mask);
    return image;
}

} // namespace tavik
