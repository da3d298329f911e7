/*
 * Draws a heart that moves on a fixed cycle and throws off a small one on a separate canvas in the
 * window. Showing, hiding, window activation and setReduceMotion() all lead to updateAnimation(),
 * which starts or stops the timer. Each tick runs frame(): it places the canvas over the heart,
 * hands it the cycle number and time, and asks for a repaint. The poses are pure functions of the
 * time within the cycle, which comes from the wall clock, so no animation state is carried from
 * frame to frame.
 */
#include "Tavik/UI/Extras/SupportHeart.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QRadialGradient>

#include <array>
#include <cmath>

namespace tavik {

namespace {

constexpr double pi = 3.14159265358979323846;
// 1 January 2001, 00:00 UTC, in seconds since the Unix epoch.
constexpr double referenceEpoch = 978307200.0;
constexpr QSize overlaySize(52, 78);

// Red, green and blue from 0 to 1. The row count is also written out as the 8 in showFrame() and
// babyShades(); change them together.
constexpr std::array<std::array<double, 3>, 8> babyColors{{
    {1.0, 0.23, 0.36},
    {1.0, 0.54, 0.17},
    {0.85, 0.70, 0.0},
    {0.5, 0.75, 0.18},
    {0.18, 0.75, 0.42},
    {0.08, 0.72, 0.65},
    {0.18, 0.61, 1.0},
    {0.55, 0.36, 0.96},
}};

QBrush shellBrush()
{
    // The coordinates are fractions of the painted shape's box, so one brush fits a heart of
    // whatever size, lit from the upper left.
    QRadialGradient gradient(QPointF(0.34, 0.24), 0.78);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0.0, QColor::fromRgbF(1.0f, 0.76f, 0.88f));
    gradient.setColorAt(0.5, QColor::fromRgbF(1.0f, 0.45f, 0.74f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0.82f, 0.20f, 0.51f));
    return QBrush(gradient);
}

} // namespace

// The transparent canvas above the heart on which the small heart flies; it lives in the window so
// that it may reach beyond the button.
class SupportHeart::Overlay : public QWidget {
public:
    explicit Overlay(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        resize(overlaySize);
    }

    void showFrame(double t, long long cycleNumber)
    {
        m_t = t;
        // The remainder of a negative number is negative in C++, hence the second step: cycle -1
        // gives -1 + 8 = 7.
        m_colour = int(((cycleNumber % 8) + 8) % 8);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto baby = SupportHeart::babyHeart(m_t);
        if (!baby) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the small heart's centre before the turn, and the path is built
        // around 0, so the heart spins in place. Turning first would swing its offset round as
        // well.
        painter.translate(width() / 2.0 + baby->offset.x(), height() / 2.0 + baby->offset.y());
        painter.rotate(baby->degrees);
        painter.setOpacity(baby->opacity);
        const double s = baby->size;
        const auto [base, light] = SupportHeart::babyShades(m_colour);
        QLinearGradient gradient(QPointF(-s / 2, -s / 2), QPointF(s / 2, s / 2));
        gradient.setColorAt(0, light);
        gradient.setColorAt(1, base);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawPath(SupportHeart::heartPath(QRectF(-s / 2, -s / 2, s, s)));
    }

private:
    double m_t = 0;
    int m_colour = 0;
};

SupportHeart::SupportHeart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &SupportHeart::frame);
}

SupportHeart::~SupportHeart()
{
    // The canvas is a child of the window and would outlive this heart. If the window has already
    // deleted it, the QPointer is null and nothing is left to do.
    if (m_overlay) {
        m_overlay->deleteLater();
    }
}

SupportHeart::Shell SupportHeart::shellShape(double t)
{
    if (t < 1.05) {
        // Grows from 0 to 1, so a cycle starts exactly at rest.
        const double g = std::pow(t / 1.05, 1.5);
        return {1 + 0.2 * g * std::sin(13.5 * t), 1 - 0.16 * g * std::sin(13.5 * t),
                7.5 * g * std::sin(8.3 * t + 1.1),
                QPointF(0.5 + 0.2 * g * std::sin(8.3 * t + 1.1), 0.5 + 0.16 * g * std::cos(11.7 * t))};
    }
    if (t < 1.14) {
        const double k = 1 - (t - 1.05) / 0.09;
        return {1 + 0.34 * k, 1 - 0.26 * k, -7 * k, QPointF(0.5, 0.72)};
    }
    const double s = t - 1.14;
    // At the end of the cycle, s = 0.81 leaves e at about 0.002, so the step to the next cycle's
    // resting start is not seen.
    const double e = std::exp(-7.5 * s);
    return {1 + 0.2 * e * std::cos(26 * s), 1 - 0.15 * e * std::cos(26 * s), 3.5 * e * std::sin(24 * s),
            QPointF(0.5, 0.5)};
}

std::optional<SupportHeart::Baby> SupportHeart::babyHeart(double t)
{
    // Written as a negated range so that a time that is not a number also gives no heart.
    if (!(t >= 1.05 && t < 1.67)) { // 0.62 s from the squash on
        return std::nullopt;
    }
    // Halfway, at t = 1.36: p and r are 0.5 and a is about 0.835, which puts the heart at (-2.9,
    // -13.2), turned by -28.4°, with size 7.65. The opacity stays at 1 until p = 0.75, where 4 r
    // is also 1, then falls to 0 without a jump.
    const double p = (t - 1.05) / 0.62;
    const double r = 1 - p;
    const double a = 1 - std::pow(r, 2.6);
    // 20 points along a line 10° left of straight up, pulled back down by a fall of 13 p².
    const QPointF offset(-3.472963553338606 * a, -19.69615506024416 * a + 13 * p * p);
    return Baby{offset, -34 * a, p < 0.75 ? 1.0 : std::max(0.0, 4 * r), 6.8 * (1 + 0.25 * r)};
}

