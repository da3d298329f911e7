// What a change of the transfer queue costs the window: counted, not timed. With the status bar and
// the transfer list shown, a change must cost them what changed (one item, one batch, one frame of
// progress), never something that grows with everything already queued.
#include "UI/MainWindowFixture.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Files/TransferListModel.h"
#include "Tavik/UI/Window/RootView.h"
#include "Tavik/UI/Window/StatusBar.h"

#include <QChildEvent>
#include <QDir>
#include <QElapsedTimer>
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

// Counts the events of some kinds that reach one object.
class EventCount : public QObject {
public:
    EventCount(QObject* watched, std::initializer_list<QEvent::Type> types)
        : m_watched(watched), m_types(types)
    {
        watched->installEventFilter(this);
    }
    ~EventCount() override { m_watched->removeEventFilter(this); }
    int of(QEvent::Type type) const { return m_counts.value(type); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (m_types.contains(event->type()))
            ++m_counts[event->type()];
        return false;
    }

private:
    QObject* m_watched;
    QList<QEvent::Type> m_types;
    QHash<QEvent::Type, int> m_counts;
};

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
        ASSERT_TRUE(processEventsUntil([&] {
            return views.bar->transferButton() &&
                   views.bar->transferButton()->text() == QStringLiteral("전송 1건 · 0%");
        }));
        catchUp();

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

// A run of quick items in the whole window. Between two items no item is running for a moment, but the
// run goes on: the bar's transfer row stays up and the daily text stays away until the run ends (with
// the pointer over the window, each show costs a round trip to the display server), and the window is
// redrawn at most once a frame, not once an item.
TEST_F(TransferWatchersCost, AQuickRunMovesTheBarOnceAndRedrawsTheWindowAtMostOnceAFrame)
{
    constexpr int files = 60;
    auto session = heldSession();
    RootView root(*state, [](const QString&) {});
    show(root, QSize(1280, 820));
    auto* bar = root.findChild<StatusBar*>();
    ASSERT_TRUE(bar);
    QWidget* row = bar->findChild<QWidget*>(QStringLiteral("transferringFile"));
    QWidget* word = bar->findChild<QWidget*>(QStringLiteral("dailyWord"));
    ASSERT_TRUE(row && word);
    const bool hasWord = StatusBar::dailyLine().has_value();

    const auto queue = session->transfers();
    QList<TransferItemPtr> items;
    for (int i = 0; i < files; ++i)
        items.append(TransferItem::make(TransferDirection::upload, homeDir() + QString("/f%1").arg(i),
                                        QString("/srv/f%1").arg(i), false));
    queue->enqueue(items);
    // The first item is on its way and shown.
    ASSERT_TRUE(processEventsUntil([&] { return bar->transferringFile() != nullptr; }));
    catchUp();

    EventCount rowEvents(row, {QEvent::Show, QEvent::Hide});
    EventCount wordEvents(word, {QEvent::Show, QEvent::Hide});
    EventCount redraws(&root, {QEvent::UpdateRequest});
    QElapsedTimer run;
    run.start();
    transports.last()->setHeld(false);
    // Taken the moment the run ends: the bar's next frame, which may come in the same turn of the
    // event loop, rightly shows that end.
    struct {
        qint64 ms = -1;
        int redraws = 0, rowHides = 0, wordShows = 0;
    } atEnd;
    QObject ending;
    QObject::connect(queue.get(), &TransferQueue::isRunningChanged, &ending, [&] {
        if (queue->isRunning() || atEnd.ms >= 0)
            return;
        atEnd = {run.elapsed(), redraws.of(QEvent::UpdateRequest), rowEvents.of(QEvent::Hide),
                 wordEvents.of(QEvent::Show)};
    });
    transports.last()->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return atEnd.ms >= 0; }));
    EXPECT_EQ(atEnd.rowHides, 0) << "the row stays while the run goes on";
    EXPECT_EQ(atEnd.wordShows, 0);
    EXPECT_LE(atEnd.redraws, 2 + atEnd.ms / 15) << "in " << atEnd.ms << " ms for " << files << " items";

    ASSERT_TRUE(processEventsUntil([&] { return bar->transferringFile() == nullptr; }));
    catchUp();
    for (const auto& item : items)
        EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(rowEvents.of(QEvent::Show), 0);
    EXPECT_EQ(rowEvents.of(QEvent::Hide), 1) << "once, when the run has ended";
    EXPECT_EQ(wordEvents.of(QEvent::Show), hasWord ? 1 : 0);
    EXPECT_EQ(wordEvents.of(QEvent::Hide), 0);
    state->sessions().close(session->id());
}
