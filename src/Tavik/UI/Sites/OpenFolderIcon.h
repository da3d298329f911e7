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
    // What the closed "folder" symbol covers of the square it is drawn in at the scale, measured
    // by drawing it, around the square's centre; 1.38 by 1.07 font sizes when there is no such
    // symbol.
    static QRectF closedFolderBounds(double scale);
    static QSizeF closedFolderSize(double scale);
    static QSizeF closedFolderSize();

    // The drawing over what the closed symbol covers when centred in the box, at the scale;
    // `closedBounds` is closedFolderBounds(scale), for a painter of many rows that measured it once.
    static void paint(QPainter& painter, const QRectF& box, const QColor& color, double scale);
    static void paint(QPainter& painter, const QRectF& box, const QColor& color, double scale,
                      const QRectF& closedBounds);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

} // namespace tavik
