/*
 * Checks a transfer list at three levels: the texts and symbols derived from an item's state, the
 * model rows that mirror the queue, and the pixels and tooltips a user gets. Items enter through
 * the queue's enqueue, reach the view through TransferListModel, and are laid out by the delegate,
 * whose status rectangle tells the tests where to look or hover. Item states are mostly set by
 * hand, and where painting or tooltips are examined this happens only after the queue has stopped
 * running. Typography and the tooltip are shared by the whole process, so tests that change them
 * put them back.
 */
#include "UI/CheckedModel.h"
#include "UI/FileViewsFixture.h"
#include "UI/ToolTipText.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Files/TransferListModel.h"
#include "Tavik/UI/Files/TransferRow.h"
#include "Tavik/UI/Files/TransferRowDelegate.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>

namespace tavik::test {
namespace {

TEST(TransferListStatus, EachStateShowsItsMark)
{
    // One state with the four answers TransferRow must give for it; an empty string means that
    // part of the status stays blank.
    struct Case {
        TransferState state;
        QString text;
        QString symbol;
        QString help;
        bool indicator;
    };
    // A negative fraction means progress is unknown: no text, only the indicator. Known fractions
    // are cut down, not rounded: 0.456 gives 45% and 0.999 gives 99%, so 100% appears only at a
    // full 1. The sentence of a warning, skip or failure goes to the help, never to the text.
    const QList<Case> cases{
        {TransferState::waiting(), "대기", "", "", false},
        {TransferState::running(-1), "", "", "", true},
        {TransferState::running(0), "0%", "", "", false},
        {TransferState::running(0.456), "45%", "", "", false},
        {TransferState::running(0.999), "99%", "", "", false},
        {TransferState::running(1), "100%", "", "", false},
        {TransferState::done(), "", "checkmark", "", false},
        {TransferState::doneWithWarning("완료 후 명령이 실패했다"), "",
         "checkmark.circle.trianglebadge.exclamationmark", "완료 후 명령이 실패했다", false},
        {TransferState::skipped("바뀌지 않았다"), "", "minus.circle", "바뀌지 않았다", false},
        {TransferState::failed("권한이 없다"), "", "exclamationmark.triangle.fill", "권한이 없다", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferRow::statusText(c.state), c.text);
        EXPECT_EQ(TransferRow::statusSymbol(c.state), c.symbol);
        EXPECT_EQ(TransferRow::statusHelp(c.state), c.help);
        EXPECT_EQ(TransferRow::showsIndicator(c.state), c.indicator);
    }
}

// Helpers shared by the widget tests. The rectangles and points they use are in the coordinates of
// the rows' viewport, so a result of statusRect can be passed on to hover or pixelsNear as it is.
class TransferListTest : public FileViewsFixture {
protected:
    static TransferItemPtr upload(const QString& local, const QString& remote = QStringLiteral("/r"))
    {
        return TransferItem::make(TransferDirection::upload, local, remote, false);
    }
    // The row's rectangle and its status element, in the list's viewport.
    static QRect statusRect(TransferList& list, int row)
    {
        // Computed afresh from the item's present state, because the status element changes size
        // with it: as wide as the text for a percentage, a fixed square for the indicator. A
        // rectangle kept across a state change would be stale.
        const QRect rect = list.rowsView()->visualRect(list.model()->index(row));
        return list.delegate()->layout(*list.model()->item(row), rect, list.rowsView()->palette()).status;
    }
    // One upload in the queue that ran and failed with `message`.
    static void failOne(TransferQueue& queue, const QString& message)
    {
        auto item = upload("/home/me/a", "/srv/a");
        queue.enqueue(item);
        // The queue must have stopped before the failure is set, or its own ending of the item
        // could replace the message. A failed ASSERT here leaves only this helper; the calling
        // test carries on.
        ASSERT_TRUE(processEventsUntil([&] { return !queue.isRunning(); }));
        item->setState(TransferState::failed(message));
        QApplication::processEvents();
    }
    // Asks for help at the point of the list's rows, as the pointer resting there does.
    static void hover(TransferList& list, const QPoint& point)
    {
        // The event goes straight to the viewport and is handled before sendEvent returns, so
        // callers can check the tooltip at once, without the usual resting delay. Both positions
        // describe the same point, once in the viewport and once on the screen.
        QWidget* viewport = list.rowsView()->viewport();
        QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QApplication::sendEvent(viewport, &help);
    }
    static QImage picture(TransferList& list)
    {
        // Lets pending layout and state changes settle first, so the grab shows the current rows.
        QApplication::processEvents();
        return list.rowsView()->viewport()->grab().toImage();
    }
    // How many pixels of the area are close to the colour.
    static int pixelsNear(const QImage& image, const QRect& area, const QColor& color)
    {
        int count = 0;
        // QRect's bottom and right are the last pixels inside it, hence the inclusive bounds.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The differences of the three channels are added up and must stay below 60.
                // Against pure red (255,0,0), the pixel (230,20,10) gives 25+20+10 = 55 and
                // counts; (215,20,10) gives 70 and does not. This lets softened edges of a symbol
                // count as well.
                if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                        std::abs(c.blue() - color.blue()) <
                    60)
                    ++count;
            }
        return count;
    }
};

