/*
 * Scales the painter's opacity around the base class's draw, so that the widget and its shadow
 * fade as one.
 */
#include "Tavik/UI/Widgets/FadingShadowEffect.h"

#include <QPainter>

#include <algorithm>

namespace tavik {

void FadingShadowEffect::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void FadingShadowEffect::draw(QPainter* painter)
{
    if (m_opacity <= 0)
        return;
    painter->save();
    // Multiplied to keep a fade already on the painter: 0.5 there and 0.5 here give 0.25.
    painter->setOpacity(painter->opacity() * m_opacity);
    QGraphicsDropShadowEffect::draw(painter);
    painter->restore();
}

} // namespace tavik
