#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>

namespace tavik {

// The support button's heart: pink, lit from the upper left. In an active window, unless the
// desktop asks for less motion, it wobbles, squashes and springs back every 1.95 s and throws off a
// small coloured heart; the phase follows the clock, so every heart on screen moves in step.
class SupportHeart : public QWidget {
    Q_OBJECT

public:
    static constexpr double cycle = 1.95;

    // The pose of the big heart at one moment of the cycle.
    struct Shell {
        double scaleX = 1;
        double scaleY = 1;
        double degrees = 0;
        QPointF anchor{0.5, 0.5};
    };
    // The thrown-off heart at one moment: where its centre sits relative to the canvas centre, its
    // turn, opacity and size.
    struct Baby {
        QPointF offset;
        double degrees = 0;
        double opacity = 1;
        double size = 0;
    };

    explicit SupportHeart(QWidget* parent = nullptr);
    ~SupportHeart() override;

    static Shell shellShape(double t);
    static std::optional<Baby> babyHeart(double t);
    // The base colour and the light one (42 % toward white) of the eight thrown-off hearts.
    static std::pair<QColor, QColor> babyShades(int index);
    static QPainterPath heartPath(const QRectF& rect);
    // Seconds since 1 January 2001 split into the cycle number and the time within it.
    static std::pair<long long, double> phase(double secondsSinceReference);
    static double secondsSinceReference();

    // Whether the heart moves now: an active window and no request for reduced motion.
    bool isAnimated() const;
    void setReduceMotion(bool reduce);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Overlay;
    void updateAnimation();
    void frame();

    QTimer m_timer;
    std::optional<bool> m_reduceMotion;
    QPointer<Overlay> m_overlay;
};

} // namespace tavik
