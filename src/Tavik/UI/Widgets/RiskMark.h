#pragma once

#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/SiteColor.h"

#include <QWidget>

namespace tavik {

// A site's safety level in its label colour: a triangle for production, a dot otherwise, centred
// in a slot that is always 10 points wide.
class RiskMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int slotWidth = 10;
    static constexpr double circleDiameter = 7;

    RiskMark(RiskLevel risk, SiteColor color, QWidget* parent = nullptr);

    RiskLevel risk() const { return m_risk; }
    SiteColor siteColor() const { return m_color; }
    void set(RiskLevel risk, SiteColor color);

    bool isTriangle() const { return m_risk == RiskLevel::production; }
    // The glyph's height: the scaled 9 points for the triangle, 7 for the dot.
    static double glyphSize(RiskLevel risk, double scale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSize();

    RiskLevel m_risk;
    SiteColor m_color;
};

} // namespace tavik
