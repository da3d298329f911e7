/*
 * Turns a symbol name into an icon, from the desktop theme where possible and otherwise by drawing
 * it. icon() maps the name through themeName(); a name without a mapping, or one the theme lacks,
 * goes to drawn(), which paints the path from outline() in grey at three sizes. An unknown name
 * still yields an icon, as outline() falls back to a circle.
 */
#include "Tavik/UI/SystemSymbol.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavik {

namespace {

// The outline of a symbol in a 16 × 16 box.
QPainterPath outline(const QString& name)
{
    QPainterPath path;
    if (name == QLatin1String("server.rack")) {
        // Rows start at y = 1.5, 6 and 10.5; at 3.5 high they leave gaps of 1, and the last ends
        // at 14.
        for (int row = 0; row < 3; ++row) {
            path.addRoundedRect(QRectF(1.5, 1.5 + row * 4.5, 13, 3.5), 1, 1);
        }
    } else if (name == QLatin1String("bolt.horizontal.circle")) {
        path.addEllipse(QRectF(1, 1, 14, 14));
        QPainterPath bolt;
        bolt.moveTo(4, 9);
        bolt.lineTo(7.5, 5);
        bolt.lineTo(8, 7.5);
        bolt.lineTo(12, 7);
        bolt.lineTo(8.5, 11);
        bolt.lineTo(8, 8.5);
        bolt.closeSubpath();
        path.addPath(bolt);
    } else if (name == QLatin1String("pin.fill")) {
        path.addEllipse(QRectF(4, 1, 8, 8));
        path.addRect(QRectF(7.25, 8, 1.5, 7));
    } else if (name == QLatin1String("magnifyingglass")) {
        path.addEllipse(QRectF(1.5, 1.5, 9, 9));
        path.moveTo(9.5, 9.5);
        path.lineTo(14.5, 14.5);
    } else if (name == QLatin1String("heart.fill")) {
        path.moveTo(8, 14.5);
        path.cubicTo(0, 9, 0.5, 2, 4.5, 2);
        path.cubicTo(6.5, 2, 8, 4, 8, 4);
        path.cubicTo(8, 4, 9.5, 2, 11.5, 2);
        path.cubicTo(15.5, 2, 16, 9, 8, 14.5);
    } else {
        path.addEllipse(QRectF(3, 3, 10, 10));
    }
    return path;
}

QIcon drawn(const QString& name)
{
    QIcon icon;
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // outline() works in a 16 × 16 box, so the painter is scaled to the pixmap: at size 32 the
        // factor is 2, and the 1.4 pen comes out 2.8 pixels wide.
        painter.scale(size / 16.0, size / 16.0);
        const QPainterPath path = outline(name);
        const bool filled = name.endsWith(QLatin1String(".fill"));
        painter.setPen(QPen(Qt::gray, 1.4));
        painter.setBrush(filled ? QBrush(Qt::gray) : QBrush(Qt::NoBrush));
        painter.drawPath(path);
        // Painting has to be finished before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QString SystemSymbol::themeName(const QString& name)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("server.rack"), QStringLiteral("network-server")},
        {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("pin.fill"), QStringLiteral("view-pin")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("heart.fill"), QStringLiteral("emblem-favorite")},
    };
    // A name not in the table gives an empty string, which sends icon() straight to the drawing.
    return names.value(name);
}

QIcon SystemSymbol::icon(const QString& name)
{
    const QString theme = themeName(name);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) {
        return QIcon::fromTheme(theme);
    }
    return drawn(name);
}

} // namespace tavik
