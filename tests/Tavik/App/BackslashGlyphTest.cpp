#include "App/DrawnGlyph.h"

#include "Tavik/App/BackslashGlyph.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace tavik {
namespace {

// Fonts of the old Korean character set draw the backslash as the won sign; others, and Korean
// fonts made for programmers, draw a backslash. A font of the first kind is led by a family of the
// second, and keeps its own family behind it for Hangul; any other is left as it is.
TEST(BackslashGlyph, AFontThatDrawsTheWonSignIsLedByOneThatDrawsABackslash)
{
    const struct {
        const char* family;
        bool wonSign;
    } cases[] = {
        {"NanumGothic", true},
        {"NanumMyeongjo", true},
        {"NanumGothicCoding", false},
        {"DejaVu Sans", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        QFont font(QString::fromLatin1(c.family));
        font.setPixelSize(30);
        font.setWeight(QFont::DemiBold);
        ASSERT_EQ(QFontInfo(font).family(), QString::fromLatin1(c.family)) << "installed by scripts/setup";
        EXPECT_EQ(BackslashGlyph::drawsWonSign(font), c.wonSign);
        const QFont kept = BackslashGlyph::kept(font);
        EXPECT_FALSE(BackslashGlyph::drawsWonSign(kept));
        EXPECT_TRUE(kept.families().contains(QString::fromLatin1(c.family)) ||
                    kept.family() == QString::fromLatin1(c.family))
            << "its own family stays for what the one before it lacks";
        EXPECT_EQ(kept.families().size() > 1, c.wonSign);
        EXPECT_EQ(kept.pixelSize(), 30);
        EXPECT_EQ(kept.weight(), QFont::DemiBold);
    }
}

// Qt draws a character of no script of its own (the backslash, a space, a colon) with the font of
// the run it stands in: after Hangul, the font the system picks for Korean, which may draw the won
// sign where one alone draws a backslash. The window's fonts draw every backslash as one.
TEST(BackslashGlyph, AKeptFontDrawsEveryBackslashOfAKoreanSentenceAsOne)
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ASSERT_FALSE(test::backslashesDrawnAsWonSign(system).isEmpty())
        << "the installed fonts draw Hangul with a Korean font of the old character set (scripts/setup)";
    QFont serif = system;
    serif.setFamilies({QStringLiteral("serif")});
    // Whether the font's own letters stay: not where its family draws the won sign for a backslash.
    const struct {
        const char* what;
        QFont font;
        bool keepsItsLetters;
    } cases[] = {
        {"the system font", system, true},
        {"the application's font", QGuiApplication::font(), true},
        {"the fixed-width system font", QFontDatabase::systemFont(QFontDatabase::FixedFont), true},
        {"a serif font", serif, true},
        {"NanumGothic", QFont(QStringLiteral("NanumGothic")), false},
        {"NanumMyeongjo", QFont(QStringLiteral("NanumMyeongjo")), false},
        {"NanumGothicCoding", QFont(QStringLiteral("NanumGothicCoding")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QFont kept = BackslashGlyph::kept(c.font);
        EXPECT_EQ(test::backslashesDrawnAsWonSign(kept), QStringList());
        EXPECT_FALSE(BackslashGlyph::drawsWonSign(kept));
        EXPECT_EQ(BackslashGlyph::drawsWonSign(c.font), !test::backslashesDrawnAsWonSign(c.font).isEmpty());
        EXPECT_EQ(QFontInfo(kept).family() == QFontInfo(c.font).family(), c.keepsItsLetters)
            << QFontInfo(kept).family().toStdString();
    }
}

} // namespace
} // namespace tavik
