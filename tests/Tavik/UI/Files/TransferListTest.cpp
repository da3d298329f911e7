#include "UI/FileViewsFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Files/TransferRow.h"
#include "Tavik/UI/Widgets/ActivityIndicator.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <QPushButton>
#include <QScrollArea>

namespace tavik::test {
namespace {

TEST(TransferListStatus, EachStateShowsItsMark)
{
    struct Case {
        TransferState state;
        QString text;
        QString symbol;
        QString help;
    };
    const QList<Case> cases{
        {TransferState::waiting(), "대기", "", ""},
        {TransferState::running(-1), "", "", ""},
        {TransferState::running(0), "0%", "", ""},
        {TransferState::running(0.456), "45%", "", ""},
        {TransferState::running(0.999), "99%", "", ""},
        {TransferState::running(1), "100%", "", ""},
        {TransferState::done(), "", "checkmark", ""},
        {TransferState::doneWithWarning("완료 후 명령이 실패했다"), "",
         "checkmark.circle.trianglebadge.exclamationmark", "완료 후 명령이 실패했다"},
        {TransferState::skipped("바뀌지 않았다"), "", "minus.circle", "바뀌지 않았다"},
        {TransferState::failed("권한이 없다"), "", "exclamationmark.triangle.fill", "권한이 없다"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferRow::statusText(c.state), c.text);
        EXPECT_EQ(TransferRow::statusSymbol(c.state), c.symbol);
        EXPECT_EQ(TransferRow::statusHelp(c.state), c.help);
    }
}

class TransferListTest : public FileViewsFixture {};

TEST_F(TransferListTest, RowsFollowTheQueueAndClearingKeepsActiveItems)
{
    auto queue = std::make_shared<TransferQueue>();
    TransferList list(queue);
    list.show();
    EXPECT_EQ(list.width(), 360);
    EXPECT_FALSE(list.emptyLabel()->isHidden());
    EXPECT_EQ(list.emptyLabel()->text(), "아직 보낸 것이 없다");
    EXPECT_TRUE(list.scrollArea()->isHidden());
    list.clearButton()->click();
    EXPECT_TRUE(queue->items().isEmpty());

    auto up = TransferItem::make(TransferDirection::upload, "/home/me/site/index.html",
                                 "/var/www/html/index.html", false);
    auto down =
        TransferItem::make(TransferDirection::download, "/home/me/logs/app.log", "/var/log/app.log", false);
    auto failed = TransferItem::make(TransferDirection::upload, "/home/me/b", "/srv/b", false);
    queue->enqueue(up);
    queue->enqueue(down);
    queue->enqueue(failed);
    up->setState(TransferState::running(0.5));
    down->setState(TransferState::done());
    failed->setState(TransferState::failed("디스크가 가득 찼다"));

    auto rows = list.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(list.emptyLabel()->isHidden());
    EXPECT_FALSE(list.scrollArea()->isHidden());
    EXPECT_EQ(rows[0]->findChild<QLabel*>("name")->text(), "index.html");
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>("destination")->text(), "/var/www/html/index.html");
    EXPECT_TRUE(rows[0]->findChild<QLabel*>("arrow.up"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>("name")->text(), "app.log");
    EXPECT_EQ(rows[1]->findChild<ElidedLabel*>("destination")->text(), "/home/me/logs/app.log");
    EXPECT_TRUE(rows[1]->findChild<QLabel*>("arrow.down"));
    EXPECT_EQ(rows[0]->statusLabel()->text(), "50%");
    EXPECT_EQ(rows[2]->statusLabel()->toolTip(), "디스크가 가득 찼다");
    EXPECT_EQ(rows[2]->statusLabel()->property("symbol").toString(), "exclamationmark.triangle.fill");

    up->setState(TransferState::running(-1));
    EXPECT_FALSE(rows[0]->indicator()->isHidden());
    EXPECT_TRUE(rows[0]->statusLabel()->isHidden());

    // A new font scale remakes the rows with their new sizes, keeping their items.
    const double before = rows[0]->findChild<QLabel*>("name")->font().pointSizeF();
    Typography::shared().setScale(1.7);
    rows = list.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->item(), up);
    EXPECT_GT(rows[0]->findChild<QLabel*>("name")->font().pointSizeF(), before);
    Typography::shared().setScale(1.0);

    list.clearButton()->click();
    rows = list.rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->item(), up);

    for (int i = 0; i < 30; ++i)
        queue->enqueue(TransferItem::make(TransferDirection::upload, QString("/l/%1").arg(i), "/r", false));
    EXPECT_EQ(list.rows().size(), 31);
    EXPECT_LE(list.scrollArea()->height(), 220) << "many rows scroll inside the list";
}

} // namespace
} // namespace tavik::test
