/*
 * Holds the state that the app's windows share and tells them of changes through signals. The
 * constructor ties the site store, the session manager and the transport registry to this object,
 * so their events arrive as banners, notices, saved site data or questions to the user. Requests
 * for a sheet are kept in separate pending fields; activeSheet picks the one to show by a fixed
 * order, and dismissSheet clears them while treating the login and host key questions apart.
 * Setters stay silent when nothing changed, so they can be called freely.
 */
#include "Tavik/App/AppState.h"

#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/Threads/YieldingPool.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace tavik {

AppState::AppState(std::shared_ptr<SiteStore> store, AppStateEnvironment environment)
    : m_environment(std::move(environment)), m_store(std::move(store)),
      m_manifests(std::make_unique<ManifestStore>(m_environment.manifestFilePath)),
      m_sessions(std::make_unique<SessionManager>(m_environment.sessions)),
      m_memoStore(std::make_unique<MemoStore>(m_environment.memoFilePath)),
      m_importHelpers(std::make_unique<YieldingPool>()), m_importThread(std::make_unique<QThreadPool>())
{
    // With a single worker, jobs given to this pool run one after another.
    m_importThread->setMaxThreadCount(1);
    if (!m_environment.now)
        m_environment.now = [] { return QDateTime::currentDateTimeUtc(); };

    m_bannerTimer.setSingleShot(true);
    m_bannerTimer.setTimerType(Qt::PreciseTimer);
    m_bannerTimer.setInterval(m_environment.bannerLifetime);
    // Every change restarts the timer, so it only ever fires on the text of the last change.
    connect(&m_bannerTimer, &QTimer::timeout, this, [this] { setTransitionBanner(std::nullopt); });

    registerHotkey();
    installHooks();
    // Comes after the timer is set up, because showBanner starts it and relies on its timeout to
    // take the text away.
    announceMovedFiles();
}

void AppState::announceMovedFiles()
{
    // The sidebar or the memos start empty; the user must learn why, and where the old file went.
    QStringList moved;
    // Both files are named in one banner, since a second showBanner call would replace the first
    // text before anyone could read it.
    for (const auto* path : {&m_store->movedAsidePath(), &m_memoStore->movedAsidePath()})
        if (*path)
            moved.append(QFileInfo(**path).fileName());
    if (!moved.isEmpty())
        showBanner(tr("읽지 못한 파일을 옮겨 두었다 · %1").arg(moved.join(QStringLiteral(", "))));
}

AppState::~AppState()
{
    finishImportNow();
    cancelImport();
    // The manager is destroyed after this body, with the pending records already gone: its
    // callbacks must not reach back in. The catalogue hook stays; it holds this state weakly and
    // may already belong to a newer state.
    m_sessions->onWillClose = nullptr;
    // The weak pointers inside these callbacks would not stop them: Qt clears a QPointer in the
    // QObject destructor, which runs only after the members, the manager among them, are
    // destroyed. Until then it still points at this half-destroyed state.
    m_sessions->onQueueDrained = nullptr;
    m_sessions->onTransferNeedsWord = nullptr;
    m_sessions->onTransfersNotSent = nullptr;
    m_sessions->onListingNeedsWord = nullptr;
}

