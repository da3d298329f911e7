/*
 * Checks a stored scale factor and what follows from it: rounded font sizes, stepping between
 * fixed percentages, change notification, and the terminal's cell and row sizes. A new Typography
 * takes its starting factor from the settings, so the fixture clears that key around each test.
 * The last two tests use the shared instance instead, whose factor stays in memory after the key
 * is gone.
 */
#include "Tavik/App/Typography.h"
#include "Tavik/App/TerminalMetrics.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QSettings>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavik;

namespace {

class TypographyTest : public ::testing::Test {
protected:
    // Without this, a factor left by an earlier test or run would be the starting scale of the
    // next Typography.
    void SetUp() override { QSettings().remove(Typography::settingsKey); }
    void TearDown() override { QSettings().remove(Typography::settingsKey); }

    // The value has to be stored before the object is built, because construction is what reads
    // it.
    static Typography loaded(const QVariant& stored)
    {
        QSettings().setValue(Typography::settingsKey, stored);
        return Typography();
    }
};

TEST_F(TypographyTest, SizesAtEveryStep)
{
    struct Row {
        double scale;
        const char* display;
        double base9, base10, base11, terminal, lineHeight;
    };
    // Sizes are base times factor, rounded to the nearest half: at 1.35, 9 gives 12.15 and so 12,
    // while 11 gives 14.85 and so 15. The terminal columns fit a base of 13 (17.55 to 17.5) and a
    // line height of 1.25 times that rounded size (21.875 to 22). Halves are exact in binary, so
    // plain equality works.
    const Row rows[] = {
        {0.85, "85%", 7.5, 8.5, 9.5, 11, 14},      {0.9, "90%", 8, 9, 10, 11.5, 14.5},
        {1.0, "100%", 9, 10, 11, 13, 16.5},        {1.1, "110%", 10, 11, 12, 14.5, 18},
        {1.2, "120%", 11, 12, 13, 15.5, 19.5},     {1.35, "135%", 12, 13.5, 15, 17.5, 22},
        {1.5, "150%", 13.5, 15, 16.5, 19.5, 24.5}, {1.7, "170%", 15.5, 17, 18.5, 22, 27.5},
    };
    // One object goes through all rows, so sizes must follow the current factor and keep nothing
    // of the previous one.
    Typography typography;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        typography.setScale(row.scale);
        EXPECT_EQ(typography.displayString(), QString::fromLatin1(row.display));
        EXPECT_EQ(typography.fontSize(9), row.base9);
        EXPECT_EQ(typography.fontSize(10), row.base10);
        EXPECT_EQ(typography.fontSize(11), row.base11);
        EXPECT_EQ(typography.terminalFontSize(), row.terminal);
        EXPECT_EQ(typography.terminalLineHeight(), row.lineHeight);
    }
}

