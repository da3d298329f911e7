#pragma once

#include "Tavik/Transport/ShellCapableTransport.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QHash>
#include <QList>
#include <QPromise>

#include <chrono>
#include <memory>
#include <thread>

namespace peers {

// A server that answers at once and keeps transfers waiting: the first transfer reports its progress
// from a thread of its own when told to and then ends; every later one waits until finishAll(), so
// the queue holds what it was given while the window is measured. A folder lists the files that
// ended in it. Its shell takes what is written and says nothing.
class StallTransport : public tavik::ShellCapableTransport, public tavik::FileTransferTransport {
public:
    StallTransport() = default;
    StallTransport(const StallTransport&) = delete;
    StallTransport& operator=(const StallTransport&) = delete;
    ~StallTransport() override;

    QFuture<bool> isConnected() override;
    QFuture<tavik::RemoteListing> listFolder(const QString& path) override;
    using tavik::ServerTransport::run;
    QFuture<tavik::CommandResult> run(const QString& command, tavik::AnswerBound bound) override;
    QFuture<void> disconnect() override;
    QFuture<std::shared_ptr<tavik::TerminalChannel>> openShell(const QString& term, int columns,
                                                               int rows) override;
    QFuture<tavik::CommandResult> transfer(const tavik::FileTransferRequest& request,
                                           Progress progress) override;

    // True once the first transfer has begun and waits for report().
    bool hasReporter() const { return m_reporter != nullptr; }
    // The first transfer reports `count` fractions, `pace` apart, from its own thread, then ends.
    void report(int count, std::chrono::microseconds pace);
    // Every waiting transfer ends, each in a turn of its own, and every later one as soon as it
    // begins.
    void finishAll();

private:
    struct Waiting {
        tavik::FileTransferRequest request;
        std::shared_ptr<QPromise<tavik::CommandResult>> promise;
    };
    // Ends a transfer on the main thread, its file then in its folder's listing.
    void finish(Waiting transfer);

    std::shared_ptr<QPromise<tavik::CommandResult>> m_reporter;
    tavik::FileTransferRequest m_reported;
    Progress m_progress;
    QList<Waiting> m_waiting;
    bool m_finishing = false;
    QHash<QString, QList<tavik::RemoteEntry>> m_listings;
    std::thread m_reporting;
};

} // namespace peers
