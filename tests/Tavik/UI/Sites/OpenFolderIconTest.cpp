/*
 * Checks the open-folder drawing as numbers, as an outline and as pixels. The sizes derived from
 * the font scale come first, and the drawing test then uses them to lay out the column in which it
 * paints the open folder and the closed system symbol. Both are painted enlarged onto transparent
 * images, and only the bounds of their painted pixels are compared, so the shapes may differ while
 * size and place may not. The outline is tested by its path elements, and the widget by the red
 * pixels it leaves.
 */
#include "Tavik/UI/Sites/OpenFolderIcon.h"
#include "Tavik/UI/Sites/OpenFolderShape.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tavik {
namespace {

TEST(OpenFolderIconTest, SizesFollowTheScale)
{
    struct Case {
        double scale;
        double fontSize;
        double line;
        int outer;
    };
    // The font sizes fit 13 times the scale rounded to the nearest half: 1.35 gives 17.55 and so
    // 17.5. The line goes from 1 to 2 somewhere between the scales 1.2 and 1.35.
    const Case cases[] = {
        {1.0, 13, 1, 17}, {1.2, 15.5, 1, 20}, {1.35, 17.5, 2, 23}, {1.7, 22, 2, 29}, {0.85, 11, 1, 14},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenFolderIcon::symbolFontSize(c.scale), c.fontSize) << c.scale;
        EXPECT_EQ(OpenFolderIcon::lineWidth(c.scale), c.line) << c.scale;
        EXPECT_EQ(OpenFolderIcon::outerWidth(c.scale), c.outer) << c.scale;
    }
}

// Where pixels of a drawing lie, in device pixels.
QRect drawnBounds(const QImage& image)
{
    // Starts as a null rectangle, which a union ignores, and stays null if nothing was drawn. Even
    // a faint edge pixel counts, as any alpha above 0 does.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// A folder that opens keeps its size and place: the open drawing covers what the closed symbol
// covered, as the sidebar draws both in a folder row's icon column.
TEST(OpenFolderIconTest, TheOpenFolderTakesTheClosedFoldersPlace)
{
    for (const double scale : {0.85, 1.0, 1.35, 2.0}) {
        SCOPED_TRACE(scale);
        const double s = OpenFolderIcon::symbolFontSize(scale);
        // At scale 1 the column is 17 wide and 21 high, 13 times 1.6 being 20.8 rounded up.
        const QRect column(0, 0, OpenFolderIcon::outerWidth(scale), int(std::ceil(s * 1.6)));
        const auto draw = [&](bool open) {
            constexpr int zoom = 4;
            QImage image(column.size() * zoom, QImage::Format_ARGB32_Premultiplied);
            // With the ratio set, painting goes on in the column's own units while the image holds
            // four device pixels for each, so differences smaller than one unit can be measured.
            image.setDevicePixelRatio(zoom);
            // A new QImage has undefined contents; without the fill, stray pixels would count as
            // drawn.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            if (open) {
                OpenFolderIcon::paint(painter, QRectF(column), Qt::black, scale);
            } else {
                QRectF square(0, 0, s, s);
                // The closed symbol is centred in the column: at scale 1 its square of 13 starts
                // at 2, 4.
                square.moveCenter(QRectF(column).center());
                SystemSymbol::icon(QStringLiteral("folder")).paint(&painter, square.toRect());
            }
            return drawnBounds(image);
        };
        const QRect closed = draw(false);
        const QRect open = draw(true);
        ASSERT_FALSE(closed.isEmpty());
        // Within a pixel at scale 1 (four device pixels here) on every side.
        EXPECT_LE(std::abs(open.width() - closed.width()), 4) << open.width() << " vs " << closed.width();
        EXPECT_LE(std::abs(open.height() - closed.height()), 4) << open.height() << " vs " << closed.height();
        EXPECT_LE(std::abs(open.center().y() - closed.center().y()), 4);
        EXPECT_LE(std::abs(open.center().x() - closed.center().x()), 4);
    }
}

TEST(OpenFolderIconTest, OutlineHasBackAndFlap)
{
    // A box away from the origin and with unequal sides shows up a forgotten offset or swapped
    // axes.
    const QPainterPath path = OpenFolderShape::path(QRectF(10, 20, 100, 50));
    ASSERT_EQ(path.elementCount(), 11); // six points of the back, five of the closed flap
    const auto point = [&](int i) { return QPointF(path.elementAt(i).x, path.elementAt(i).y); };
    EXPECT_EQ(point(0), QPointF(16, 67));
    EXPECT_EQ(point(5), QPointF(96, 42));
    // A move begins a second subpath here, so the flap is a shape of its own and not joined to the
    // back.
    EXPECT_TRUE(path.elementAt(6).isMoveTo());
    EXPECT_EQ(point(6), QPointF(10, 67));
    // The flap reaches both sides of the box, x 10 and x 110, while the back starts at 16.
    EXPECT_EQ(point(8), QPointF(110, 42));
    EXPECT_EQ(point(10), point(6)) << "the flap is closed";
}

TEST(OpenFolderIconTest, DrawsInItsColourInsideTheBox)
{
    OpenFolderIcon icon(Qt::red);
    // The widget is never shown or laid out, so it has to be given its size before it is grabbed.
    icon.resize(icon.sizeHint());
    EXPECT_EQ(icon.sizeHint().width(), OpenFolderIcon::outerWidth(1.0));
    const QImage image = icon.grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 80)
                ++red;
    EXPECT_GT(red, 10);
}

} // namespace
} // namespace tavik
