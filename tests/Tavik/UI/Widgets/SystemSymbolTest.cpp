// The symbol registry: every symbol the window names is a picture of its own, from the desktop
// theme or drawn, and thin marks are drawn crisp at the small sizes the views use.
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/Core/SiteIcon.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(SystemSymbolTest, EverySiteIconIsAPictureOfItsOwn)
{
    const QImage unknown = SystemSymbol::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 32).toImage();
    QSet<QString> themeNames;
    QList<QImage> drawn;
    for (const auto& c : EnumTraits<SiteIcon>::cases) {
        const QString symbol = symbolName(c.value);
        SCOPED_TRACE(symbol.toStdString());
        const QString theme = SystemSymbol::themeName(symbol);
        EXPECT_FALSE(theme.isEmpty());
        themeNames.insert(theme);
        // The drawing of our own, used where the theme has no such icon.
        const QImage own = SystemSymbol::pixmap(symbol, Qt::black, 32).toImage();
        EXPECT_NE(own, unknown) << "drawn as the stand-in for an unknown symbol";
        for (const QImage& other : drawn)
            EXPECT_NE(own, other);
        drawn.append(own);
    }
    EXPECT_EQ(themeNames.size(), qsizetype(EnumTraits<SiteIcon>::cases.size()));

    // What the views show, the theme's icon or the drawing, with the platform's theme and with a
    // common desktop theme where it is installed (tests keep away from the user's folders, so its
    // folder is named here).
    const QString platformTheme = QIcon::themeName();
    const QStringList platformPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(platformPaths + QStringList{QStringLiteral("/usr/share/icons")});
    for (const QString& theme : {platformTheme, QStringLiteral("Adwaita")}) {
        SCOPED_TRACE(theme.toStdString());
        QIcon::setThemeName(theme);
        QList<QImage> shown;
        for (const auto& c : EnumTraits<SiteIcon>::cases) {
            const QImage icon = SystemSymbol::icon(symbolName(c.value)).pixmap(32, 32).toImage();
            EXPECT_FALSE(icon.isNull());
            for (const QImage& other : shown)
                EXPECT_NE(icon, other);
            shown.append(icon);
        }
    }
    QIcon::setThemeName(platformTheme);
    QIcon::setThemeSearchPaths(platformPaths);
}

// A picture that is nothing but the stand-in for a name the registry does not know: a ring, or a
// dot for a filled name.
QImage standIn(const QString& name, int side)
{
    const QString unknown = SystemSymbol::isFilled(name) ? QStringLiteral("no.such.symbol.fill")
                                                         : QStringLiteral("no.such.symbol");
    return SystemSymbol::pixmap(unknown, Qt::black, side).toImage();
}

// Every name the window's views pass for a symbol, by where it shows.
TEST(SystemSymbolTest, EverySymbolTheWindowNamesHasADrawingOfItsOwn)
{
    const QStringList names{
        // Sidebar, its rows and the selected site's card.
        "magnifyingglass",
        "plus",
        "chevron.right",
        "chevron.down",
        "folder.fill",
        "server.rack",
        "cable.connector",
        "lock.fill",
        "key.horizontal",
        // Site inspector: header, revert buttons, notes, password editor, device rescan.
        "arrow.uturn.backward",
        "exclamationmark.triangle.fill",
        "link",
        "paintpalette.fill",
        "info.circle",
        "lock.shield.fill",
        "trash",
        "arrow.clockwise",
        // Window: empty workspace, palette, status bar.
        "square.and.arrow.down",
        "bolt.horizontal.circle",
        "pin.fill",
        "arrow.up.arrow.down",
        "arrow.up",
        "arrow.down",
        // Terminal: jump and reconnect buttons, copy and scrap flashes.
        "arrow.down.to.line",
        "doc.on.doc",
        "tray.and.arrow.down",
        // File panes, comparison marks, transfer rows.
        "folder",
        "doc",
        "folder.badge.plus",
        "arrow.right.circle",
        "arrow.left.circle",
        "lock.slash",
        "checkmark",
        "checkmark.circle.trianglebadge.exclamationmark",
        "minus.circle",
        "arrow.right",
        "arrow.left",
        "circle.fill",
        "minus",
        // Sheets.
        "triangle.fill",
        "questionmark.key.filled",
        "person.badge.key",
        "trash.circle",
        "internaldrive",
        "key.horizontal.fill",
        "arrow.up.circle",
        "arrow.down.circle",
        "equal",
    };
    QList<QImage> drawn;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage own = SystemSymbol::pixmap(name, Qt::black, 32).toImage();
        EXPECT_NE(own, standIn(name, 32)) << "drawn as the stand-in for an unknown symbol";
        for (qsizetype i = 0; i < drawn.size(); ++i)
            EXPECT_NE(own, drawn.at(i)) << "the same picture as " << names.at(i).toStdString();
        drawn.append(own);
    }
    // The stand-ins themselves are what the check above tells apart.
    EXPECT_EQ(SystemSymbol::pixmap(QStringLiteral("no.such.name"), Qt::black, 32).toImage(),
              standIn(QStringLiteral("no.such.symbol"), 32));
}

// The comparison marks and the manifest marks are 8 and 9 points across at a fractional place in
// their row: each still reaches its full colour somewhere instead of a smear over two pixel rows.
TEST(SystemSymbolTest, ThinMarksReachTheirFullColourAtSmallSizes)
{
    struct Case {
        const char* name;
        double size;
    };
    const Case cases[] = {{"minus", 8}, {"arrow.left", 8}, {"arrow.right", 8},
                          {"plus", 8},  {"equal", 9},      {"arrow.up", 9}};
    for (const Case& c : cases) {
        for (const double top : {0.0, 0.25, 0.5, 3.0, 4.5}) {
            for (const qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(top) + " ×" +
                             std::to_string(ratio));
                QImage image(int(24 * ratio), int(24 * ratio), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                SystemSymbol::paint(painter, QString::fromLatin1(c.name),
                                    QRectF(1.5, top + 1, c.size, c.size), Qt::black);
                painter.end();
                int strongest = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
                EXPECT_GE(strongest, 240);
            }
        }
    }
}

} // namespace
} // namespace tavik
