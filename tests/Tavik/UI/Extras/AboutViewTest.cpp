#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/App/Extras/SupportLink.h"
#include "Tavik/UI/Extras/LinkLabel.h"
#include "Tavik/UI/Extras/SupportButton.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace tavik;

namespace {

TEST(AboutViewTest, VersionLineFallsBackPerEntry)
{
    struct Row {
        QVariantMap info;
        const char* line;
    };
    const Row rows[] = {
        {{}, "버전 1.0.0 (1)"},
        {{{"CFBundleShortVersionString", "2.4"}}, "버전 2.4 (1)"},
        {{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "57"}}, "버전 2.4.1 (57)"},
        {{{"CFBundleShortVersionString", 3}, {"CFBundleVersion", "9"}}, "버전 1.0.0 (9)"},
        {{{"CFBundleShortVersionString", "5.0"}, {"CFBundleVersion", 12}}, "버전 5.0 (1)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AboutView::version(row.info), QString::fromUtf8(row.line));
    }
}

TEST(AboutViewTest, PanelShowsItsPiecesAsPlainTextAndKeepsItsSize)
{
    AboutView view;
    view.adjustSize();
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    for (const char* expected : {"Tavik", "SFTP · 터미널 · 원격 제어를 한 창에서", "홈페이지", "문의"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_TRUE(texts.contains(AboutView::version(AboutView::bundleInfo())));
    const auto buttons = view.findChildren<SupportButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->title(), SupportLink::label());
    EXPECT_EQ(buttons.front()->toolTip(), SupportLink::tooltip());
    EXPECT_EQ(buttons.front()->destination(), SupportLink::url());
    QStringList schemes;
    for (const LinkLabel* link : view.findChildren<LinkLabel*>()) {
        schemes << link->url().scheme();
    }
    EXPECT_TRUE(schemes.contains("mailto"));
    EXPECT_TRUE(schemes.contains("https"));
    // A fixed size: the layout decides it, the user cannot change it.
    const QSize size = view.size();
    EXPECT_EQ(view.minimumSize(), size);
    EXPECT_EQ(view.maximumSize(), size);
    EXPECT_GT(size.width(), 96 + 80);
}

TEST(AboutViewTest, SupportButtonTakesGivenTextsButKeepsTheAddress)
{
    SupportButton button(QStringLiteral("도와주기"), QStringLiteral("고맙습니다"));
    EXPECT_EQ(button.title(), QStringLiteral("도와주기"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("고맙습니다"));
    EXPECT_EQ(button.destination(), SupportLink::url());
    EXPECT_EQ(button.link()->textFormat(), Qt::PlainText);
}

} // namespace
