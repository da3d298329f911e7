#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tavik {

// One line of text that, when running and wider than its space, scrolls left in an endless seamless
// loop whose position follows the clock alone; otherwise it stands still, cut at the edge.
class MarqueeText : public QWidget {
    Q_OBJECT

public:
    enum class Mode { centred, leading, scrolling };

    MarqueeText(const QString& text, const QFont& font, bool isRunning, double speed, double gap,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    void setFont(const QFont& font);
    void setRunning(bool running);
    const QString& text() const { return m_text; }
    bool isRunning() const { return m_isRunning; }
    double textWidth() const { return m_textWidth; }
    double available() const { return m_available; }
    Mode mode() const;

    // How many copies a frame draws.
    static int copies(double cycle, double available);
    // The left shift of a frame at time t (seconds since 2001-01-01 UTC).
    static double phase(double t, double speed, double cycle);
    static Mode mode(bool isRunning, double available, double textWidth);
    // Seconds since 2001-01-01 00:00 UTC; replaceable for tests.
    std::function<double()> clock;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measure();
    void follow();

    QString m_text;
    QFont m_font;
    bool m_isRunning;
    double m_speed;
    double m_gap;
    double m_textWidth = 0;
    double m_available = 0;
    QTimer m_frames;
};

} // namespace tavik