// A row of the list shows a name as the file panes' rows show it: on one line, odd bytes escaped.
TEST(TransferListNames, ShowAsTheFileRowsShowThem)
{
    // The upload holds a line break; the download holds a tab and the lone surrogate 0xDC80, which
    // must be shown as the byte \x80.
    const auto up =
        TransferItem::make(TransferDirection::upload, "/home/me/new\nline.txt", "/srv/new\nline.txt", false);
    const auto down = TransferItem::make(TransferDirection::download,
                                         QStringLiteral("/home/me/tab\t") + QChar(char16_t(0xDC80)),
                                         QStringLiteral("/srv/tab\t") + QChar(char16_t(0xDC80)), false);
    EXPECT_EQ(TransferRow::name(*up), "new\\nline.txt");
    // The destination is the side being written to: the remote path for an upload, the local one
    // for a download.
    EXPECT_EQ(TransferRow::destination(*up), "/srv/new\\nline.txt");
    EXPECT_EQ(TransferRow::name(*down), "tab\\t\\x80");
    EXPECT_EQ(TransferRow::destination(*down), "/home/me/tab\\t\\x80");
}

TEST_F(TransferListTest, RowsFollowTheQueueAndClearingKeepsActiveItems)
{
    auto queue = std::make_shared<TransferQueue>();
    TransferList list(queue);
    list.show();
    EXPECT_EQ(list.width(), 360);
    EXPECT_FALSE(list.emptyLabel()->isHidden());
    EXPECT_EQ(list.emptyLabel()->text(), "아직 보낸 것이 없다");
    EXPECT_TRUE(list.rowsView()->isHidden());
    // Clearing an empty queue must do nothing.
    list.clearButton()->click();
    EXPECT_TRUE(queue->items().isEmpty());

    auto up = upload("/home/me/site/index.html", "/var/www/html/index.html");
    auto down =
        TransferItem::make(TransferDirection::download, "/home/me/logs/app.log", "/var/log/app.log", false);
    auto failed = upload("/home/me/b", "/srv/b");
    queue->enqueue(up);
    queue->enqueue(down);
    queue->enqueue(failed);
    // Without a connection the queue ends each item at once; the states below are set by hand.
    ASSERT_TRUE(processEventsUntil([&] { return !queue->isRunning(); }));
    up->setState(TransferState::running(0.5));
    down->setState(TransferState::done());
    failed->setState(TransferState::failed("디스크가 가득 찼다"));

    TransferListModel& model = *list.model();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(list.emptyLabel()->isHidden());
    EXPECT_FALSE(list.rowsView()->isHidden());
    // Compares pointers: the model hands out the queued item itself, so a later setState on it is
    // seen through the row.
    EXPECT_EQ(model.item(0), up);
    EXPECT_EQ(model.data(model.index(0)).toString(), "index.html");
    EXPECT_EQ(TransferRow::destination(*up), "/var/www/html/index.html");
    EXPECT_EQ(TransferRow::arrowSymbol(*up), "arrow.up");
    EXPECT_EQ(model.data(model.index(1)).toString(), "app.log");
    EXPECT_EQ(TransferRow::destination(*down), "/home/me/logs/app.log");
    EXPECT_EQ(TransferRow::arrowSymbol(*down), "arrow.down");
    EXPECT_EQ(TransferRow::statusText(model.item(0)->state()), "50%");
    EXPECT_EQ(model.data(model.index(2), Qt::ToolTipRole).toString(), "디스크가 가득 찼다");
    // A running item has no sentence to show, so the role yields an invalid value rather than an
    // empty tooltip.
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
    EXPECT_EQ(TransferRow::statusSymbol(model.item(2)->state()), "exclamationmark.triangle.fill");

    // As painted: the failure's red symbol, the check mark's green, and the percentage.
    QImage shown = picture(list);
    EXPECT_GT(pixelsNear(shown, statusRect(list, 2), ViewStyle::red()), 4);
    EXPECT_GT(pixelsNear(shown, statusRect(list, 1), ViewStyle::green()), 0);
    EXPECT_EQ(statusRect(list, 0).width(),
              QFontMetrics(Typography::shared().font(10, true)).horizontalAdvance(QStringLiteral("50%")));

    // Without a progress figure the indicator turns.
    up->setState(TransferState::running(-1));
    EXPECT_TRUE(TransferRow::showsIndicator(model.item(0)->state()));
    const QRect spinner = statusRect(list, 0);
    EXPECT_EQ(spinner.size(), QSize(TransferRowDelegate::indicatorSide, TransferRowDelegate::indicatorSide));
    const QImage before = picture(list).copy(spinner);
    // Each try runs events and grabs again, so the animation can advance; a still indicator would
    // never differ from the first picture and the wait would fail.
    EXPECT_TRUE(processEventsUntil([&] { return picture(list).copy(spinner) != before; }));

    // A new font scale gives the rows their new sizes, keeping their items.
    const int heightBefore = list.delegate()->rowHeight();
    const double fontBefore = list.delegate()->nameFont().pointSizeF();
    // The scale belongs to the whole process. The checks up to the reset are EXPECTs, so a failure
    // among them still reaches the line that restores 1.0.
    Typography::shared().setScale(1.7);
    EXPECT_GT(list.delegate()->rowHeight(), heightBefore);
    EXPECT_GT(list.delegate()->nameFont().pointSizeF(), fontBefore);
    EXPECT_EQ(model.item(0), up);
    Typography::shared().setScale(1.0);

    list.clearButton()->click();
    // The done and the failed item go; the running one is the only row left.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0), up);

    for (int i = 0; i < 30; ++i)
        queue->enqueue(upload(QString("/l/%1").arg(i)));
    // One kept row plus 30 new ones. No events run in between, so the rows must be added during
    // enqueue itself.
    EXPECT_EQ(model.rowCount(), 31);
    EXPECT_LE(list.rowsView()->height(), 220) << "many rows scroll inside the list";
    EXPECT_GT(list.rowsView()->height(), 0);
}

