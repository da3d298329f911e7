#include "Tavik/Transport/FileSizeText.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Sizes read as the Korean interface writes them: bytes in Korean, decimal units above.
TEST(FileSizeTextTest, SizesReadInTheInterfacesLanguage)
{
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    struct Row {
        std::int64_t bytes;
        const char* text;
    };
    const Row rows[] = {
        {0, "0바이트"},       {1, "1바이트"},        {20, "20바이트"},
        {999, "999바이트"},   {-20, "-20바이트"},    {1000, "1 KB"},
        {29 * 1024, "30 KB"}, {1'500'000, "1.5 MB"}, {2'000'000'000, "2 GB"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(fileSizeText(row.bytes), QString::fromUtf8(row.text)) << row.bytes;
    QLocale::setDefault(previous);
}

} // namespace
