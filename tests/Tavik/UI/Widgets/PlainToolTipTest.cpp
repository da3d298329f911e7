// Outside text in tooltips reads as it stands, whatever markup it seems to hold.
#include "UI/ToolTipText.h"

#include "Tavik/UI/Widgets/PlainToolTip.h"

#include <QFontMetrics>
#include <QLabel>
#include <QToolTip>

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

TEST(PlainToolTipTest, LinesFitTheScreenAndKeepEveryCharacter)
{
    // A sentence with a path wider than a narrow screen: broken between words, and inside the
    // path where it is wider on its own.
    const QString sentence =
        QStringLiteral("서버의 파일 서비스(SFTP)를 시작하지 못했습니다: bash: /srv/") +
        QStringLiteral("long-folder/").repeated(30) +
        QStringLiteral("sftp: No such file <or> directory & more\n— 설정을 확인하십시오");
    const QFont font = QToolTip::font();
    for (const int screenWidth : {1600, 800, 360}) {
        SCOPED_TRACE(screenWidth);
        const int width = PlainToolTip::textWidthOnScreen(screenWidth);
        EXPECT_LT(width, screenWidth);
        const QString tip = PlainToolTip::text(sentence, font, width);
        const QString shown = test::shownToolTip(tip);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_GT(lines.size(), 2);
        const QFontMetrics metrics(font);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width) << line.toStdString();
        // Laid out as the platform lays out a tooltip of rich text: wrapped, at its preferred size.
        QLabel label;
        label.setFont(font);
        label.setWordWrap(Qt::mightBeRichText(tip));
        label.setText(tip);
        EXPECT_LE(label.sizeHint().width(), screenWidth);
        // Only line breaks were added: the original line break is the one between the sentence's
        // two lines, and every character is there in its order.
        QString joined = shown;
        joined.remove(QLatin1Char('\n'));
        QString expected = sentence;
        expected.remove(QLatin1Char('\n'));
        EXPECT_EQ(joined.toStdString(), expected.toStdString());
    }
    EXPECT_EQ(PlainToolTip::text(QStringLiteral("short"), font, 1000),
              PlainToolTip::text(QStringLiteral("short")));
}

} // namespace
} // namespace tavik