void AppState::installHooks()
{
    // Becomes null once this object is gone. The store is shared and the registry's hooks are
    // static, so both can outlive this state and call in later.
    QPointer<AppState> weak(this);
    m_store->setOnDidRemoveSite([weak](const QUuid& id) {
        if (weak)
            weak->m_memoStore->remove(id);
    });
    // A level set on a site or on a folder above it guards the site's open sessions at once.
    connect(m_store.get(), &SiteStore::sitesChanged, this, &AppState::passRiskLevels);
    connect(m_store.get(), &SiteStore::foldersChanged, this, &AppState::passRiskLevels);
    // The user turned to a session: its question on screen takes the keyboard.
    connect(m_sessions.get(), &SessionManager::activeIDChanged, this, [this] {
        if (const auto front = m_sessions->active())
            turnToQuestionOf(front->id());
    });
    m_sessions->onWillClose = [weak](const std::shared_ptr<Session>& session) {
        if (!weak)
            return;
        // The site is read again from the store instead of taken from the session, so edits made
        // while the session was open are not overwritten by its older copy. A site deleted
        // meanwhile has nothing to save to.
        auto site = weak->m_store->site(session->site().id);
        if (!site)
            return;
        site->expandedPaths = session->remoteTree()->expandedPaths();
        site->lastPath = session->remoteTree()->currentPath();
        weak->m_store->update(*site);
    };
    m_sessions->onQueueDrained = [weak](const std::shared_ptr<Session>& session) {
        if (weak)
            weak->considerManifestSuggestion(session);
    };
    m_sessions->onTransferNeedsWord = [weak](const std::shared_ptr<Session>&, const TransferItemPtr& item) {
        if (weak)
            weak->announceTransfer(item);
    };
    // The tab is gone: the notice is what says that its transfers ended unsent, and names what they
    // left on the server, until the user has read it.
    m_sessions->onTransfersNotSent = [weak](const std::shared_ptr<Session>& session, qsizetype unsent) {
        if (!weak)
            return;
        // One closed session makes one entry: a first line with the count and the site name, then
        // a line for each item it left behind. Entries add up until the notice is dismissed, so
        // closing a second tab does not hide the first.
        QStringList lines{tr("전송 %1건을 마치지 않고 닫았다 · %2").arg(unsent).arg(session->site().name)};
        lines += session->transfers()->leftByClose();
        weak->m_closedTransfersNotice.append(lines.join(u'\n'));
        emit weak->closedTransfersNoticeChanged();
    };
    // A row left out of the pane would otherwise go unnoticed.
    m_sessions->onListingNeedsWord = [weak](const std::shared_ptr<Session>&, const QString& path,
                                            const QString& note) {
        if (weak)
            weak->showBanner(QStringLiteral("%1 · %2").arg(DisplayName::of(path), note));
    };
    EmbeddedTransportRegistry::interactivePrompt = [weak](const InteractivePrompt& prompt) {
        // With the state gone there is nobody to ask, so the caller gets a finished future at once
        // instead of waiting for good: no answers here, and false for a host key below.
        if (!weak)
            return QtFuture::makeReadyFuture(std::optional<QStringList>());
        return weak->askInteractive(prompt);
    };
    EmbeddedTransportRegistry::hostKeyDecision = [weak](const HostKeyQuestion& question) {
        if (!weak)
            return QtFuture::makeReadyFuture(false);
        return weak->askHostKey(question);
    };
}

// --- observed properties -------------------------------------------------------------------

#define TAVIK_SET(member, value, signal)                                                                     \
    do {                                                                                                     \
        if (member == value)                                                                                 \
            return;                                                                                          \
        member = value;                                                                                      \
        emit signal();                                                                                       \
    } while (false)

void AppState::setSidebarVisible(bool visible)
{
    // The macro returns from the setter itself when the value is unchanged. No signal goes out
    // then, and code placed after the macro would be skipped, so extra work belongs before it.
    TAVIK_SET(m_isSidebarVisible, visible, isSidebarVisibleChanged);
}
void AppState::setSidebarWidth(double width)
{
    TAVIK_SET(m_sidebarWidth, width, sidebarWidthChanged);
}
void AppState::setSelectedSiteID(const std::optional<QUuid>& id)
{
    TAVIK_SET(m_selectedSiteID, id, selectedSiteIDChanged);
}
void AppState::setSelectedFolderID(const std::optional<QUuid>& id)
{
    TAVIK_SET(m_selectedFolderID, id, selectedFolderIDChanged);
}
void AppState::setPaletteVisible(bool visible)
{
    TAVIK_SET(m_isPaletteVisible, visible, isPaletteVisibleChanged);
}
void AppState::setRemoteSearchSession(std::shared_ptr<Session> session)
{
    TAVIK_SET(m_remoteSearchSession, session, remoteSearchSessionChanged);
}
void AppState::setInspectorTarget(const std::optional<SiteInspectorTarget>& target)
{
    // Kept edits belong to one target. Closing the inspector or moving to another target wipes
    // them before they are dropped; setting the same target again keeps them. This must stand
    // before TAVIK_SET, which leaves the setter when the target is unchanged.
    if (m_inspectorEdits && (!target || m_inspectorEdits->target != *target)) {
        m_inspectorEdits->wipe();
        m_inspectorEdits.reset();
    }
    TAVIK_SET(m_inspectorTarget, target, inspectorTargetChanged);
}
void AppState::keepInspectorEdits(InspectorEdits edits)
{
    // Only one set of edits is kept, so an older one is wiped before it is overwritten.
    if (m_inspectorEdits)
        m_inspectorEdits->wipe();
    m_inspectorEdits = std::move(edits);
}
std::optional<InspectorEdits> AppState::takeInspectorEdits(const SiteInspectorTarget& target)
{
    // Edits kept for another target stay where they are.
    if (!m_inspectorEdits || m_inspectorEdits->target != target)
        return std::nullopt;
    auto edits = std::move(m_inspectorEdits);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset, a
    // second call for the same target would hand out those emptied edits.
    m_inspectorEdits.reset();
    return edits;
}
void AppState::setKeyInstallSiteID(const std::optional<QUuid>& id)
{
    TAVIK_SET(m_keyInstallSiteID, id, keyInstallSiteIDChanged);
}
void AppState::setDraftCreation(const std::optional<SiteInspectorTarget>& target)
{
    TAVIK_SET(m_draftCreation, target, draftCreationChanged);
}
void AppState::setManifestSuggestion(std::shared_ptr<Session> session)
{
    if (m_manifestSuggestion == session)
        return;
    // Its id is its session's: an offer that comes again has not been turned to.
    if (m_manifestSuggestion &&
        m_keyboardSheet == SheetKind(SheetKind::Kind::manifestSuggestion, m_manifestSuggestion).id())
        m_keyboardSheet.reset();
    // Replaced only after the check above, which needs the old session to work out the id of its
    // sheet.
    m_manifestSuggestion = std::move(session);
    emit manifestSuggestionChanged();
}
void AppState::setLastManifestID(const std::optional<QUuid>& id)
{
    TAVIK_SET(m_lastManifestID, id, lastManifestIDChanged);
}
// The terminals are told before the sheet shows.
void AppState::setPendingInteractive(std::shared_ptr<InteractivePromptRequest> request)
{
    if (m_pendingInteractive == request)
        return;
    m_pendingInteractive = std::move(request);
    tellTerminalsOfQuestion();
    emit pendingInteractiveChanged();
}
void AppState::setPendingHostKeyQuestion(std::shared_ptr<HostKeyQuestionRequest> request)
{
    if (m_pendingHostKeyQuestion == request)
        return;
    m_pendingHostKeyQuestion = std::move(request);
    tellTerminalsOfQuestion();
    emit pendingHostKeyQuestionChanged();
}

