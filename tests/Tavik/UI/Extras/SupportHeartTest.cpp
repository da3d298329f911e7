/*
 * Checks the heart's animation as functions of time, then the widget that plays it. One cycle
 * lasts 1.95 seconds: a wind-up until 1.05, a squash until 1.14 and a spring that settles, while a
 * small heart flies off from 1.05 to 1.67. The cycle number picks the small heart's colour. Poses,
 * colours and outline are computed without a window; only the last test needs an active one.
 */
#include "Tavik/UI/Extras/SupportHeart.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

using namespace tavik;

namespace {

void expectPose(const SupportHeart::Shell& pose, double sx, double sy, double degrees, QPointF anchor)
{
    EXPECT_NEAR(pose.scaleX, sx, 1e-9);
    EXPECT_NEAR(pose.scaleY, sy, 1e-9);
    EXPECT_NEAR(pose.degrees, degrees, 1e-9);
    EXPECT_NEAR(pose.anchor.x(), anchor.x(), 1e-9);
    EXPECT_NEAR(pose.anchor.y(), anchor.y(), 1e-9);
}

TEST(SupportHeartTest, PoseAtThePhaseBoundaries)
{
    // At time 0 the wind-up has no strength yet. At full strength its rotation, 7.5 * sin(1.1),
    // would start the cycle with a jump to about 6.7 degrees.
    expectPose(SupportHeart::shellShape(0), 1, 1, 0, {0.5, 0.5});
    expectPose(SupportHeart::shellShape(1.05), 1.34, 0.74, -7, {0.5, 0.72});
    // Just before the squash the wind-up is at full strength.
    const double t = 1.05 - 1e-12;
    // The time lies a hair before 1.05 because 1.05 itself already belongs to the squash.
    expectPose(SupportHeart::shellShape(t), 1 + 0.2 * std::sin(13.5 * t), 1 - 0.16 * std::sin(13.5 * t),
               7.5 * std::sin(8.3 * t + 1.1),
               {0.5 + 0.2 * std::sin(8.3 * t + 1.1), 0.5 + 0.16 * std::cos(11.7 * t)});
    // The squash eases back to rest by 1.14, where the settling spring starts at full swing.
    expectPose(SupportHeart::shellShape(1.14), 1.2, 0.85, 0, {0.5, 0.5});
    // 1.94 is just short of the cycle's end. The spring has to be nearly at rest by then, or the
    // next cycle would begin with a visible jump.
    const auto late = SupportHeart::shellShape(1.94);
    EXPECT_NEAR(late.scaleX, 1, 0.001);
    EXPECT_NEAR(late.degrees, 0, 0.01);
}

TEST(SupportHeartTest, ThrownOffHeartLivesFromOneOFiveToOneSixtySeven)
{
    EXPECT_FALSE(SupportHeart::babyHeart(1.0).has_value());
    EXPECT_FALSE(SupportHeart::babyHeart(1.67).has_value());
    EXPECT_FALSE(SupportHeart::babyHeart(1.9).has_value());
    const auto start = SupportHeart::babyHeart(1.05);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->offset, QPointF(0, 0));
    EXPECT_EQ(start->degrees, 0);
    EXPECT_EQ(start->opacity, 1);
    EXPECT_DOUBLE_EQ(start->size, 8.5);
    // Fading begins after three quarters of the 0.62 second life, at 1.515, so just past that
    // point the opacity is still close to 1.
    const auto fading = SupportHeart::babyHeart(1.05 + 0.75 * 0.62 + 1e-9);
    ASSERT_TRUE(fading.has_value());
    EXPECT_NEAR(fading->opacity, 1.0, 1e-6);
    const auto nearEnd = SupportHeart::babyHeart(1.05 + 0.95 * 0.62);
    ASSERT_TRUE(nearEnd.has_value());
    // At 95 percent of its life, 5 of the last 25 percent remain, which gives 0.05 / 0.25 = 0.2.
    EXPECT_NEAR(nearEnd->opacity, 0.2, 1e-9);
    EXPECT_LT(nearEnd->offset.y(), -5) << "it has risen";
    EXPECT_LT(nearEnd->offset.x(), 0) << "slightly to the left";
    EXPECT_LT(nearEnd->degrees, -30);
}

TEST(SupportHeartTest, CyclesFollowTheClockAndTakeTheEightColoursInTurn)
{
    const auto [n, t] = SupportHeart::phase(1.95 * 10 + 0.5);
    EXPECT_EQ(n, 10);
    EXPECT_NEAR(t, 0.5, 1e-9);
    // Times before zero round down, not towards zero: -0.5 lies in cycle -1, at -0.5 + 1.95 =
    // 1.45.
    const auto [negative, tn] = SupportHeart::phase(-0.5);
    EXPECT_EQ(negative, -1);
    EXPECT_NEAR(tn, 1.45, 1e-9);
    // The colour index wraps around eight in both directions, so -1 takes colour 7 and 8 takes
    // colour 0.
    EXPECT_EQ(SupportHeart::babyShades(-1).first, SupportHeart::babyShades(7).first);
    EXPECT_EQ(SupportHeart::babyShades(8).first, SupportHeart::babyShades(0).first);
    const auto [base, light] = SupportHeart::babyShades(2);
    EXPECT_NEAR(base.redF(), 0.85, 1e-3);
    EXPECT_NEAR(base.blueF(), 0.0, 1e-3);
    // The light shade is the base moved 42 percent towards white, so red goes from 0.85 to 0.913
    // and blue from 0 to 0.42.
    EXPECT_NEAR(light.redF(), 0.85 + 0.15 * 0.42, 1e-3);
    EXPECT_NEAR(light.blueF(), 0.42, 1e-3);
}

TEST(SupportHeartTest, HeartOutlineFillsItsBox)
{
    // A box away from the origin with unequal sides, so a dropped offset or swapped width and
    // height would show.
    const QRectF box(10, 20, 40, 30);
    const QPainterPath heart = SupportHeart::heartPath(box);
    const QRectF bounds = heart.boundingRect();
    EXPECT_NEAR(bounds.left(), box.left(), 0.5);
    EXPECT_NEAR(bounds.right(), box.right(), 0.5);
    EXPECT_NEAR(bounds.bottom(), box.bottom(), 0.5);
    EXPECT_GE(bounds.top(), box.top() + 0.28 * 30 - 10 - 0.5);
    EXPECT_TRUE(heart.contains(QPointF(30, 40)));
    EXPECT_FALSE(heart.contains(QPointF(30, box.top() + 0.5))) << "the notch between the lobes";
    EXPECT_FALSE(heart.contains(QPointF(11, 49))) << "the lower corners";
}

TEST(SupportHeartTest, StandsStillWithReducedMotionOrInAnInactiveWindow)
{
    QWidget window;
    SupportHeart heartWidget(&window);
    SupportHeart* heart = &heartWidget;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    heart->setReduceMotion(false);
    EXPECT_TRUE(heart->isAnimated());
    heart->setReduceMotion(true);
    EXPECT_FALSE(heart->isAnimated());
    heart->setReduceMotion(false);
    // Motion is allowed again at this point, so only the hidden window can be what stops the
    // animation.
    window.hide();
    EXPECT_FALSE(heart->isAnimated());
}

} // namespace