TEST_F(TransferListTest, QueueChangesReachOnlyTheRowsTheyConcern)
{
    auto queue = std::make_shared<TransferQueue>();
    TransferList list(queue);
    list.show();
    TransferListModel& model = *list.model();
    // Watches the model from before the first insertion; whatever it finds wrong is read at the
    // end of the test.
    CheckedModel checked(&model);
    const qsizetype widgets = list.findChildren<QWidget*>().size();

    // The spies are attached while the queue is still empty, so their counts start from nothing.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy relaid(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QList<TransferItemPtr> items;
    for (int i = 0; i < 200; ++i) {
        items.append(upload(QString("/l/%1").arg(i)));
        queue->enqueue(items.last());
    }
    EXPECT_EQ(inserted.size(), 200);
    // Argument 1 of rowsInserted is the first new row: the 200th item was appended at row 199.
    EXPECT_EQ(inserted.last().at(1).toInt(), 199);
    EXPECT_EQ(model.rowCount(), 200);
    EXPECT_EQ(list.findChildren<QWidget*>().size(), widgets) << "no widget per row";

    // A state change repaints its own row.
    items[7]->setState(TransferState::running(0.25));
    // A count of one also shows that the 200 insertions sent no dataChanged of their own.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 7);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 7);

    // Clearing drops the finished runs, each in one step; the others keep their rows.
    for (int i = 0; i < 5; ++i)
        items[i]->setState(TransferState::done());
    items[9]->setState(TransferState::failed("x"));
    items[10]->setState(TransferState::skipped("y"));
    queue->clearFinished();
    // Rows 0–4 and 9–10 are finished, skipped and failed included: two runs, two removals, and 200
    // - 7 = 193 rows left. Old rows 5 to 8 move up to 0 to 3, so old row 11 lands on row 4.
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(model.rowCount(), 193);
    EXPECT_EQ(model.item(0), items[5]);
    EXPECT_EQ(model.item(4), items[11]);
    // A layout change or reset would also give the right rows, but would concern the whole list
    // instead of the removed runs.
    EXPECT_EQ(relaid.size(), 0);
    EXPECT_EQ(reset.size(), 0);

    // A cleared item no longer reaches the list.
    changed.clear();
    // The test's own list still holds the item after the queue let it go. A signal now would name
    // a row that belongs to another item.
    items[0]->setState(TransferState::failed("late"));
    EXPECT_EQ(changed.size(), 0);

    EXPECT_EQ(checked.problems(), QString());
}

