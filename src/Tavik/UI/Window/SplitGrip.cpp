/*
 * Paints a small pill with three dots whose colours blend between an inactive and an active look.
 * setActive() only starts the fade; each value the fade emits is stored in m_activeness and
 * requests a repaint, which mixes the colours from it. The size follows the shared font scale:
 * gripSize() gives the fractional frame, applySize() fixes the widget to it rounded up, and
 * painting centres the frame in the widget.
 */
#include "Tavik/UI/Window/SplitGrip.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavik {

// m_activeness starts at its end value, so a grip built active shows that look at once, without a
// fade.
SplitGrip::SplitGrip(bool isVertical, bool isActive, QWidget* parent)
    : QWidget(parent), m_isVertical(isVertical), m_isActive(isActive), m_activeness(isActive ? 1 : 0)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_fade.setDuration(120);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_activeness = value.toDouble();
        update();
    });
    // `this` as the context ends the connection when the grip is destroyed.
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] { applySize(); });
    applySize();
}

void SplitGrip::setActive(bool active)
{
    if (active == m_isActive)
        return;
    m_isActive = active;
    // start() does nothing on a running animation, so the fade stops first. It resumes from the
    // blend reached: turned off at 0.4, it runs from 0.4 to 0 without a jump.
    m_fade.stop();
    m_fade.setStartValue(m_activeness);
    m_fade.setEndValue(active ? 1.0 : 0.0);
    m_fade.start();
}

double SplitGrip::length(double scale)
{
    // Scale 1 gives 28; scale 2 gives 56, cut to 48.
    return std::min(std::max(28 * scale, 24.0), 48.0);
}

QSizeF SplitGrip::gripSize() const
{
    const double l = length(Typography::shared().scale());
    return m_isVertical ? QSizeF(thickness, l) : QSizeF(l, thickness);
}

QList<QPointF> SplitGrip::dotCentres(QSizeF frame, bool isVertical)
{
    const QPointF centre(frame.width() / 2, frame.height() / 2);
    // Three dots 3 points apart edge to edge: centres one diameter plus the gap apart.
    const double pitch = dotDiameter + dotSpacing;
    QList<QPointF> centres;
    // A vertical 6 × 28 frame has its centre at (3, 14) and a pitch of 4.8: dots at y 9.2, 14 and
    // 18.8.
    for (int i = -1; i <= 1; ++i)
        centres.append(isVertical ? centre + QPointF(0, i * pitch) : centre + QPointF(i * pitch, 0));
    return centres;
}

QSize SplitGrip::sizeHint() const
{
    const QSizeF size = gripSize();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void SplitGrip::applySize()
{
    setFixedSize(sizeHint());
    updateGeometry();
    update();
}

void SplitGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF frame = gripSize();
    // Splits what rounding up added: a length of 30.8 in 31 pixels leaves 0.1 at each end.
    const QRectF capsule(QPointF((width() - frame.width()) / 2, (height() - frame.height()) / 2), frame);
    const auto mix = [](QColor a, QColor b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    const QColor inactiveFill = PlatformColors::withOpacity(PlatformColors::primary(), 0.09);
    const QColor activeFill = PlatformColors::withOpacity(PlatformColors::accent(), 0.3);
    const double radius = std::min(frame.width(), frame.height()) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(inactiveFill, activeFill, m_activeness));
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setBrush(mix(PlatformColors::secondary(), PlatformColors::accent(), m_activeness));
    for (const QPointF& centre : dotCentres(frame, m_isVertical))
        painter.drawEllipse(centre + capsule.topLeft(), dotDiameter / 2, dotDiameter / 2);
}

} // namespace tavik
