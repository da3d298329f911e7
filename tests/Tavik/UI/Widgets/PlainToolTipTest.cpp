// Outside text in tooltips reads as it stands, whatever markup it seems to hold.
#include "UI/ToolTipText.h"

#include "Tavik/UI/Widgets/PlainToolTip.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(PlainToolTipTest, TextReadsAsItStands)
{
    const QString texts[] = {
        QStringLiteral("<b>bold</b>"),
        QStringLiteral("a < b && c > d"),
        QStringLiteral("&amp; stays &amp;"),
        QStringLiteral("\"quoted\" and 'single'"),
        QStringLiteral("  leading, inner   and trailing spaces  "),
        QStringLiteral("two\nlines"),
        QStringLiteral("운영 서버 <db>"),
        QStringLiteral("plain"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = PlainToolTip::text(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip));
        EXPECT_EQ(test::shownToolTip(tip).toStdString(), text.toStdString());
    }
    EXPECT_EQ(PlainToolTip::text(QString()).toStdString(), "");
}

} // namespace
} // namespace tavik
