// The cut-off label shared by the sidebar's card, the file panes' path and the sheets.
#include "UI/ToolTipText.h"

#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace {

TEST(ElidedLabelTest, ACutTextShowsItselfWholeAndAsItStandsInTheTooltip)
{
    const QString texts[] = {
        QStringLiteral("<b>prod</b> database behind the <i>front</i> proxy, the long way round"),
        QStringLiteral("/srv/a < b & c > d/with/a/path/that/does/not/fit/in/the/label"),
        QStringLiteral("&lt;not an entity&gt; in a name that goes on and on and on and on"),
        QStringLiteral("plain   name    with   runs   of   spaces   that   goes   on   and   on"),
    };
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            ElidedLabel label(mode);
            label.setText(text);
            label.resize(120, 20);
            label.grab();
            ASSERT_NE(label.shownText(), text);
            EXPECT_EQ(test::shownToolTip(label.toolTip()).toStdString(), text.toStdString());

            // Whole again: no tooltip.
            label.resize(2000, 20);
            label.grab();
            EXPECT_EQ(label.toolTip().toStdString(), "");
        }
    }
}

// Laid out at the width it asks for, a label shows its text whole: the width covers the text's exact
// advance, fractions of a point included, at every size.
TEST(ElidedLabelTest, AtItsOwnSizeTheTextIsWhole)
{
    const QString texts[] = {
        QStringLiteral("인증에 실패했습니다."),
        QStringLiteral("연결 시간이 초과되었습니다 — 서버가 켜져 있는지 확인한다"),
        QStringLiteral("/var/www/html/index.html"),
        QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiii lllllllllll"),
    };
    for (const int pixels : {10, 11, 13, 17}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(pixels));
            ElidedLabel label(Qt::ElideRight);
            QFont font = label.font();
            font.setPixelSize(pixels);
            label.setFont(font);
            label.setText(text);
            label.resize(label.sizeHint());
            EXPECT_EQ(label.shownText().toStdString(), text.toStdString());
        }
    }
}

} // namespace
} // namespace tavik
