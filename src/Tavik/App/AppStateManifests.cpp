// Manifest offers, plans and runs.
#include "Tavik/App/AppState.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/ManifestBuilder.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <sys/stat.h>

namespace tavik {

void AppState::considerManifestSuggestion(const std::shared_ptr<Session>& session)
{
    if (!session || m_manifestSuggestion || activeSheet())
        return;
    const auto& queue = session->transfers();
    if (queue->isRunning())
        return;
    if (ManifestBuilder::isWorthSuggesting(queue->lastBatch(), m_manifests->manifests(session->site().id)))
        setManifestSuggestion(session);
}

void AppState::saveManifestFromRecent(const std::shared_ptr<Session>& session, const QString& name)
{
    if (!session)
        return;
    const auto uploads = ManifestBuilder::distinctUploads(
        ManifestBuilder::successfulUploads(session->transfers()->lastBatch()));
    Manifest manifest;
    manifest.siteID = session->site().id;
    manifest.name = name;
    manifest.skipUnchanged = true;
    for (const auto& item : uploads) {
        ManifestEntry entry;
        entry.localPath = item->localPath();
        entry.remotePath = item->remotePath();
        manifest.entries.append(entry);
    }
    m_manifests->add(manifest);
    setManifestSuggestion(nullptr);
    session->transfers()->closeBatch();
    showBanner(tr("적하목록 저장됨 · %1줄").arg(manifest.entries.size()));
}

void AppState::prepare(const Manifest& manifest, const std::shared_ptr<Session>& session)
{
    if (!session)
        return;
    const auto diff = session->diff();
    // The marks pair a local file with the remote one at the same place below the other base: they
    // speak for an entry only when that is where the entry sends it.
    const auto compare = [diff](const ManifestEntry& entry) {
        if (!diff->isEnabled())
            return DiffStatus::unknown;
        const auto relative = diff->relativePath(entry.localPath, FileTreeModel::Source::local);
        const auto target = diff->relativePath(entry.remotePath, FileTreeModel::Source::remote);
        if (!relative || !target || *relative != *target)
            return DiffStatus::unknown;
        return diff->status(*relative);
    };
    // An entry sends one file: a folder where it was would go up as a file, which it cannot. Looked
    // up by the bytes its name stands for, as the trees list it and the transfer reads it.
    const auto exists = [](const QString& path) {
        struct stat target {};
        return ::stat(localPathBytes(path).constData(), &target) == 0 && S_ISREG(target.st_mode);
    };
    PendingManifest record;
    record.session = session;
    record.manifest = manifest;
    record.plan = ManifestRunner::plan(manifest, exists, compare);
    setPendingManifest(std::move(record));
}

void AppState::runLastManifest()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    const auto list = m_manifests->manifests(session->site().id);
    if (list.isEmpty()) {
        showBanner(tr("저장된 적하목록이 없다"));
        return;
    }
    const Manifest* chosen = &list.first();
    for (const auto& manifest : list)
        if (m_lastManifestID && manifest.id == *m_lastManifestID) {
            chosen = &manifest;
            break;
        }
    prepare(*chosen, session);
}

void AppState::runPendingManifest()
{
    setLastManifestID(m_pendingManifest ? std::optional<QUuid>(m_pendingManifest->manifest.id)
                                        : std::nullopt);
    if (!m_pendingManifest)
        return;
    const auto record = *m_pendingManifest;
    setPendingManifest(std::nullopt);
    QList<TransferItemPtr> items;
    for (const auto& entry : record.plan.toSend)
        items.append(TransferItem::make(TransferDirection::upload, entry.localPath, entry.remotePath, false,
                                        TransferOrigin::manifest));
    record.session->transfers()->enqueue(items);
    const auto& command = record.manifest.completionCommand;
    if (command && !command->isEmpty())
        runCompletionCommand(record.session, *command, m_environment.completionPollInterval);
}

QCoro::Task<> AppState::runCompletionCommand(std::shared_ptr<Session> session, QString command,
                                             std::chrono::milliseconds pollInterval)
{
    const auto transport = session->embeddedTransport();
    while (session->transfers()->isRunning())
        co_await QCoro::sleepFor(pollInterval);
    // A session closed meanwhile connects no more.
    if (!transport || session->transfers()->isClosed())
        co_return;
    try {
        co_await transport->run(command, AnswerBound::usersCommand());
    } catch (...) {
        // The command's outcome is not reported.
    }
}

} // namespace tavik