TEST_F(TypographyTest, StoredFactorIsReadWithoutSnapping)
{
    struct Row {
        QVariant stored;
        double scale;
    };
    // Zero, negative, non-numeric, non-finite and absurdly large values fall back to 1.0. Usable
    // ones are kept as they are, even between steps (1.23) or beyond the end steps of 0.85 and 1.7
    // (0.5 and 2.0).
    const Row rows[] = {
        {QVariant(), 1.0},
        {0.0, 1.0},
        {-1.0, 1.0},
        {QStringLiteral("not a number"), 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 1.0},
        {std::numeric_limits<double>::infinity(), 1.0},
        {1e12, 1.0},
        {1.23, 1.23},
        {2.0, 2.0},
        {0.5, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        if (row.stored.isValid()) {
            EXPECT_EQ(loaded(row.stored).scale(), row.scale);
        } else {
            // An invalid QVariant marks the row with nothing stored, so the key is removed rather
            // than written, wherever the row stands in the table.
            QSettings().remove(Typography::settingsKey);
            EXPECT_EQ(Typography().scale(), row.scale);
        }
    }
    EXPECT_EQ(loaded(1.23).displayString(), QStringLiteral("123%"));
}

TEST_F(TypographyTest, SteppingCountsFromTheNearestStep)
{
    struct Row {
        double from;
        double larger;
        double smaller;
        bool canLarger;
        bool canSmaller;
    };
    // 1.23 is nearest to 1.2, so a step smaller gives 1.1, not 1.2. Beyond the ends the end step
    // counts: 2.0 is taken as 1.7, so it cannot go larger, yet stepping larger still brings it to
    // 1.7 and stepping smaller to 1.5. Halfway, 1.05 counts as 1.0.
    const Row rows[] = {
        {1.0, 1.1, 0.9, true, true},  {1.23, 1.35, 1.1, true, true}, {1.27, 1.35, 1.1, true, true},
        {1.05, 1.1, 0.9, true, true}, {1.7, 1.7, 1.5, false, true},  {0.85, 0.9, 0.85, true, false},
        {2.0, 1.7, 1.5, false, true}, {0.5, 0.9, 0.85, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        Typography larger = loaded(row.from);
        EXPECT_EQ(larger.canStepLarger(), row.canLarger);
        EXPECT_EQ(larger.canStepSmaller(), row.canSmaller);
        larger.stepLarger();
        EXPECT_DOUBLE_EQ(larger.scale(), row.larger);
        // Loaded afresh, since stepLarger has already moved the first object off the row's factor.
        Typography smaller = loaded(row.from);
        smaller.stepSmaller();
        EXPECT_DOUBLE_EQ(smaller.scale(), row.smaller);
        EXPECT_DOUBLE_EQ(QSettings().value(Typography::settingsKey).toDouble(), row.smaller);
        smaller.reset();
        EXPECT_EQ(smaller.scale(), 1.0);
    }
}

TEST_F(TypographyTest, EveryAssignmentIsWrittenButOnlyChangesAreHeard)
{
    Typography typography;
    int heard = 0;
    QObject::connect(&typography, &Typography::scaleChanged, [&] { ++heard; });
    // The factor is 1.0 already, so nothing is announced, but the key that SetUp removed must now
    // exist.
    typography.setScale(1.0);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(QSettings().contains(Typography::settingsKey));
    typography.setScale(1.35);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(Typography().scale(), 1.35); // survives a restart
    typography.setScale(std::numeric_limits<double>::quiet_NaN());
    // NaN is unequal even to itself, so the repeated assignment counts as a change too and the
    // count goes from 1 to 3.
    typography.setScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(heard, 3);
}

TEST_F(TypographyTest, TerminalCellFollowsTheScale)
{
    Typography& shared = Typography::shared();
    // TearDown clears only the stored key, so the shared object's factor is put back by hand for
    // later tests. The checks in between are EXPECT, not ASSERT: a failed one carries on and the
    // restore is still reached.
    const double before = shared.scale();
    shared.setScale(1.0);
    const double normal = TerminalMetrics::cellWidth();
    EXPECT_GT(normal, 0);
    EXPECT_EQ(TerminalMetrics::lineHeight(), 16.5);
    shared.setScale(1.7);
    // The font grows from 13 to 22, about 1.69 times; 1.4 leaves room for rounded glyph widths.
    EXPECT_GT(TerminalMetrics::cellWidth(), normal * 1.4);
    EXPECT_EQ(TerminalMetrics::lineHeight(), 27.5);
    EXPECT_NEAR(QFontInfo(TerminalMetrics::font()).pixelSize(), 22, 1);
    shared.setScale(before);
}

// A wrapped line of Hangul alone keeps the rows of the font it is shown in: the Korean font the
// system falls back on has a smaller line spacing, and its syllables would run into the row below.
TEST_F(TypographyTest, RowsOfHangulAloneAreAsFarApartAsTheFontsLines)
{
    const auto rowHeights = [](const QString& text, const QFont& font) {
        QTextLayout layout(text, font);
        QTextOption option;
        // The Hangul text has no spaces, so it must be allowed to break between any two
        // characters.
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        QList<qreal> heights;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Line spacing includes the leading, so the row height must include it too for the two
            // to be comparable.
            line.setLeadingIncluded(true);
            line.setLineWidth(120);
            heights << line.height();
        }
        layout.endLayout();
        return heights;
    };
    const Typography& typography = Typography::shared();
    for (const bool monospaced : {true, false}) {
        for (const double base : {11.0, 13.0, 30.0}) {
            SCOPED_TRACE((monospaced ? "fixed-width " : "proportional ") + std::to_string(base));
            const QFont font = typography.font(base, monospaced);
            const QList<qreal> hangul = rowHeights(QStringLiteral("배포합니다").repeated(12), font);
            const QList<qreal> latin = rowHeights(QStringLiteral("deploy now ").repeated(12), font);
            ASSERT_GT(hangul.size(), 1) << "the Hangul wraps";
            ASSERT_GT(latin.size(), 1);
            // The tightest row decides, since a single one below the font's spacing is enough for
            // syllables to overlap.
            const qreal closest = *std::min_element(hangul.begin(), hangul.end());
            EXPECT_GE(closest, QFontMetricsF(font).lineSpacing());
            EXPECT_GE(closest, latin.front());
        }
    }
}

} // namespace
