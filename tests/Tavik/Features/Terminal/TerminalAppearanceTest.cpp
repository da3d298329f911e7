/*
 * Checks that the pure black choice is kept in QSettings under one key. An object reads the key
 * when it is built and holds the value from then on, so a newly built TerminalAppearance plays the
 * part of a restart.
 */
#include "Tavik/Features/Terminal/TerminalAppearance.h"

#include <gtest/gtest.h>

#include <QSettings>

using namespace tavik;

namespace {

class TerminalAppearanceTest : public ::testing::Test {
protected:
    // Clearing before each test as well as after keeps a value left by an aborted run from
    // deciding the result.
    void SetUp() override { QSettings().remove(TerminalAppearance::settingsKey); }
    void TearDown() override { QSettings().remove(TerminalAppearance::settingsKey); }
};

TEST_F(TerminalAppearanceTest, MissingKeyReadsFalse)
{
    ASSERT_FALSE(QSettings().contains(TerminalAppearance::settingsKey));
    EXPECT_FALSE(TerminalAppearance().isPureBlack());
}

TEST_F(TerminalAppearanceTest, ToggleIsStoredAndSurvivesARestart)
{
    TerminalAppearance appearance;
    std::vector<bool> heard;
    QObject::connect(&appearance, &TerminalAppearance::isPureBlackChanged,
                     [&](bool value) { heard.push_back(value); });
    // SetUp removed the key, so this toggle goes from false to true.
    appearance.setIsPureBlack(!appearance.isPureBlack());
    EXPECT_TRUE(appearance.isPureBlack());
    EXPECT_EQ(QSettings().value(TerminalAppearance::settingsKey).toBool(), true);
    EXPECT_EQ(heard, std::vector<bool>{true});

    // A new start reads the stored choice.
    EXPECT_TRUE(TerminalAppearance().isPureBlack());

    appearance.setIsPureBlack(false);
    EXPECT_FALSE(TerminalAppearance().isPureBlack());
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(TerminalAppearanceTest, SameValueWritesTheKeyButTellsNoOne)
{
    TerminalAppearance appearance;
    int heard = 0;
    QObject::connect(&appearance, &TerminalAppearance::isPureBlackChanged, [&] { ++heard; });
    // The value is false already, so no signal comes, yet the key goes from missing to stored.
    appearance.setIsPureBlack(false);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(QSettings().contains(TerminalAppearance::settingsKey));
    EXPECT_EQ(QSettings().value(TerminalAppearance::settingsKey).toBool(), false);
}

TEST_F(TerminalAppearanceTest, ValueChangedOutsideIsNotSeenUntilRestart)
{
    TerminalAppearance& shared = TerminalAppearance::shared();
    EXPECT_EQ(&shared, &TerminalAppearance::shared());
    // The shared object outlives a single test, so its value is read here, not assumed.
    const bool before = shared.isPureBlack();
    QSettings().setValue(TerminalAppearance::settingsKey, !before);
    EXPECT_EQ(shared.isPureBlack(), before);
    EXPECT_EQ(TerminalAppearance().isPureBlack(), !before);
}

} // namespace
