// What a change of the transfer queue costs the window: counted, not timed. With the status bar and
// the transfer list shown, a change must cost them what changed (one item, one batch, one frame of
// progress), never something that grows with everything already queued.
#include "UI/MainWindowFixture.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Files/TransferListModel.h"
#include "Tavik/UI/Window/StatusBar.h"

#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// Counts the widgets made anywhere in the application while it lives.
class WidgetBirths : public QObject {
public:
    WidgetBirths() { QCoreApplication::instance()->installEventFilter(this); }
    ~WidgetBirths() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

// A queued item that counts the connections made to its state changes.
class CountingItem : public TransferItem {
public:
    CountingItem(int& connections, int n)
        : TransferItem(TransferDirection::upload, QString("/home/me/f%1").arg(n), QString("/srv/f%1").arg(n),
                       false, TransferOrigin::manual),
          m_connections(connections)
    {}

protected:
    void connectNotify(const QMetaMethod& signal) override
    {
        if (signal == QMetaMethod::fromSignal(&TransferItem::stateChanged))
            ++m_connections;
    }

private:
    int& m_connections;
};

// The status bar along the bottom of a window and the transfer list of the queue above it.
struct ShownViews {
    ShownViews(AppState& state, const std::shared_ptr<TransferQueue>& queue)
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        list = new TransferList(queue, &window);
        column->addWidget(list);
        column->addStretch(1);
        bar = new StatusBar(state, &window);
        column->addWidget(bar);
    }
    QWidget window;
    TransferList* list = nullptr;
    StatusBar* bar = nullptr;
};

// Everything the last change left to do: layouts, paints, deferred deletions.
void catchUp()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class TransferWatchersCost : public MainWindowFixture {
protected:
    // A connected session whose transfers never end: the queue keeps what it is given.
    std::shared_ptr<Session> heldSession()
    {
        auto session = openSession();
        transports.last()->setHeld(true);
        return session;
    }

    // The held transfers end and the queues run out, so that no transfer still waits for its
    // transport when the sessions go.
    void TearDown() override
    {
        for (const auto& transport : transports)
            transport->releaseHeld();
        EXPECT_TRUE(processEventsUntil([&] {
            for (const auto& session : state->sessions().sessions())
                if (session->transfers()->isRunning())
                    return false;
            return true;
        }));
        MainWindowFixture::TearDown();
    }
};

} // namespace

// One more item in a queue of M: at most one connection (to the new item), one change, one inserted
// row, no widget, whatever M.
TEST_F(TransferWatchersCost, AnEnqueueCostsTheWindowTheNewItemOnly)
{
    for (const int queued : {1, 100, 3000}) {
        SCOPED_TRACE(queued);
        auto session = heldSession();
        const auto queue = session->transfers();
        int connections = 0;
        for (int i = 0; i < queued; ++i)
            queue->enqueue(std::make_shared<CountingItem>(connections, i));
        ShownViews views(*state, queue);
        show(views.window, QSize(700, 400));
        ASSERT_TRUE(processEventsUntil(
            [&] { return queue->items().first()->state().kind() == TransferState::Kind::running; }));
        catchUp();

        connections = 0;
        WidgetBirths births;
        QSignalSpy changes(queue.get(), &TransferQueue::itemsChanged);
        QSignalSpy rows(views.list->model(), &QAbstractItemModel::rowsInserted);
        queue->enqueue(std::make_shared<CountingItem>(connections, queued));
        catchUp();

        EXPECT_EQ(changes.size(), 1);
        EXPECT_EQ(rows.size(), 1);
        EXPECT_LE(connections, 1) << "at most the new item's, none for the items queued before";
        EXPECT_EQ(births.count, 0) << "the bar changes its texts in place";
        ASSERT_TRUE(views.bar->transferButton());
        EXPECT_EQ(views.bar->transferButton()->text(), QString("전송 %1건").arg(queued + 1));
        EXPECT_EQ(views.list->model()->rowCount(), queued + 1);
        state->sessions().close(session->id());
    }
}

