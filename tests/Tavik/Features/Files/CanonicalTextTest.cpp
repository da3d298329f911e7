#include "Tavik/Features/Files/CanonicalText.h"

#include <gtest/gtest.h>

#include <QString>

using namespace tavik;

TEST(CanonicalText, EveryUnitFromU0300UpIsNoticedWhereverItStands)
{
    // Nine units: two groups of four and a tail of one, so each place of a group and the tail
    // are tried with every possible unit.
    for (qsizetype at = 0; at < 9; ++at) {
        for (int unit = 1; unit <= 0xFFFF; ++unit) {
            QString text(9, u'a');
            text[at] = QChar(static_cast<char16_t>(unit));
            ASSERT_EQ(CanonicalText::mayCompose(text), unit >= 0x0300) << "unit " << unit << " at " << at;
        }
    }
    EXPECT_FALSE(CanonicalText::mayCompose(QString()));
}

TEST(CanonicalText, FormCJoinsWhatComposesAndLeavesOtherNamesAsTheyAre)
{
    const QString composed = QString::fromUtf8("r\xC3\xA9sum\xC3\xA9");
    const QString decomposed = QString::fromUtf8("re\xCC\x81sume\xCC\x81");
    const QString hangul = QString::fromUtf8("\xED\x95\x9C"); // one syllable
    const QString jamo = QString::fromUtf8("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");
    EXPECT_EQ(CanonicalText::nfc(decomposed), composed);
    EXPECT_EQ(CanonicalText::nfc(jamo), hangul);
    EXPECT_EQ(CanonicalText::nfc("plain-name_0.txt"), "plain-name_0.txt");
    EXPECT_TRUE(CanonicalText::equivalent(composed, decomposed));
    EXPECT_FALSE(CanonicalText::equivalent(composed, "resume"));
}
