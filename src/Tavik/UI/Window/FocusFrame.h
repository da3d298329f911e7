#pragma once

#include <QColor>
#include <QWidget>

namespace tavik {

// Laid over a pane, it tells whether the pane holds the session's keyboard focus: unfocused, the
// pane is dimmed to 72 % and framed by a 1-point separator line; focused, it is framed in the site's
// colour, 1.8 points wide. It never takes pointer events and follows its pane's size.
class FocusFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr double unfocusedOpacity = 0.72;

    explicit FocusFrame(QWidget* pane);

    bool isFocused() const { return m_isFocused; }
    void setFocused(bool focused);
    void setSiteColour(const QColor& colour);
    // Whether the dimming and frame are drawn at all (embedded panes leave both to their holder).
    void setDrawn(bool drawn);

    QColor borderColour() const;
    double borderWidth() const { return m_isFocused ? 1.8 : 1.0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isFocused = false;
    bool m_isDrawn = true;
    QColor m_siteColour;
};

} // namespace tavik
