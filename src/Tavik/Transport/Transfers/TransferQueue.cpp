#include "Tavik/Transport/Transfers/TransferQueue.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/RemoteSafety.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

namespace tavik {

namespace {

// How many of the items a close ended did not arrive, and what their transfers left on the server,
// told once the last transfer under way answers.
struct CloseTally {
    CloseTally(qsizetype unsent, qsizetype answering, std::shared_ptr<QStringList> left)
        : unsent(unsent), answering(answering), left(std::move(left))
    {
        told.start();
    }
    QPromise<qsizetype> told;
    qsizetype unsent;
    qsizetype answering;
    std::shared_ptr<QStringList> left;
};

// `counts`: whether the transfer's success is the item's arrival; one that is not has been counted
// unsent already.
QCoro::Task<> tellWhenAnswered(std::shared_ptr<CloseTally> tally, QFuture<CommandResult> answer, bool counts)
{
    bool arrived = false;
    try {
        const CommandResult result = co_await answer;
        arrived = result.exitStatus == 0;
        if (result.exitStatus == FileTransferTransport::leftIncomplete)
            tally->left->append(result.stderr);
    } catch (...) {
    }
    if (!arrived && counts)
        ++tally->unsent;
    if (--tally->answering > 0)
        co_return;
    tally->told.addResult(tally->unsent);
    tally->told.finish();
}

CommandResult cannotTransfer()
{
    return CommandResult{-1, QString(), TransferQueue::tr("전송할 수 없습니다.")};
}

CommandResult closedQueue()
{
    return CommandResult{-1, QString(), TransferQueue::tr("세션을 닫아 멈췄다")};
}

} // namespace

// Holds progress reports from the transport's thread, in the order they were made, for the main
// thread to take once a frame while the transfer lasts and once at its end. A report never wakes the
// main thread itself: a small file's transfer ends before its first frame and costs no extra turn.
struct TransferQueue::ProgressRelay {
    static constexpr std::chrono::milliseconds frame{16};

    std::mutex mutex;
    std::deque<double> pending;

