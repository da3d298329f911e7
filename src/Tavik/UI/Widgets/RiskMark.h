#pragma once

#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/SiteColor.h"

#include <QPointer>
#include <QWidget>

namespace tavik {

// A site's safety level in its label colour: a triangle for production, a dot otherwise, centred
// in a slot that is always 10 points wide. The slot does not clip: a triangle wider than it at a
// large font scale spills over both sides.
class RiskMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int slotWidth = 10;
    static constexpr double circleDiameter = 7;

    RiskMark(RiskLevel risk, SiteColor color, QWidget* parent = nullptr);
    ~RiskMark() override;

    RiskLevel risk() const { return m_risk; }
    SiteColor siteColor() const { return m_color; }
    void set(RiskLevel risk, SiteColor color);

    bool isTriangle() const { return m_risk == RiskLevel::production; }
    // The glyph's height: the scaled 9 points for the triangle, 7 for the dot.
    static double glyphSize(RiskLevel risk, double scale);
    // The glyph's width: the triangle's base is 1.1 times its height.
    static double glyphWidth(RiskLevel risk, double scale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Spill;
    void updateSize();
    // Lays the spill over the slot while the glyph is wider than the slot.
    void placeSpill();
    bool spills() const;
    void paintGlyph(QPainter& painter, QPointF centre) const;

    RiskLevel m_risk;
    SiteColor m_color;
    QPointer<QWidget> m_spill;
};

} // namespace tavik
