// The risk mark, the colour dot, the inspector target and the label column.
#include "SiteViewsFixture.h"

#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/ColorDot.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Widgets/RiskMark.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace tavik;
using namespace tavik::test;

namespace {

TEST(SiteMarks, SizesFollowTheFontScale)
{
    struct Case {
        double scale;
        double triangle;
        int dot;
        int rim;
    };
    // The triangle sizes fit 9 times the scale rounded to the nearest half: 1.7 gives 15.3 and so
    // 15.5. The dots fit the whole part of 10 times the scale: 1.35 gives 13.5 and so 13. The rim
    // is 1 up to scale 1.1 and 2 from 1.2 on.
    const Case cases[] = {{0.85, 7.5, 8, 1}, {0.9, 8, 9, 1},    {1.0, 9, 10, 1},    {1.1, 10, 11, 1},
                          {1.2, 11, 12, 2},  {1.35, 12, 13, 2}, {1.5, 13.5, 15, 2}, {1.7, 15.5, 17, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(RiskMark::glyphSize(RiskLevel::production, c.scale), c.triangle);
        // The circle of the lower levels never scales.
        EXPECT_EQ(RiskMark::glyphSize(RiskLevel::staging, c.scale), 7);
        EXPECT_EQ(ColorDot::diameter(c.scale), c.dot);
        EXPECT_EQ(ColorDot::rimWidth(c.scale), c.rim);
    }
}

TEST(SiteMarks, TheRiskSlotIsTenPointsWideAtEveryScale)
{
    // The scale is shared by the whole process, so it is put back for the tests that follow. A
    // failed EXPECT does not leave the function, so the last line is still reached.
    const double before = Typography::shared().scale();
    for (const double scale : {0.85, 1.0, 1.7}) {
        Typography::shared().setScale(scale);
        for (const RiskLevel level : allCases<RiskLevel>()) {
            RiskMark mark(level, SiteColor::blue);
            EXPECT_EQ(mark.width(), RiskMark::slotWidth);
            EXPECT_EQ(mark.isTriangle(), level == RiskLevel::production);
        }
    }
    Typography::shared().setScale(before);
}

TEST(SiteMarks, AProductionMarkIsDrawnInItsColour)
{
    RiskMark mark(RiskLevel::production, SiteColor::red);
    const QImage image = mark.grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2 + 1);
    // The colours are compared exactly, which needs a pixel that the shape covers fully; at an
    // edge it would be blended with the background.
    EXPECT_EQ(centre.rgb(), color(SiteColor::red).rgb());
}

// In a line of text, the production triangle keeps its 10-point slot but is drawn whole: at a large
// font step it spills over both sides of the slot equally instead of being cut to it.
TEST(SiteMarks, ATriangleWiderThanItsSlotSpillsOverBothSides)
{
    // The ASSERTs below return from the test at once, so the scale is put back by a destructor
    // instead of a last line.
    struct ScaleBack {
        ~ScaleBack() { Typography::shared().setScale(1.0); }
    } scaleBack;
    for (const double scale : {1.0, 1.5, 1.7}) {
        SCOPED_TRACE(scale);
        Typography::shared().setScale(scale);
        QWidget line;
        auto* row = new QHBoxLayout(&line);
        row->setContentsMargins(20, 4, 20, 4);
        // The gap leaves room for the spill: at scale 1.7 the triangle is about 17 wide in a slot
        // of 10, so some 3.5 stick out on each side, less than the 5 to the labels.
        row->setSpacing(5);
        row->addWidget(new QLabel(QStringLiteral("before")));
        auto* mark = new RiskMark(RiskLevel::production, SiteColor::red);
        row->addWidget(mark);
        row->addWidget(new QLabel(QStringLiteral("after")));
        line.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
        EXPECT_EQ(mark->width(), RiskMark::slotWidth);

        const QImage image = line.grab().toImage();
        // Both bounds start beyond the opposite edge, so the first red pixel sets both. With no
        // such pixel, right stays below left and the check after the loops fails.
        int left = image.width();
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Red has to exceed green clearly, which leaves out grey, black and white, where
                // the two are about equal.
                if (pixel.red() - pixel.green() > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        ASSERT_GE(right, left) << "no triangle drawn";
        // The triangle is 1.1 times as wide as its glyph size: 15.5 gives 17.05 at scale 1.7. One
        // cut to the slot would measure 10, far outside the tolerance of 1.5.
        const double width = RiskMark::glyphSize(RiskLevel::production, scale) * 1.1;
        EXPECT_NEAR(right - left + 1, width, 1.5);
        // Centred on the slot.
        EXPECT_NEAR((left + right + 1) / 2.0, mark->geometry().center().x() + 0.5, 1);
    }
}

TEST(InspectorTarget, IdentityTexts)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}"));
    const auto site = SiteInspectorTarget::site(id);
    const auto folder = SiteInspectorTarget::folder(id);
    // The kind is put before the UUID, which is in upper case and without braces: 5 characters and
    // 36 make 41, and for a folder 7 and 36 make 43.
    EXPECT_EQ(site.id(), QStringLiteral("site-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"));
    EXPECT_EQ(site.id().size(), 41);
    EXPECT_EQ(folder.id(), QStringLiteral("folder-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"));
    EXPECT_EQ(folder.id().size(), 43);
    // Both hold the same UUID, so the kind must take part in the comparison.
    EXPECT_NE(site, folder);
}

TEST(SettingsMetricsTest, LabelColumnFitsTheWidestTitle)
{
    // A label added to or removed from the list has to change this count as well.
    EXPECT_EQ(SettingsMetrics::labels().size(), 27);
    EXPECT_EQ(SettingsMetrics::labelWidth(QStringList(), 1.0), 98);
    const int narrow = SettingsMetrics::labelWidth({QStringLiteral("이름")}, 1.0);
    // The short title is in both lists, so only the longer one can widen the column.
    const int wide =
        SettingsMetrics::labelWidth({QStringLiteral("이름"), QStringLiteral("업로드 후 자동실행 명령")}, 1.0);
    EXPECT_GT(wide, narrow);
    EXPECT_GT(SettingsMetrics::labelWidth({QStringLiteral("업로드 후 자동실행 명령")}, 1.7), wide);
    // Every label of a row has the column's width.
    SettingsMetrics::Label label(QStringLiteral("포트"));
    EXPECT_EQ(label.width(), SettingsMetrics::labelWidth());
    // As plain text, a title with markup characters in it is shown as written.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

} // namespace
