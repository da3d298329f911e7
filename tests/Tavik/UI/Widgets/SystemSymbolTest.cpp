// The symbol registry: every site icon is its own picture, from the desktop theme or drawn.
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/Core/SiteIcon.h"

#include <QIcon>
#include <QImage>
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

} // namespace
} // namespace tavik
