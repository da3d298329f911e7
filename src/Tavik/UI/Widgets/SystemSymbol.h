#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QString>

namespace tavik {

// Symbol images by their symbol name: the desktop theme's icon when it has one, else a small
// drawing of our own, so that every named symbol shows something.
class SystemSymbol {
public:
    SystemSymbol() = delete;

    static QIcon icon(const QString& name);
    // The drawing of our own, in one colour, scaled into a box: symbols that carry meaning by
    // their colour (comparison marks, states) are drawn this way rather than from the theme.
    static void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);
    static QPixmap pixmap(const QString& name, const QColor& color, double pointSize,
                          qreal devicePixelRatio = 1.0);
    static bool isFilled(const QString& name);
    // The freedesktop theme name tried first; empty for a symbol without one.
    static QString themeName(const QString& name);
};

} // namespace tavik
