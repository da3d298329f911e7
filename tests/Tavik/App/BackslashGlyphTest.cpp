#include "Tavik/App/BackslashGlyph.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tavik