std::pair<QColor, QColor> SupportHeart::babyShades(int index)
{
    const auto& c = babyColors[std::size_t(((index % 8) + 8) % 8)];
    const auto lighten = [](double v) { return float(v + (1 - v) * 0.42); };
    return {QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])),
            QColor::fromRgbF(lighten(c[0]), lighten(c[1]), lighten(c[2]))};
}

// Starts at the bottom tip, goes up the left side, over both lobes and down the right. A lobe's
// radius is a quarter of the width, so the two meet at the centre and fill the box from side to
// side. In an 8 by 8 box they have radius 2, centres at 2.24 and tops at 0.24.
QPainterPath SupportHeart::heartPath(const QRectF& rect)
{
    const double w = rect.width();
    const double h = rect.height();
    const double lobeY = rect.top() + 0.28 * h;
    const double radius = 0.25 * w;
    QPainterPath path;
    path.moveTo(rect.center().x(), rect.bottom());
    path.cubicTo(QPointF(rect.center().x() - 0.5 * w, rect.center().y() + 0.22 * h),
                 QPointF(rect.left(), rect.center().y()), QPointF(rect.left(), lobeY));
    // Each lobe runs over the top from its left point to its right point.
    path.arcTo(QRectF(rect.left(), lobeY - radius, 2 * radius, 2 * radius), 180, -180);
    path.arcTo(QRectF(rect.right() - 2 * radius, lobeY - radius, 2 * radius, 2 * radius), 180, -180);
    path.cubicTo(QPointF(rect.right(), rect.center().y()),
                 QPointF(rect.center().x() + 0.5 * w, rect.center().y() + 0.22 * h),
                 QPointF(rect.center().x(), rect.bottom()));
    path.closeSubpath();
    return path;
}

std::pair<long long, double> SupportHeart::phase(double secondsSinceReference)
{
    // Rounds down, not toward zero, so a clock set before the reference still gives a time within
    // the cycle: -0.5 s is cycle -1 at 1.45 s.
    const double n = std::floor(secondsSinceReference / cycle);
    return {static_cast<long long>(n), secondsSinceReference - n * cycle};
}

double SupportHeart::secondsSinceReference()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceEpoch;
}

bool SupportHeart::isAnimated() const
{
    // The desktop's wish for fewer animations reaches Qt as its general UI effects being off.
    const bool reduce = m_reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General));
    return !reduce && isVisible() && window()->isActiveWindow();
}

void SupportHeart::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    updateAnimation();
}

QSize SupportHeart::sizeHint() const
{
    const int side = fontMetrics().height();
    return QSize(side, side);
}

void SupportHeart::updateAnimation()
{
    if (isAnimated()) {
        // A heart that is itself the window gets no canvas; it moves without throwing one off.
        if (!m_overlay && window() != this) {
            m_overlay = new Overlay(window()); // owned by the window; released with this heart
        }
        if (m_overlay) {
            m_overlay->show();
            m_overlay->raise();
        }
        if (!m_timer.isActive()) {
            m_timer.start();
        }
        // Places the canvas at once instead of leaving it at its old spot until the first tick.
        frame();
    } else {
        m_timer.stop();
        if (m_overlay) {
            m_overlay->hide();
        }
        update();
    }
}

void SupportHeart::frame()
{
    const auto [n, t] = phase(secondsSinceReference());
    if (m_overlay) {
        // Worked out anew on each frame, so the canvas follows when the layout moves the heart.
        const QPoint centre = mapTo(window(), rect().center());
        m_overlay->move(centre - QPoint(overlaySize.width() / 2, overlaySize.height() / 2));
        m_overlay->showFrame(t, n);
    }
    update();
}

void SupportHeart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) * 0.9;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    // The running timer stands for "animated"; once it is stopped, the same code draws the resting
    // heart.
    if (m_timer.isActive()) {
        const Shell pose = shellShape(phase(secondsSinceReference()).second);
        const QPointF anchor(box.left() + pose.anchor.x() * box.width(),
                             box.top() + pose.anchor.y() * box.height());
        // Painter steps act on the shape in reverse order: it is turned about the box centre
        // first, then stretched about the anchor. Swapping the two blocks would change the pose.
        painter.translate(anchor);
        painter.scale(pose.scaleX, pose.scaleY);
        painter.translate(-anchor);
        painter.translate(box.center());
        painter.rotate(pose.degrees);
        painter.translate(-box.center());
    }
    const QPainterPath heart = heartPath(box);
    // A faint shadow below, the pink shell, then the soft highlight up and to the left.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.26f));
    painter.drawPath(heart.translated(0, 0.8));
    painter.setBrush(shellBrush());
    painter.drawPath(heart);
    const QPointF spot = box.center() + QPointF(-3.0, -2.8);
    QRadialGradient glow(spot, 2.3 + 1.1);
    glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.55f));
    glow.setColorAt(0.6, QColor::fromRgbF(1, 1, 1, 0.4f));
    glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setBrush(glow);
    painter.drawEllipse(spot, 2.3 + 1.1, 1.5 + 1.1);
}

void SupportHeart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        updateAnimation();
    }
}

void SupportHeart::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateAnimation();
}

void SupportHeart::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

} // namespace tavik
