#pragma once

#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

namespace tavik {

// The pill with three dots at the middle of a draggable divider. Draws only: pointer events pass
// to the divider beneath, which decides when the grip is active.
class SplitGrip : public QWidget {
    Q_OBJECT

public:
    static constexpr double thickness = 6;
    static constexpr double dotDiameter = 1.8;
    static constexpr double dotSpacing = 3;

    SplitGrip(bool isVertical, bool isActive, QWidget* parent = nullptr);

    bool isVertical() const { return m_isVertical; }
    bool isActive() const { return m_isActive; }
    // Fades between the two looks over 0.12 s.
    void setActive(bool active);

    // The long side: 28 × scale, within 24 … 48.
    static double length(double scale);
    // The grip's frame at the current font scale.
    QSizeF gripSize() const;
    // 0 inactive … 1 active, as the fade stands now.
    double activeness() const { return m_activeness; }
    // Centres of the three dots in the grip's own coordinates.
    static QList<QPointF> dotCentres(QSizeF frame, bool isVertical);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySize();

    bool m_isVertical;
    bool m_isActive;
    double m_activeness;
    QVariantAnimation m_fade;
};

} // namespace tavik