    void applyTo(TransferItem& item)
    {
        std::deque<double> reports;
        {
            std::lock_guard lock(mutex);
            reports.swap(pending);
        }
        // An item ended meanwhile (its queue closed) keeps its ending.
        if (!item.state().isActive())
            return;
        for (double fraction : reports)
            item.setState(TransferState::running(fraction));
    }
};

TransferQueue::TransferQueue()
    : stampProvider([] { return RemoteSafety::stamp(QDateTime::currentDateTimeUtc()); }),
      now([] { return QDateTime::currentDateTimeUtc(); })
{}

TransferQueue::~TransferQueue() = default;

void TransferQueue::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void TransferQueue::setCurrentBatch(QList<TransferItemPtr> batch)
{
    if (m_currentBatch == batch)
        return;
    m_currentBatch = std::move(batch);
    emit currentBatchChanged();
}

void TransferQueue::setLastBatch(QList<TransferItemPtr> batch)
{
    if (m_lastBatch == batch)
        return;
    m_lastBatch = std::move(batch);
    emit lastBatchChanged();
}

void TransferQueue::enqueue(const TransferItemPtr& item)
{
    enqueue(QList<TransferItemPtr>{item});
}

void TransferQueue::enqueue(const QList<TransferItemPtr>& batch)
{
    if (m_closed)
        return;
    // An item already in the list, from this batch or an earlier one, is queued once: counted twice,
    // it would stay active after it finished.
    QList<TransferItemPtr> fresh;
    fresh.reserve(batch.size());
    for (const TransferItemPtr& item : batch) {
        if (!item || item->m_queue == this)
            continue;
        item->m_queue = this;
        fresh.append(item);
    }
    if (fresh.isEmpty())
        return;
    const QDateTime time = now();
    if (m_lastActivity && std::abs(double(m_lastActivity->msecsTo(time)) / 1000.0) > batchWindow)
        m_currentBatch.clear();
    m_lastActivity = time;
    const qsizetype first = m_items.size();
    if (fresh.size() > 1) {
        // Room for the whole batch at once; one item at a time grows the lists as they grow.
        m_items.reserve(first + fresh.size());
        m_currentBatch.reserve(m_currentBatch.size() + fresh.size());
    }
    QList<TransferItemPtr> refused;
    for (const TransferItemPtr& item : std::as_const(fresh)) {
        m_items.append(item);
        m_currentBatch.append(item);
        follow(item.get());
        // One refused before it could start is listed, and told, like one that failed on its way.
        if (item->state().kind() == TransferState::Kind::failed)
            refused.append(item);
    }
    emit itemsAppended(first);
    emit itemsChanged();
    emit currentBatchChanged();
    if (onItemNeedsWord)
        for (const TransferItemPtr& item : std::as_const(refused))
            onItemNeedsWord(item);
    pump();
}

void TransferQueue::follow(TransferItem* item)
{
    const TransferState& state = item->state();
    m_activeCount += state.isActive() ? 1 : 0;
    m_runningCount += state.kind() == TransferState::Kind::running ? 1 : 0;
    item->m_queue = this;
}

void TransferQueue::itemMoved(TransferItem* item, const TransferState& previous)
{
    const TransferState& state = item->state();
    const auto running = [](const TransferState& s) {
        return s.kind() == TransferState::Kind::running ? 1 : 0;
    };
    m_activeCount += (state.isActive() ? 1 : 0) - (previous.isActive() ? 1 : 0);
    m_runningCount += running(state) - running(previous);
    // Only set by hand: a finished item that is active again may stand before the first active one.
    if (state.isActive() && previous.isFinished())
        m_firstActive = 0;
    emit itemStateChanged(item, previous);
}

void TransferQueue::clearFinished()
{
    QList<TransferItemPtr> kept;
    for (const auto& item : m_items) {
        if (item->state().isActive())
            kept.append(item);
        else
            item->m_queue = nullptr;
    }
    if (kept.size() == m_items.size())
        return;
    m_items = std::move(kept);
    m_firstActive = 0;
    emit itemsRemoved();
    emit itemsChanged();
}

void TransferQueue::closeBatch()
{
    setCurrentBatch({});
    setLastBatch({});
    m_lastActivity.reset();
}

QFuture<qsizetype> TransferQueue::close()
{
    if (m_closed)
        return QtFuture::makeReadyFuture(qsizetype(0));
    m_closed = true;
    // What the transport already has may still arrive: those are counted once they answer.
    // Every transfer the transport has is waited for, for what it left on the server; only one whose
    // success is its item's arrival decides the count.
    QList<std::pair<InFlight, bool>> answering;
    qsizetype unsent = 0;
    if (const TransferItemPtr running = firstRunning()) {
        running->setState(TransferState::failed(closedQueue().stderr));
        const bool counts = endsWithItsTransfer(*running);
        if (m_underWay && m_underWay->item == running)
            answering.append({*m_underWay, counts});
        else if (m_stagingFolder)
            // Made, and no transfer under way that would remove it: nothing may be sent now.
            m_leftByClose->append(
                tr("지우지 못한 임시 폴더가 서버에 남았습니다: %1").arg(DisplayName::of(*m_stagingFolder)));
        if (!counts || !m_underWay || m_underWay->item != running)
            ++unsent;
    }
    QList<TransferItemPtr> kept;
    for (const auto& item : std::as_const(m_items)) {
        if (item->state().kind() != TransferState::Kind::waiting) {
            kept.append(item);
            continue;
        }
        item->m_queue = nullptr;
        --m_activeCount;
        // Its transfer may have begun at the server while the row still read waiting.
        const bool handedOver = m_handedOver && m_handedOver->item == item;
        const bool counts = endsWithItsTransfer(*item);
        if (handedOver)
            answering.append({*m_handedOver, counts});
        if (!handedOver || !counts)
            ++unsent;
    }
    if (kept.size() != m_items.size()) {
        m_items = std::move(kept);
        m_firstActive = 0;
        emit itemsRemoved();
        emit itemsChanged();
    }
    closeBatch();
    setRunning(false);
    m_handedOver.reset();
    m_underWay.reset();
    // A file service kept open for the next item goes now; the transfer under way goes with it.
    if (embedded)
        embedded->endTransfers();
    if (answering.isEmpty())
        return QtFuture::makeReadyFuture(unsent);

    auto tally = std::make_shared<CloseTally>(unsent, answering.size(), m_leftByClose);
    QFuture<qsizetype> told = tally->told.future();
    for (const auto& [flight, counts] : std::as_const(answering))
        tellWhenAnswered(tally, flight.result, counts);
    return told;
}

std::optional<QString> TransferQueue::summary() const
{
    if (m_activeCount == 0)
        return std::nullopt;
    const TransferState& first = m_items[firstActiveIndex()]->state();
    if (first.showsProgress()) {
        const auto percent = static_cast<qint64>(first.progress() * 100);
        return tr("전송 %1건 · %2%").arg(m_activeCount).arg(percent);
    }
    return tr("전송 %1건").arg(m_activeCount);
}

qsizetype TransferQueue::firstActiveIndex() const
{
    m_firstActive = std::min(m_firstActive, m_items.size());
    while (m_firstActive < m_items.size() && m_items[m_firstActive]->state().isFinished())
        ++m_firstActive;
    return m_firstActive;
}

TransferItemPtr TransferQueue::firstRunning() const
{
    if (m_runningCount == 0)
        return nullptr;
    for (qsizetype i = firstActiveIndex(); i < m_items.size(); ++i)
        if (m_items[i]->state().kind() == TransferState::Kind::running)
            return m_items[i];
    return nullptr;
}

bool TransferQueue::needsElevation(const QString& remotePath) const
{
    for (const QString& entry : sudoPaths) {
        if (remotePath == entry)
            return true;
        const QString prefix = entry.endsWith(u'/') ? entry : entry + u'/';
        if (remotePath.startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<QString> TransferQueue::failureText(const CommandResult& result)
{
    const QStringList lines = result.stderr.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    return lines.last();
}

QString TransferQueue::hookEnding(const CommandResult& result)
{
    // What ended it is the news; its standard error may be anything it said before.
    if (!result.signal)
        return tr("완료 후 명령이 종료 상태 없이 끝났다");
    if (result.signal->dumpedCore)
        return tr("완료 후 명령이 신호를 받고 끝났다 (%1, 코어 덤프)").arg(result.signal->shownName());
    return tr("완료 후 명령이 신호를 받고 끝났다 (%1)").arg(result.signal->shownName());
}

bool TransferQueue::commandFollows(const TransferItem& item) const
{
    return item.direction() == TransferDirection::upload && uploadHook && !uploadHook->isEmpty();
}

bool TransferQueue::endsWithItsTransfer(const TransferItem& item) const
{
    if (item.direction() != TransferDirection::upload)
        return true;
    return !commandFollows(item) && !needsElevation(item.remotePath());
}

TransferItemPtr TransferQueue::firstWaiting() const
{
    if (m_activeCount == m_runningCount)
        return nullptr;
    for (qsizetype i = firstActiveIndex(); i < m_items.size(); ++i)
        if (m_items[i]->state().kind() == TransferState::Kind::waiting)
            return m_items[i];
    return nullptr;
}

void TransferQueue::pump()
{
    if (m_isRunning)
        return;
    const TransferItemPtr next = firstWaiting();
    if (!next)
        return;
    setRunning(true);
    QMetaObject::invokeMethod(
        this, [self = weak_from_this().lock(), this, next]() { performRun(next); }, Qt::QueuedConnection);
}

QCoro::Task<> TransferQueue::performRun(TransferItemPtr item)
{
    auto self = weak_from_this().lock();
    if (m_closed)
        co_return;
    co_await perform(item);
    if (m_closed)
        co_return;
    // The next item starts without the queue ever looking idle in between.
    if (const TransferItemPtr next = firstWaiting()) {
        QMetaObject::invokeMethod(
            this, [self, this, next]() { performRun(next); }, Qt::QueuedConnection);
        co_return;
    }
    setRunning(false);
    if (embedded)
        embedded->endTransfers();
    setLastBatch(m_currentBatch);
    m_lastActivity = now();
    if (onQueueDrained)
        onQueueDrained();
}

QCoro::Task<> TransferQueue::perform(TransferItemPtr item)
{
    const bool isUpload = item->direction() == TransferDirection::upload;
    item->setState(TransferState::running(-1));

    bool backupFailed = false;
    if (backupBeforeOverwrite && isUpload && !item->isDirectory()) {
        const RemoteSafetyCommand backup = RemoteSafety::backupCommand(item->remotePath(), stampProvider());
        if (backup.isRefused()) {
            backupFailed = true;
        } else {
            const auto copied = co_await run(*backup.command);
            backupFailed = !copied || copied->exitStatus != 0;
        }
    }
    if (m_closed)
        co_return;

    // Kept out of a conditional expression: g++ 12 mishandles co_await inside one.
    CommandResult result;
    if (isUpload && needsElevation(item->remotePath()))
        result = co_await uploadElevated(item);
    else
        result = co_await runSCP(item);
    // A closed queue has already ended the item; what the cut left on the server not whole is still
    // named there, since nothing may be sent to remove it, and a file that took its place before the
    // close arrived.
    if (m_closed) {
        if (result.exitStatus == FileTransferTransport::leftIncomplete)
            item->setState(
                TransferState::failed(closedQueue().stderr + QStringLiteral(" · ") + result.stderr));
        else if (result.exitStatus == 0 && endsWithItsTransfer(*item))
            item->setState(TransferState::done());
        co_return;
    }
    // Once this item has nothing more for the server, the next one's transfer leaves before this
    // one's end is shown: here, or after the command that follows an upload.
    const bool hookFollows = result.exitStatus == 0 && commandFollows(*item);
    if (!hookFollows)
        handOverNext();
    if (result.exitStatus != 0) {
        item->setState(TransferState::failed(failureText(result).value_or(tr("전송에 실패했다"))));
        if (onItemNeedsWord)
            onItemNeedsWord(item);
        // What did arrive of a tree, or was left not whole, is shown; a command meant for a whole
        // upload is not run.
        const bool changed = result.exitStatus == FileTransferTransport::partlyDone ||
                             result.exitStatus == FileTransferTransport::leftIncomplete;
        if (changed && onPathChanged)
            onPathChanged(PathWords::parent(isUpload ? item->remotePath() : item->localPath()));
        co_return;
    }

    std::optional<QString> warning;
    // A transfer that passed something over (links in a folder) says so in its own line.
    if (!result.stdout.isEmpty() && !(isUpload && needsElevation(item->remotePath())))
        warning = result.stdout;
    if (backupFailed)
        warning = tr("사본을 남기지 못했다");
    if (hookFollows) {
        // The site's own command, sent as the user wrote it.
        const auto hook = co_await run(*uploadHook, AnswerBound::usersCommand());
        if (m_closed)
            co_return;
        if (!hook)
            warning = tr("완료 후 명령이 실패했다");
        else if (!hook->hasExitStatus)
            warning = hookEnding(*hook);
        else if (hook->exitStatus != 0)
            warning = failureText(*hook).value_or(tr("완료 후 명령이 실패했다"));
        handOverNext();
    }
    item->setState(warning ? TransferState::doneWithWarning(*warning) : TransferState::done());
    if (warning && onItemNeedsWord)
        onItemNeedsWord(item);
    if (onPathChanged)
        onPathChanged(PathWords::parent(isUpload ? item->remotePath() : item->localPath()));
}

QCoro::Task<std::optional<CommandResult>> TransferQueue::run(QString command, AnswerBound bound)
{
    // A closed queue sends nothing: the command was not sent.
    if (m_closed)
        co_return std::nullopt;
    if (!embedded)
        co_return cannotTransfer();
    auto transport = embedded;
    try {
        co_return co_await transport->run(command, bound);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<CommandResult> TransferQueue::runSCP(TransferItemPtr item)
{
    co_return co_await runSCP(item, item->remotePath());
}

TransferQueue::InFlight TransferQueue::startTransfer(const TransferItemPtr& item, const QString& remotePath)
{
    auto relay = std::make_shared<ProgressRelay>();
    auto progress = [relay](double fraction) {
        std::lock_guard lock(relay->mutex);
        relay->pending.push_back(fraction);
    };
    // Another path than the item's own is its staged copy, in a folder made for it alone.
    const FileTransferRequest request{item->direction(), item->localPath(), remotePath, item->isDirectory(),
                                      remotePath != item->remotePath()};
    QFuture<CommandResult> result;
    try {
        result = embedded->transfer(request, progress);
    } catch (const std::exception& error) {
        result = QtFuture::makeReadyFuture(CommandResult{1, QString(), QString::fromUtf8(error.what())});
    }
    return InFlight{item, std::move(result), std::move(relay)};
}

void TransferQueue::handOverNext()
{
    if (m_closed || !embedded || m_handedOver)
        return;
    const TransferItemPtr next = firstWaiting();
    if (!next)
        return;
    // An item that begins with a command on the server (a copy of what it overwrites, a staging
    // folder) keeps its order: that command goes first, in its own turn.
    const bool upload = next->direction() == TransferDirection::upload;
    if (upload && ((backupBeforeOverwrite && !next->isDirectory()) || needsElevation(next->remotePath())))
        return;
    m_handedOver = startTransfer(next, next->remotePath());
}

QCoro::Task<CommandResult> TransferQueue::runSCP(TransferItemPtr item, QString remotePath)
{
    if (m_closed)
        co_return closedQueue();
    if (!embedded)
        co_return cannotTransfer();
    InFlight flight;
    const bool ownPath = remotePath == item->remotePath();
    if (m_handedOver && m_handedOver->item == item && ownPath)
        flight = *std::exchange(m_handedOver, std::nullopt);
    else
        flight = startTransfer(item, remotePath);
    // A staged copy too: a close waits for what it left.
    m_underWay = flight;
    // The transport sends the next item's requests only after all of this one's: it may have them
    // now, unless the site's command must run between the two.
    if (ownPath && !commandFollows(*item))
        handOverNext();
    // Reports made after the result is handled go nowhere: the frames end with this call.
    QTimer frames;
    frames.setInterval(ProgressRelay::frame);
    QObject::connect(&frames, &QTimer::timeout,
                     [relay = flight.relay, target = std::weak_ptr<TransferItem>(item)] {
                         if (auto reported = target.lock())
                             relay->applyTo(*reported);
                     });
    frames.start();
    CommandResult result;
    try {
        result = co_await flight.result;
    } catch (const std::exception& error) {
        result = CommandResult{1, QString(), QString::fromUtf8(error.what())};
    }
    flight.relay->applyTo(*item);
    if (m_underWay && m_underWay->item == item)
        m_underWay.reset();
    co_return result;
}

QCoro::Task<CommandResult> TransferQueue::uploadElevated(TransferItemPtr item)
{
    // A folder cannot go through one install command; staging it would leave a copy in /tmp.
    if (item->isDirectory())
        co_return CommandResult{-1, QString(), tr("보호된 경로에는 폴더를 올릴 수 없다")};
    const QString name = PathWords::lastComponent(item->remotePath());
    if (!PathWords::isSafeEntryName(name))
        co_return CommandResult{-1, QString(), tr("제자리에 놓지 못했다")};

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const QString folder = RemoteFileCommands::stagingFolder(item->remotePath(), token);
    const QString staged = RemoteFileCommands::stagingFile(folder, item->remotePath());

    // The staged copy lives in a folder only the login user can enter, made fresh for it.
    const auto made = co_await run(RemoteFileCommands::makeStagingFolderCommand(folder));
    if (!made)
        co_return CommandResult{-1, QString(), QString()};
    if (made->exitStatus != 0)
        co_return *made;
    // Known to a close until this ends, however it ends.
    m_stagingFolder = folder;
    const auto forget = qScopeGuard([this] { m_stagingFolder.reset(); });

    // The staged copy is the item's file on its way: its progress is the item's.
    const CommandResult sent = co_await runSCP(item, staged);
    if (sent.exitStatus != 0) {
        co_await run(RemoteFileCommands::removeStagingCommand(folder));
        co_return sent;
    }

    const auto installed =
        co_await run(RemoteFileCommands::installCommand(folder, staged, item->remotePath()));
    if (!installed) {
        co_await run(RemoteFileCommands::removeStagingCommand(folder));
        co_return CommandResult{-1, QString(), tr("제자리에 놓지 못했다")};
    }
    if (installed->exitStatus != 0) {
        co_await run(RemoteFileCommands::removeStagingCommand(folder));
        co_return *installed;
    }
    co_return CommandResult{0, installed->stdout, installed->stderr};
}

} // namespace tavik