TEST_F(TransferListTest, AFailureShowsItsSentenceAsItStands)
{
    auto queue = std::make_shared<TransferQueue>();
    TransferList list(queue);
    list.show();
    // Qt guesses whether a tooltip is rich text, so a sentence with tags and an ampersand would
    // lose characters if it were passed on unescaped.
    const QString message = QStringLiteral("<b>disk</b> full: cannot write /srv/a & <tmp>");
    failOne(*queue, message);

    hover(list, statusRect(list, 0).center());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(shownToolTip(QToolTip::text()), message);
    QToolTip::hideText();
    // The tip may linger briefly after hideText; without the wait the next check could see the old
    // one.
    ASSERT_TRUE(processEventsUntil([] { return !QToolTip::isVisible(); }));

    // Elsewhere on the row there is no help.
    hover(list, list.rowsView()->visualRect(list.model()->index(0)).topLeft() + QPoint(40, 8));
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(TransferListTest, ALongFailureSentenceCanBeReadWholeOnTheScreen)
{
    // The server's own words in the sentence may hold a path longer than the screen is wide.
    const QString path = QStringLiteral("/srv/") + QStringLiteral("a-rather-long-folder-name/").repeated(10) +
                         QStringLiteral("sftp-server");
    // The path is 276 characters without a space, so breaking at spaces alone cannot make it fit.
    // The message has no line break of its own, which lets the last comparison simply strip those
    // found in the tooltip.
    const QString message =
        QStringLiteral("서버의 파일 서비스(SFTP)를 시작하지 못했습니다 (종료 코드 127): bash: ") + path +
        QStringLiteral(": No such file or directory — 서버의 sftp 서브시스템과 ForceCommand "
                       "설정을 확인하십시오");
    auto queue = std::make_shared<TransferQueue>();
    TransferList list(queue);
    list.show();
    failOne(*queue, message);

    hover(list, statusRect(list, 0).center());
    ASSERT_TRUE(QToolTip::isVisible());
    QWidget* tip = nullptr;
    // Qt's tooltip widget is a private class, so it can only be recognised by its class name among
    // the top-level windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = top;
    ASSERT_NE(tip, nullptr);
    const QRect screen = tip->screen()->geometry();
    // The whole frame must lie on the screen, which covers position as well as width and height.
    EXPECT_TRUE(screen.contains(tip->geometry()))
        << "tooltip " << tip->geometry().x() << "," << tip->geometry().y() << " " << tip->width() << "x"
        << tip->height() << " on a screen " << screen.width() << " wide";
    // Broken into lines, not shortened.
    EXPECT_EQ(shownToolTip(QToolTip::text()).remove(QLatin1Char('\n')), message);
    QToolTip::hideText();
    ASSERT_TRUE(processEventsUntil([] { return !QToolTip::isVisible(); }));
}

} // namespace
} // namespace tavik::test
