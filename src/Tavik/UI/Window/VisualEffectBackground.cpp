/*
 * Fills the widget with one flat colour, asked for anew on each paint, so a changed window colour
 * shows at the next repaint.
 */
#include "Tavik/UI/Window/VisualEffectBackground.h"

#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QPainter>

namespace tavik {

VisualEffectBackground::VisualEffectBackground(Material material, Blending blending, QWidget* parent)
    : QWidget(parent), m_material(material), m_blending(blending)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VisualEffectBackground::setMaterial(Material material, Blending blending)
{
    m_material = material;
    m_blending = blending;
    update();
}

QColor VisualEffectBackground::fillColour() const
{
    const QColor window = PlatformColors::windowBackground();
    // The factor 104 divides the brightness by 1.04: a value of 255 becomes about 245.
    return m_material == Material::sidebar ? window.darker(104) : window;
}

void VisualEffectBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), fillColour());
}

} // namespace tavik
