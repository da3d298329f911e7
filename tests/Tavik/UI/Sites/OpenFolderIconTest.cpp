#include "Tavik/UI/Sites/OpenFolderIcon.h"
#include "Tavik/UI/Sites/OpenFolderShape.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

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
    const Case cases[] = {
        {1.0, 13, 1, 17}, {1.2, 15.5, 1, 20}, {1.35, 17.5, 2, 23}, {1.7, 22, 2, 29}, {0.85, 11, 1, 14},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenFolderIcon::symbolFontSize(c.scale), c.fontSize) << c.scale;
        EXPECT_EQ(OpenFolderIcon::lineWidth(c.scale), c.line) << c.scale;
        EXPECT_EQ(OpenFolderIcon::outerWidth(c.scale), c.outer) << c.scale;
    }
    const QSizeF box = OpenFolderIcon::closedFolderSize(1.0);
    EXPECT_NEAR(box.width(), 17.94, 1e-9);
    EXPECT_NEAR(box.height(), 13.91, 1e-9);
}

TEST(OpenFolderIconTest, OutlineHasBackAndFlap)
{
    const QPainterPath path = OpenFolderShape::path(QRectF(10, 20, 100, 50));
    ASSERT_EQ(path.elementCount(), 11); // six points of the back, five of the closed flap
    const auto point = [&](int i) { return QPointF(path.elementAt(i).x, path.elementAt(i).y); };
    EXPECT_EQ(point(0), QPointF(16, 67));
    EXPECT_EQ(point(5), QPointF(96, 42));
    EXPECT_TRUE(path.elementAt(6).isMoveTo());
    EXPECT_EQ(point(6), QPointF(10, 67));
    EXPECT_EQ(point(8), QPointF(110, 42));
    EXPECT_EQ(point(10), point(6)) << "the flap is closed";
}

TEST(OpenFolderIconTest, DrawsInItsColourInsideTheBox)
{
    OpenFolderIcon icon(Qt::red);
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
