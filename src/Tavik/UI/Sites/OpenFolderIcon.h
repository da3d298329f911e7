#pragma once

#include <QColor>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace tavik {

// A line drawing of an open folder in the box the closed "folder" symbol takes at the current
// font scale, so a folder row can swap the two without anything moving. Follows the font scale.
class OpenFolderIcon : public QWidget {
    Q_OBJECT
public:
    explicit OpenFolderIcon(QColor color, QWidget* parent = nullptr);

    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);

    // The symbol's font size: base 13 at the scale.
    static double symbolFontSize(double scale);
    static double lineWidth(double scale);
    // The width the closed symbol gets in the same rows.
    static int outerWidth(double scale);
    // There are no sized symbol images on this platform, so this is always the drawn folder's box.
    static QSizeF closedFolderSize(double scale);
    static QSizeF closedFolderSize();

    // The drawing centred in the box, at the scale.
    static void paint(QPainter& painter, const QRectF& box, const QColor& color, double scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

} // namespace tavik
