#pragma once

#include <QWidget>

namespace tavik {

// The translucent material behind the sidebar and the rail. This platform has no window material,
// so it is painted: the window colour, a shade darker for the sidebar material.
class VisualEffectBackground : public QWidget {
    Q_OBJECT

public:
    enum class Material { sidebar, regular };
    enum class Blending { behindWindow, withinWindow };

    VisualEffectBackground(Material material, Blending blending, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    Blending blending() const { return m_blending; }
    // Applied again on every update of the holder.
    void setMaterial(Material material, Blending blending);
    QColor fillColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
    Blending m_blending;
};

} // namespace tavik
