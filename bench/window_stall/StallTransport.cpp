/*
 * Stands in for a server by answering through calls queued to the main thread's event loop, so
 * most futures are still pending when they are returned. Transfers are parked as promises: the
 * first is ended by the reporting thread, the others once finishAll() has been called. Ending a
 * transfer through finish() also adds its file to the listings that listFolder() reads. The
 * members have no lock; the reporting thread works on copies and posts its result back.
 */
#include "StallTransport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace peers {

namespace {

// Finished on the main thread after the call returned, as the transport contract has it.
template <typename T> QFuture<T> later(T value)
{
    // QPromise cannot be copied but the queued lambda can, so they share it; this also keeps it
    // alive until the call runs.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [promise, value]() {
            promise->addResult(value);
            promise->finish();
        },
        Qt::QueuedConnection);
    return promise->future();
}

// Called from the reporting thread, so that the promise is finished on the main thread.
void finishLater(const std::shared_ptr<QPromise<tavik::CommandResult>>& promise, tavik::CommandResult result)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [promise, result]() {
            promise->addResult(result);
            promise->finish();
        },
        Qt::QueuedConnection);
}

// Swallows what the terminal sends.
class QuietChannel : public tavik::TerminalChannel {
public:
    void write(const QByteArray&) override {}
    void resize(int, int) override {}
    // Reports the end itself, within the call.
    void close() override { deliverClose(QString(), Ending::finished); }
};

} // namespace

StallTransport::~StallTransport()
{
    // Destroying a thread that is still joinable would terminate the program; the join waits for
    // the remaining reports.
    if (m_reporting.joinable())
        m_reporting.join();
}

QFuture<bool> StallTransport::isConnected()
{
    return later(true);
}

QFuture<tavik::RemoteListing> StallTransport::listFolder(const QString& path)
{
    // The listing is taken now, not when the future finishes; an unknown folder gives an empty
    // one.
    return later(tavik::RemoteListing{m_listings.value(path)});
}

QFuture<tavik::CommandResult> StallTransport::run(const QString&, tavik::AnswerBound)
{
    return later(tavik::CommandResult{});
}

QFuture<void> StallTransport::disconnect()
{
    return QtFuture::makeReadyFuture();
}

QFuture<std::shared_ptr<tavik::TerminalChannel>> StallTransport::openShell(const QString&, int, int)
{
    // The cast makes `later` deduce the interface type, which the returned future needs.
    return later(std::shared_ptr<tavik::TerminalChannel>(std::make_shared<QuietChannel>()));
}

// Only the first transfer's progress callback is kept; the others are never called.
QFuture<tavik::CommandResult> StallTransport::transfer(const tavik::FileTransferRequest& request,
                                                       Progress progress)
{
    auto promise = std::make_shared<QPromise<tavik::CommandResult>>();
    promise->start();
    if (!m_reporter) {
        m_reporter = promise;
        m_reported = request;
        m_progress = std::move(progress);
    } else if (m_finishing) {
        finish(Waiting{request, promise});
    } else {
        m_waiting.append(Waiting{request, promise});
    }
    return promise->future();
}

void StallTransport::finishAll()
{
    m_finishing = true;
    // The first one ended after its reports.
    if (m_reporter)
        finish(Waiting{m_reported, nullptr});
    // The list is emptied before the walk, so no waiting promise is finished twice.
    for (Waiting& transfer : std::exchange(m_waiting, {}))
        finish(std::move(transfer));
}

void StallTransport::finish(Waiting transfer)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, transfer]() {
            tavik::RemoteEntry file;
            file.name = transfer.request.remotePath.section(QLatin1Char('/'), -1);
            file.kind = tavik::RemoteEntry::Kind::file();
            // Listed before the promise finishes, so whoever lists the folder on completion finds
            // the file. "/srv/a.txt" puts "a.txt" under "/srv".
            m_listings[transfer.request.remotePath.section(QLatin1Char('/'), 0, -2)].append(file);
            if (transfer.promise) {
                transfer.promise->addResult(tavik::CommandResult{});
                transfer.promise->finish();
            }
        },
        Qt::QueuedConnection);
}

// Needs a first transfer, and may be called once: assigning over a joinable thread terminates the
// program. A count of 4 reports 0.25, 0.5, 0.75 and 1, each on the new thread.
void StallTransport::report(int count, std::chrono::microseconds pace)
{
    m_reporting = std::thread([count, pace, progress = m_progress, promise = m_reporter] {
        for (int i = 1; i <= count; ++i) {
            progress(double(i) / count);
            std::this_thread::sleep_for(pace);
        }
        finishLater(promise, tavik::CommandResult{});
    });
}

} // namespace peers