// A confirmed batch of N local files reaches the queue, the bar and the list as one change.
TEST_F(TransferWatchersCost, AConfirmedBatchEntersTheWindowAsOneChange)
{
    for (const int files : {1, 100, 3000}) {
        SCOPED_TRACE(files);
        const QString folder = homeDir() + QString("/batch-%1").arg(files);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < files; ++i) {
            QFile file(folder + QString("/f%1.txt").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        auto session = heldSession();
        auto& tree = *session->localTree();
        tree.setRoots({folder});
        ASSERT_TRUE(waitLoaded(tree));
        QSet<QUuid> selected;
        for (const auto& node : tree.flattened())
            if (!node->isDirectory())
                selected.insert(node->id());
        ASSERT_EQ(selected.size(), files);
        if (files == 1)
            tree.setSelectedID(*selected.begin());
        else
            tree.setSelectedIDs(selected);
        ShownViews views(*state, session->transfers());
        show(views.window, QSize(700, 400));
        catchUp();

        WidgetBirths births;
        QSignalSpy changes(session->transfers().get(), &TransferQueue::itemsChanged);
        QSignalSpy rows(views.list->model(), &QAbstractItemModel::rowsInserted);
        state->transfer(TransferDirection::upload);
        if (state->pendingBatchTransfer())
            state->confirmBatchTransfer(BatchTransferMode::wholeFolder);
        catchUp();

        ASSERT_EQ(session->transfers()->items().size(), files);
        EXPECT_EQ(changes.size(), 1);
        EXPECT_EQ(rows.size(), 1);
        EXPECT_EQ(births.count, 0);
        ASSERT_TRUE(views.bar->transferButton());
        EXPECT_EQ(views.bar->transferButton()->text(), QString("전송 %1건").arg(files));
        state->sessions().close(session->id());
    }
}

// K progress reports within one frame: nothing is redrawn while they arrive, and at the end of the
// frame the bar and the item's row show the last figure, once.
TEST_F(TransferWatchersCost, ProgressReachesTheWindowAtMostOnceAFrame)
{
    for (const int reports : {1, 10, 90}) {
        SCOPED_TRACE(reports);
        auto session = heldSession();
        const auto queue = session->transfers();
        const auto item =
            TransferItem::make(TransferDirection::upload, "/home/me/big.iso", "/srv/big.iso", false);
        queue->enqueue(item);
        ShownViews views(*state, queue);
        show(views.window, QSize(700, 400));
        ASSERT_TRUE(processEventsUntil([&] { return item->state().kind() == TransferState::Kind::running; }));
        item->setState(TransferState::running(0));
        catchUp();
        ASSERT_TRUE(views.bar->transferButton());
        ASSERT_EQ(views.bar->transferButton()->text(), QStringLiteral("전송 1건 · 0%"));

        WidgetBirths births;
        QSignalSpy rowChanges(views.list->model(), &QAbstractItemModel::dataChanged);
        int barChanges = 0;
        QString shown = views.bar->transferButton()->text();
        for (int k = 1; k <= reports; ++k) {
            item->setState(TransferState::running((k + 0.5) / 100.0));
            if (views.bar->transferButton()->text() != shown) {
                ++barChanges;
                shown = views.bar->transferButton()->text();
            }
        }
        EXPECT_EQ(barChanges, 0) << "the figure waits for the end of the frame";
        EXPECT_EQ(rowChanges.size(), 0);

        const QString last = QString("전송 1건 · %1%").arg(reports);
        EXPECT_TRUE(processEventsUntil([&] { return views.bar->transferButton()->text() == last; }))
            << views.bar->transferButton()->text().toStdString();
        catchUp();
        ASSERT_EQ(rowChanges.size(), 1);
        EXPECT_EQ(rowChanges.first().first().toModelIndex().row(), 0);
        EXPECT_EQ(births.count, 0);
        state->sessions().close(session->id());
    }
}
