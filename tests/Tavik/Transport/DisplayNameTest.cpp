#include "Tavik/Transport/DisplayName.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, ControlCharactersAndStrayBytesAreShownNotObeyed)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("plain 한글.txt"), QStringLiteral("plain 한글.txt")},
        {QStringLiteral("new\nline\ttab\rcr"), QStringLiteral("new\\nline\\ttab\\rcr")},
        {QStringLiteral("bell\x07") + QChar(0x7F) + QChar(0x9B), QStringLiteral("bell\\x07\\x7F\\x9B")},
        {QStringLiteral("bad") + QChar(char16_t(0xDCFF)) + QChar(char16_t(0xDC80)),
         QStringLiteral("bad\\xFF\\x80")},
        // A character beyond the first plane whose low half looks like an escape stays itself.
        {QStringLiteral("\U0001F480"), QStringLiteral("\U0001F480")},
        {QStringLiteral(" lead"), QStringLiteral(" lead")},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(tavik::DisplayName::of(name), shown) << name.toStdString();
}

} // namespace