#undef TAVIK_SET

// Records carry a fresh id each, so any store is a change unless both sides are absent.
#define TAVIK_SET_RECORD(member, record, signal)                                                             \
    do {                                                                                                     \
        if (!member && !record)                                                                              \
            return;                                                                                          \
        member = std::move(record);                                                                          \
        emit signal();                                                                                       \
    } while (false)

void AppState::setPendingPaste(std::optional<PendingPaste> record)
{
    // Clearing a field that is already empty emits nothing, which lets dismissSheet clear all of
    // them without false signals. Storing a record while another is pending replaces it and does
    // emit.
    TAVIK_SET_RECORD(m_pendingPaste, record, pendingPasteChanged);
}
void AppState::setPendingBatchTransfer(std::optional<PendingBatchTransfer> record)
{
    TAVIK_SET_RECORD(m_pendingBatchTransfer, record, pendingBatchTransferChanged);
}
void AppState::setPendingTransfer(std::optional<PendingTransfer> record)
{
    TAVIK_SET_RECORD(m_pendingTransfer, record, pendingTransferChanged);
}
void AppState::setPendingManifest(std::optional<PendingManifest> record)
{
    TAVIK_SET_RECORD(m_pendingManifest, record, pendingManifestChanged);
}
void AppState::setPendingDelete(std::optional<PendingDelete> record)
{
    TAVIK_SET_RECORD(m_pendingDelete, record, pendingDeleteChanged);
}
void AppState::setPendingNewFolder(std::optional<PendingNewFolder> record)
{
    TAVIK_SET_RECORD(m_pendingNewFolder, record, pendingNewFolderChanged);
}
void AppState::setPendingRename(std::optional<PendingRename> record)
{
    TAVIK_SET_RECORD(m_pendingRename, record, pendingRenameChanged);
}

#undef TAVIK_SET_RECORD

// --- banner, sheets -------------------------------------------------------------------------

void AppState::setTransitionBanner(const std::optional<QString>& text)
{
    // Showing the text already on screen again neither emits nor restarts the timer, so it
    // disappears at the time set when it first appeared.
    if (m_transitionBanner == text)
        return;
    m_transitionBanner = text;
    if (text)
        m_bannerTimer.start(m_environment.bannerLifetime);
    else
        m_bannerTimer.stop();
    emit transitionBannerChanged();
}

void AppState::dismissClosedTransfersNotice()
{
    if (m_closedTransfersNotice.isEmpty())
        return;
    m_closedTransfersNotice.clear();
    emit closedTransfersNoticeChanged();
}

qsizetype AppState::transfersUnderWay() const
{
    qsizetype count = 0;
    for (const auto& session : m_sessions->sessions())
        count += session->transfers()->activeCount();
    return count;
}

