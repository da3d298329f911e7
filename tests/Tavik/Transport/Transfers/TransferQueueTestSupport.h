#pragma once
// A queue over the fake transport with a fixed clock and stamp, and a recorder of item states.

#include "Support/AwaitFuture.h"
#include "Support/FakeTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

namespace tavik {

inline void PrintTo(const TransferState& state, std::ostream* os)
{
    static const char* const kinds[] = {"waiting", "running", "done", "doneWithWarning", "skipped", "failed"};
    *os << kinds[int(state.kind())];
    if (state.kind() == TransferState::Kind::running)
        *os << '(' << state.progress() << ')';
    else if (!state.message().isEmpty())
        *os << "(\"" << state.message().toStdString() << "\")";
}

} // namespace tavik

namespace tavik::test {

inline void settle(int rounds = 200)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline const QString fixedStamp = QStringLiteral("20250102-030405-678");

struct QueueFixture {
    QueueFixture()
    {
        transport = std::make_shared<FakeTransport>();
        queue = std::make_shared<TransferQueue>();
        queue->embedded = transport;
        queue->stampProvider = [] { return fixedStamp; };
        queue->now = [this] { return clock; };
        queue->onPathChanged = [this](const QString& path) { changedPaths.append(path); };
        queue->onQueueDrained = [this] { ++drains; };
    }
    // A case that ended early (a failed assertion) may leave items queued: they run out here, with
    // nothing that reaches this fixture, so none of them runs into the next case.
    ~QueueFixture()
    {
        transport->retire();
        if (!queue)
            return; // a case that let its queue go waits for it itself
        queue->onPathChanged = nullptr;
        queue->onQueueDrained = nullptr;
        queue->onItemNeedsWord = nullptr;
        queue->now = [at = clock] { return at; };
        EXPECT_TRUE(processEventsUntil([&] { return !queue->isRunning(); })) << "the queue did not run out";
    }
    QueueFixture(const QueueFixture&) = delete;
    QueueFixture& operator=(const QueueFixture&) = delete;

    TransferItemPtr upload(const QString& local, const QString& remote, bool folder = false,
                           TransferOrigin origin = TransferOrigin::manual)
    {
        return TransferItem::make(TransferDirection::upload, local, remote, folder, origin);
    }

    TransferItemPtr download(const QString& remote, const QString& local, bool folder = false)
    {
        return TransferItem::make(TransferDirection::download, local, remote, folder);
    }

    bool waitForDrain(int count = 1)
    {
        return processEventsUntil([&] { return drains >= count; });
    }

    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<TransferQueue> queue;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    QStringList changedPaths;
    int drains = 0;
};

// Every state an item passes through, in order.
struct StateRecorder {
    explicit StateRecorder(const TransferItemPtr& item) : item(item)
    {
        QObject::connect(item.get(), &TransferItem::stateChanged, &context,
                         [this] { states.append(this->item->state()); });
    }
    TransferItemPtr item;
    // Ends the recording when the recorder goes, however long the item lives.
    QObject context;
    QList<TransferState> states;
};

// Runs a queue operation that answers an optional sentence to its end.
inline std::optional<QString> finish(QCoro::Task<std::optional<QString>> task)
{
    bool done = false;
    std::optional<QString> answer;
    auto waiter = [](QCoro::Task<std::optional<QString>> t, bool* flag,
                     std::optional<QString>* out) -> QCoro::Task<> {
        *out = co_await t;
        *flag = true;
    };
    auto running = waiter(std::move(task), &done, &answer);
    if (!processEventsUntil([&] { return done; }))
        throw std::runtime_error("queue operation did not finish");
    return answer;
}

} // namespace tavik::test
