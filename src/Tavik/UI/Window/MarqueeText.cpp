#include "Tavik/UI/Window/MarqueeText.h"

#include "Tavik/App/Typography.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {
// 2001-01-01 00:00 UTC in seconds since the Unix epoch.
constexpr double referenceDate = 978307200.0;
} // namespace

MarqueeText::MarqueeText(const QString& text, const QFont& font, bool isRunning, double speed, double gap,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_isRunning(isRunning), m_speed(speed), m_gap(gap)
{
    setObjectName(QStringLiteral("marquee"));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    clock = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDate; };
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&Typography::shared(), &Typography::scaleChanged, this, &MarqueeText::measure);
    measure();
}

void MarqueeText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    measure();
}

void MarqueeText::setFont(const QFont& font)
{
    m_font = font;
    update();
}

void MarqueeText::setRunning(bool running)
{
    m_isRunning = running;
    follow();
}

void MarqueeText::measure()
{
    // Always the system font at the scaled 11 points, as the status bar draws it.
    const QFont font = Typography::shared().font(11);
    m_textWidth = QFontMetricsF(font).horizontalAdvance(m_text);
    follow();
}

void MarqueeText::resizeEvent(QResizeEvent*)
{
    m_available = width();
    follow();
}

void MarqueeText::follow()
{
    if (mode() == Mode::scrolling) {
        if (!m_frames.isActive())
            m_frames.start();
    } else {
        m_frames.stop();
    }
    update();
}

MarqueeText::Mode MarqueeText::mode(bool isRunning, double available, double textWidth)
{
    if (isRunning && available > 0 && textWidth > available)
        return Mode::scrolling;
    if (isRunning || textWidth > available)
        return Mode::leading;
    return Mode::centred;
}

MarqueeText::Mode MarqueeText::mode() const
{
    return mode(m_isRunning, m_available, m_textWidth);
}

int MarqueeText::copies(double cycle, double available)
{
    if (cycle <= 0)
        return 2;
    return std::max(2, int(std::ceil((available + cycle) / cycle)));
}

double MarqueeText::phase(double t, double speed, double cycle)
{
    if (cycle <= 0)
        return 0;
    const double p = std::fmod(t * speed, cycle);
    return p < 0 ? p + cycle : p;
}

void MarqueeText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(m_font);
    const double baseline = (height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    switch (mode()) {
    case Mode::centred:
        painter.drawText(QPointF((width() - m_textWidth) / 2, baseline), m_text);
        break;
    case Mode::leading:
        painter.drawText(QPointF(0, baseline), m_text);
        break;
    case Mode::scrolling: {
        const double cycle = m_textWidth + m_gap;
        const double shift = phase(clock(), m_speed, cycle);
        const int n = copies(cycle, m_available);
        for (int i = 0; i < n; ++i)
            painter.drawText(QPointF(i * cycle - shift, baseline), m_text);
        break;
    }
    }
}

} // namespace tavik
