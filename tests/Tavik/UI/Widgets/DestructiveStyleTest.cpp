/*
 * Draws a popup menu and two push buttons through one DestructiveStyle, grabs them as images and
 * counts red pixels to tell whether the text was drawn red. The same property marks menu actions
 * and buttons, and unmarked neighbours in each group serve as the control.
 */
#include "Tavik/UI/Widgets/DestructiveStyle.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Pixels of a rectangle that are plainly red (text drawn in the system red).
int redPixels(const QImage& image, const QRect& rect)
{
    int count = 0;
    // Clipping keeps pixelColor within the image; a rectangle wholly outside gives an empty
    // intersection and a count of 0.
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Blended edge pixels count only while still strongly red: (200, 100, 100) passes,
            // (230, 150, 150) does not.
            if (pixel.red() > 180 && pixel.green() < 120 && pixel.blue() < 120)
                ++count;
        }
    return count;
}

TEST(DestructiveStyleTest, DestructiveMenuItemsAndButtonsDrawTheirTextInRed)
{
    // Declared before the menu and buttons so that it outlives them: setStyle does not take
    // ownership.
    DestructiveStyle style;
    QMenu menu;
    menu.setStyle(&style);
    QAction* rename = menu.addAction(QStringLiteral("이름 바꾸기…"));
    QAction* remove = menu.addAction(QStringLiteral("지우기…"));
    remove->setProperty(DestructiveStyle::property, true);
    QAction* disabled = menu.addAction(QStringLiteral("이 사이트 지우기"));
    disabled->setProperty(DestructiveStyle::property, true);
    disabled->setEnabled(false);
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage items = menu.grab().toImage();
    EXPECT_GT(redPixels(items, menu.actionGeometry(remove)), 8);
    EXPECT_EQ(redPixels(items, menu.actionGeometry(rename)), 0);
    EXPECT_EQ(redPixels(items, menu.actionGeometry(disabled)), 0) << "a disabled item looks disabled";
    menu.hide();

    QPushButton keep(QStringLiteral("기억하고 계속"));
    QPushButton replace(QStringLiteral("옛 키를 지우고 새 키를 기억하기"));
    replace.setProperty(DestructiveStyle::property, true);
    for (QPushButton* button : {&keep, &replace}) {
        button->setStyle(&style);
        button->resize(button->sizeHint());
    }
    EXPECT_GT(redPixels(replace.grab().toImage(), replace.rect()), 8);
    EXPECT_EQ(redPixels(keep.grab().toImage(), keep.rect()), 0);
}

} // namespace
} // namespace tavik
