// The cut-off label shared by the sidebar's card, the file panes' path and the sheets.
#include "UI/ToolTipText.h"

#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tavik
