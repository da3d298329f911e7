#pragma once

#include "Tavik/Transport/CommandResult.h"
#include "Tavik/Transport/Listing/AnswerBound.h"
#include "Tavik/Transport/Transfers/TransferItem.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class FileTransferTransport;

// One session's transfers, performed strictly one at a time in queue order, with the safety
// steps a production server needs: a copy of the file about to be overwritten, a privileged
// installation for protected paths, and the site's command after every upload. It also runs the
// remote make-folder, rename and delete at once, outside the item queue. Main thread only; own it
// with std::make_shared so that a performance under way keeps it alive.
class TransferQueue : public QObject, public std::enable_shared_from_this<TransferQueue> {
    Q_OBJECT
public:
    TransferQueue();
    ~TransferQueue() override;

    const QList<TransferItemPtr>& items() const { return m_items; }
    bool isRunning() const { return m_isRunning; }
    const QList<TransferItemPtr>& lastBatch() const { return m_lastBatch; }
    const QList<TransferItemPtr>& currentBatch() const { return m_currentBatch; }

    // Set by the session right after creating the queue.
    std::shared_ptr<FileTransferTransport> embedded;
    bool backupBeforeOverwrite = false;
    bool useRemoteTrash = false;
    std::function<QString()> stampProvider;
    std::optional<QString> uploadHook;
    QStringList sudoPaths;
    std::function<void(const QString& path)> onPathChanged;
    std::function<void()> onQueueDrained;
    // Called with an item that has failed or finished with a warning.
    std::function<void(const TransferItemPtr& item)> onItemNeedsWord;
    double batchWindow = 90.0;
    std::function<QDateTime()> now;

    // Runs a waiting item in its turn; one that comes already failed is only listed and told. A
    // closed queue takes nothing.
    void enqueue(const TransferItemPtr& item);
    // Queues the items in their order as one change of the list: what enqueueing each in turn
    // does, with one itemsChanged however many they are.
    void enqueue(const QList<TransferItemPtr>& items);
    void clearFinished();
    void closeBatch();
    // Ends the queue for good, as its session closes: the transfer under way is shown failed at once,
    // the waiting items are dropped, and the queue never reaches its transport again nor tells of a
    // drain. The future gives how many items did not arrive, once the transfers already given to
    // the transport have answered: one whose file took its place before the close counts as sent,
    // and its item reads done.
    QFuture<qsizetype> close();
    bool isClosed() const { return m_closed; }
    // What the transfers a close ended left on the server, each a sentence naming the files by path;
    // complete once close()'s future has its count.
    const QStringList& leftByClose() const { return *m_leftByClose; }
    std::optional<QString> summary() const;
    // The items waiting or running.
    qsizetype activeCount() const { return m_activeCount; }
    // The first item in queue order that is running, if any.
    TransferItemPtr firstRunning() const;
    bool needsElevation(const QString& remotePath) const;

    // Remote file operations: nothing when done, else the sentence for the status banner.
    QCoro::Task<std::optional<QString>> deleteRemote(QString path);
    QCoro::Task<std::optional<QString>> makeRemoteDirectory(QString path);
    QCoro::Task<std::optional<QString>> renameRemote(QString from, QString to);

    // The last non-empty line of a command's standard error, unchanged; nothing when there is none.
    static std::optional<QString> failureText(const CommandResult& result);
    // The warning for a command after upload that ended without an exit status: by a signal, or
    // with no word at all.
    static QString hookEnding(const CommandResult& result);

signals:
    // Any change of items(): appended or cleared.
    void itemsChanged();
    // The items from index `first` to the end were appended, in one change; itemsChanged follows.
    void itemsAppended(qsizetype first);
    // Finished items were dropped, the others keeping their order; itemsChanged follows.
    void itemsRemoved();
    // An item of items() changed its state: one signal for the whole queue, so a view follows
    // every item without a connection of its own to each.
    void itemStateChanged(tavik::TransferItem* item, const tavik::TransferState& previous);
    void isRunningChanged();
    void lastBatchChanged();
    void currentBatchChanged();

private:
    friend class TransferItem;

    struct ProgressRelay;
    // A transfer the transport has been given, with the reports it makes on its way.
    struct InFlight {
        TransferItemPtr item;
        QFuture<CommandResult> result;
        std::shared_ptr<ProgressRelay> relay;
    };

    void setRunning(bool running);
    void setCurrentBatch(QList<TransferItemPtr> batch);
    void setLastBatch(QList<TransferItemPtr> batch);
    TransferItemPtr firstWaiting() const;
    // Whether the site's command after upload runs once the item's file has arrived.
    bool commandFollows(const TransferItem& item) const;
    // Whether the item is whole once its file has arrived: no command on the server follows it.
    bool endsWithItsTransfer(const TransferItem& item) const;
    qsizetype firstActiveIndex() const;
    void follow(TransferItem* item);
    void itemMoved(TransferItem* item, const TransferState& previous);
    void pump();
    QCoro::Task<> performRun(TransferItemPtr item);
    QCoro::Task<> perform(TransferItemPtr item);
    QCoro::Task<std::optional<CommandResult>> run(QString command,
                                                  AnswerBound bound = AnswerBound::standard());
    QCoro::Task<CommandResult> runSCP(TransferItemPtr item);
    // Sends the item's file to `remotePath` instead of its own; progress goes to the item.
    QCoro::Task<CommandResult> runSCP(TransferItemPtr item, QString remotePath);
    QCoro::Task<CommandResult> uploadElevated(TransferItemPtr item);
    InFlight startTransfer(const TransferItemPtr& item, const QString& remotePath);
    // Gives the transport the next waiting item's transfer at once, when that item begins with it:
    // the wire then need not wait for the window's part of the item before.
    void handOverNext();
    QCoro::Task<std::optional<QString>> remoteOperation(QString command, QString changedPath,
                                                        QString fallback, bool refusesExisting);

    QList<TransferItemPtr> m_items;
    bool m_isRunning = false;
    bool m_closed = false;
    QList<TransferItemPtr> m_lastBatch;
    QList<TransferItemPtr> m_currentBatch;
    std::optional<QDateTime> m_lastActivity;
    qsizetype m_activeCount = 0;
    qsizetype m_runningCount = 0;
    // Every item before it is finished, and finished items do not change again: the search for the
    // first active item goes on from here instead of from the front.
    mutable qsizetype m_firstActive = 0;
    // The next item's transfer, started before its turn; taken when the item's turn comes.
    std::optional<InFlight> m_handedOver;
    // The transfer of the running item (or of its staged copy), while it is under way.
    std::optional<InFlight> m_underWay;
    const std::shared_ptr<QStringList> m_leftByClose = std::make_shared<QStringList>();
    // The folder on the server that holds the running item's staged copy, while it may be there.
    std::optional<QString> m_stagingFolder;
};

} // namespace tavik
