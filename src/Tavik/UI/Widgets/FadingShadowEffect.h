#pragma once

#include <QGraphicsDropShadowEffect>

namespace tavik {

// A drop shadow that fades in and out together with what casts it. One effect does both: a fading
// widget around a child with a shadow of its own would nest two effects, which Qt cannot paint
// (every frame prints "QPainter::begin: A paint device can only be painted by one painter at a
// time" on standard error).
class FadingShadowEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

    // From 0 (nothing drawn) to 1 (the widget and its shadow as they are).
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

protected:
    void draw(QPainter* painter) override;

private:
    double m_opacity = 1;
};

} // namespace tavik