void AppState::endSessionsForQuit(std::chrono::milliseconds bound)
{
    QList<QFuture<qsizetype>> answers;
    // Every session is asked to close before any waiting starts, so they share one bound: three
    // sessions with a bound of 2 seconds take about 2 seconds at worst, not 6. With no sessions
    // the list is empty, all_of is true and the loop below is skipped.
    for (const auto& session : m_sessions->sessions())
        answers.append(session->close());
    const auto answered = [&answers] {
        return std::all_of(answers.cbegin(), answers.cend(),
                           [](const QFuture<qsizetype>& answer) { return answer.isFinished(); });
    };
    // The main loop has ended: events are taken here, woken at least once a tick to look at the clock.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // WaitForMoreEvents blocks until an event arrives, so without this timer a silent connection
    // could hold the loop past its deadline. The clock is read only between rounds, so the wait
    // can run over by a tick or by a slow event handler.
    QTimer tick;
    tick.start(std::chrono::milliseconds(20));
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void AppState::followActiveSession()
{
    // Without an active session the present selection is left as it is.
    const auto active = m_sessions->active();
    if (!active)
        return;
    setSelectedSiteID(active->site().id);
    setSelectedFolderID(std::nullopt);
}

void AppState::showBanner(const QString& text)
{
    setTransitionBanner(text);
}

std::optional<Site> AppState::selectedSite() const
{
    if (!m_selectedSiteID)
        return std::nullopt;
    // The selected id may name a site removed since; the lookup then gives nothing, and callers
    // see no selection.
    return m_store->site(*m_selectedSiteID);
}

// The order of the checks is the order of precedence, and only the first match is shown. With a
// paste and a host key question both pending, the paste comes first; once its field is cleared,
// the next call returns the host key question. Moving a check changes which sheet covers which.
std::optional<SheetKind> AppState::activeSheet() const
{
    using Kind = SheetKind::Kind;
    if (m_pendingPaste)
        return SheetKind(Kind::paste, *m_pendingPaste);
    if (m_pendingDelete)
        return SheetKind(Kind::deletion, *m_pendingDelete);
    if (m_pendingTransfer)
        return SheetKind(Kind::transfer, *m_pendingTransfer);
    if (m_pendingBatchTransfer)
        return SheetKind(Kind::batchTransfer, *m_pendingBatchTransfer);
    if (m_pendingManifest)
        return SheetKind(Kind::manifestPlan, *m_pendingManifest);
    if (m_pendingHostKeyQuestion)
        return SheetKind(Kind::hostKeyQuestion, m_pendingHostKeyQuestion);
    if (m_pendingInteractive)
        return SheetKind(Kind::interactive, m_pendingInteractive);
    if (m_manifestSuggestion)
        return SheetKind(Kind::manifestSuggestion, m_manifestSuggestion);
    if (m_remoteSearchSession)
        return SheetKind(Kind::remoteSearch, m_remoteSearchSession);
    if (m_inspectorTarget)
        return SheetKind(Kind::inspector, *m_inspectorTarget);
    if (m_keyInstallSiteID) {
        // If the site has been removed, the search goes on, so a stale id does not block the new
        // folder and rename sheets below.
        if (auto site = m_store->site(*m_keyInstallSiteID))
            return SheetKind(Kind::keyInstall, *site);
    }
    if (m_pendingNewFolder)
        return SheetKind(Kind::newFolder, *m_pendingNewFolder);
    if (m_pendingRename)
        return SheetKind(Kind::rename, *m_pendingRename);
    return std::nullopt;
}

void AppState::dismissSheet()
{
    // Must be read before the fields are cleared. With a deletion on screen and a host key
    // question waiting behind it, this holds the deletion, so the question stays unanswered and
    // shows next. Read afterwards, it would hold the question, which would then be refused unseen.
    const auto shown = activeSheet();
    // These calls clear every request other than the two questions, including those hidden behind
    // the sheet on screen, so none of them comes up after the dismissal.
    setPendingPaste(std::nullopt);
    setPendingDelete(std::nullopt);
    setPendingTransfer(std::nullopt);
    setPendingBatchTransfer(std::nullopt);
    setPendingManifest(std::nullopt);
    setManifestSuggestion(nullptr);
    setRemoteSearchSession(nullptr);
    // This also wipes any inspector edits still being kept.
    setInspectorTarget(std::nullopt);
    setKeyInstallSiteID(std::nullopt);
    setPendingNewFolder(std::nullopt);
    setPendingRename(std::nullopt);
    // A question is answered by its own sheet only: dismissing something else must not refuse a
    // host key or cancel a login that the user has not even seen yet.
    if (shown && shown->kind() == SheetKind::Kind::interactive)
        finishInteractive(std::nullopt);
    else if (shown && shown->kind() == SheetKind::Kind::hostKeyQuestion)
        finishHostKey(false);
}

} // namespace tavik
