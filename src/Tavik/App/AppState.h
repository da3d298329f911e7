#pragma once

#include "Tavik/App/AppStateEnvironment.h"
#include "Tavik/App/BatchTransferMode.h"
#include "Tavik/App/HostKeyQuestionRequest.h"
#include "Tavik/App/ImportOutcome.h"
#include "Tavik/App/ImportProgress.h"
#include "Tavik/App/InspectorEdits.h"
#include "Tavik/App/InteractivePromptRequest.h"
#include "Tavik/App/MoveDirection.h"
#include "Tavik/App/PendingBatchTransfer.h"
#include "Tavik/App/PendingDelete.h"
#include "Tavik/App/PendingManifest.h"
#include "Tavik/App/PendingNewFolder.h"
#include "Tavik/App/PendingPaste.h"
#include "Tavik/App/PendingRename.h"
#include "Tavik/App/PendingTransfer.h"
#include "Tavik/App/SheetKind.h"
#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Files/Manifest.h"
#include "Tavik/Transport/Transfers/TransferDirection.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace tavik {

class ManifestStore;
class MemoStore;
struct BundleImportJob;
class YieldingPool;
class Session;
class SessionManager;

// The one observable store and action hub of the application. Views, menus and the palette call
// its operations; it checks their preconditions, posts a banner or a pending record that becomes
// a sheet, and then acts on the catalogue, a session, its trees or its transfer queue. Main thread
// only.
class AppState : public QObject {
    Q_OBJECT
public:
    using MoveDirection = tavik::MoveDirection;
    using BatchTransferMode = tavik::BatchTransferMode;
    using PendingPaste = tavik::PendingPaste;
    using PendingTransfer = tavik::PendingTransfer;
    using PendingBatchTransfer = tavik::PendingBatchTransfer;
    using PendingManifest = tavik::PendingManifest;
    using PendingDelete = tavik::PendingDelete;
    using PendingNewFolder = tavik::PendingNewFolder;
    using PendingRename = tavik::PendingRename;
    using SheetKind = tavik::SheetKind;

    static constexpr double defaultSidebarWidth = 232;
    static constexpr int remoteSurveyLimit = 20000;

    // Makes the manifest store, session manager and memo store, registers the hot key and
    // installs the catalogue, session and connection-question hooks.
    explicit AppState(std::shared_ptr<SiteStore> store,
                      AppStateEnvironment environment = AppStateEnvironment::system());
    ~AppState() override;

    SiteStore& store() const { return *m_store; }
    ManifestStore& manifests() const { return *m_manifests; }
    SessionManager& sessions() const { return *m_sessions; }
    MemoStore& memoStore() const { return *m_memoStore; }
    const AppStateEnvironment& environment() const { return m_environment; }
    // The system-wide hot key; none when this build has none.
    const std::shared_ptr<GlobalHotkeyPort>& hotkey() const { return m_environment.hotkey; }

    // --- window-wide state ---------------------------------------------------------------
    bool isSidebarVisible() const { return m_isSidebarVisible; }
    void setSidebarVisible(bool visible);
    double sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(double width);
    const std::optional<QUuid>& selectedSiteID() const { return m_selectedSiteID; }
    void setSelectedSiteID(const std::optional<QUuid>& id);
    const std::optional<QUuid>& selectedFolderID() const { return m_selectedFolderID; }
    void setSelectedFolderID(const std::optional<QUuid>& id);
    bool isPaletteVisible() const { return m_isPaletteVisible; }
    void setPaletteVisible(bool visible);
    const std::optional<QString>& transitionBanner() const { return m_transitionBanner; }
    // What closing sessions with transfers under way left undone, one paragraph a close, shown until
    // the user dismisses it: the tab that would have shown it is gone.
    const QStringList& closedTransfersNotice() const { return m_closedTransfersNotice; }
    void dismissClosedTransfersNotice();
    // The transfers waiting or under way in every session: what a quit would leave unsent.
    qsizetype transfersUnderWay() const;
    // As the application quits: ends every session, so that what its transfers had begun on the
    // server is removed while the connections still answer, and returns once every transfer under
    // way has answered, or after `bound` whatever.
    void endSessionsForQuit(std::chrono::milliseconds bound);
    const std::shared_ptr<Session>& remoteSearchSession() const { return m_remoteSearchSession; }
    void setRemoteSearchSession(std::shared_ptr<Session> session);
    const std::optional<SiteInspectorTarget>& inspectorTarget() const { return m_inspectorTarget; }
    // The inspector's unsaved edits while another sheet covers it: kept for its target, handed
    // back once, and dropped (the typed password wiped) when the inspector's target changes.
    void keepInspectorEdits(InspectorEdits edits);
    std::optional<InspectorEdits> takeInspectorEdits(const SiteInspectorTarget& target);
    void setInspectorTarget(const std::optional<SiteInspectorTarget>& target);
    const std::optional<QUuid>& keyInstallSiteID() const { return m_keyInstallSiteID; }
    void setKeyInstallSiteID(const std::optional<QUuid>& id);
    const std::optional<SiteInspectorTarget>& draftCreation() const { return m_draftCreation; }
    void setDraftCreation(const std::optional<SiteInspectorTarget>& target);

    // --- pending records -----------------------------------------------------------------
    const std::shared_ptr<InteractivePromptRequest>& pendingInteractive() const
    {
        return m_pendingInteractive;
    }
    const std::shared_ptr<HostKeyQuestionRequest>& pendingHostKeyQuestion() const
    {
        return m_pendingHostKeyQuestion;
    }
    const std::optional<PendingPaste>& pendingPaste() const { return m_pendingPaste; }
    const std::optional<PendingBatchTransfer>& pendingBatchTransfer() const { return m_pendingBatchTransfer; }
    const std::optional<PendingTransfer>& pendingTransfer() const { return m_pendingTransfer; }
    const std::shared_ptr<Session>& manifestSuggestion() const { return m_manifestSuggestion; }
    void setManifestSuggestion(std::shared_ptr<Session> session);
    const std::optional<PendingManifest>& pendingManifest() const { return m_pendingManifest; }
    const std::optional<QUuid>& lastManifestID() const { return m_lastManifestID; }
    const std::optional<PendingDelete>& pendingDelete() const { return m_pendingDelete; }
    const std::optional<PendingNewFolder>& pendingNewFolder() const { return m_pendingNewFolder; }
    const std::optional<PendingRename>& pendingRename() const { return m_pendingRename; }

    std::optional<Site> selectedSite() const;
    // The first present record in the fixed priority order; none when nothing is pending.
    std::optional<SheetKind> activeSheet() const;

    // The sidebar's selection moves to the active session's site, as a click on its row would
    // (after the user switched sessions; nothing when none is active).
    void followActiveSession();

    // The banner shows the text until bannerLifetime after its last change; the same text again
    // is no change and does not lengthen its life.
    void showBanner(const QString& text);
    // Clears every pending record at once. A question from a connection is answered only when it
    // is the sheet on screen (the host key refused, the prompt cancelled); the next one then shows.
    void dismissSheet();

    // --- catalogue actions and the hot key -------------------------------------------------
    void registerHotkey();
    void newSite(const std::optional<QUuid>& parentID);
    void newSerialSite(const std::optional<QUuid>& parentID);
    void newFolder(const std::optional<QUuid>& parentID);
    void editSelectedSite();
    void cancelInspector();
    // The inspector saved or deleted its node: the node is a draft no more, and the sheet closes.
    void finishInspector();
    bool moveNode(const QUuid& id, const std::optional<QUuid>& parentID);

    // --- opening sessions and arranging panes ------------------------------------------------
    void open(const Site& site, bool force);
    void openAll(const SiteFolder& folder);
    // `asked`: by the user's own act to connect (a command, the pane's button), not a key that woke it.
    void reconnect(const std::shared_ptr<Session>& session, bool asked = true);
    void chooseLocalFolder();
    void toggleZoomArea();
    void toggleZoomPane();
    void moveFocus(MoveDirection direction);
    void cycleRightTab(bool forward);

    // --- questions from connections -----------------------------------------------------------
    // Questions wait in one line in the order they came and show one at a time: only the first is
    // pending; answering it brings the next.
    QFuture<bool> askHostKey(const HostKeyQuestion& question);
    QFuture<std::optional<QStringList>> askInteractive(const InteractivePrompt& prompt);
    void finishHostKey(bool trust);
    void finishInteractive(std::optional<QStringList> answers);
    void installKey(const Site& site, const QString& publicKeyPath);
    // A question the user asked for takes the keyboard when it is drawn: it follows the user's own
    // act to connect its session in this window (open, reconnect, an additional session), with no act
    // of the user's anywhere since, as a window manager keeps focus from a window that comes up after
    // the user went on with something else. Answering it continues the ask: the next question of the
    // sign-in takes the keyboard as the first did. Every other sheet that opens by itself (another
    // session's question, one a wake by typing or a transfer brought, the offer of a manifest) and
    // every sheet that comes up after a wait the user did not sit out is drawn at once but leaves the
    // keyboard where it is, until the user turns to it by an act typing cannot produce.
    void userAskedToConnect(const Session& session);
    // The user acted (a key, a click, anywhere in the application): what was asked before no longer
    // takes the keyboard when it comes.
    void noteUserAct();
    // Whether the sheet on screen has the keyboard (false when none shows).
    bool sheetHasKeyboard() const;
    // The user turned to the sheet on screen (a click in it, its chord, its session turned to): it
    // takes the keyboard, and its session's next questions are asked for.
    void turnToSheet();
    // A key was typed for something else after the act that brought the sheet on screen and before
    // it could be seen: it leaves the keyboard, as one that came up by itself does.
    void leaveSheetKeyboard();
    // The session has a question the user has not turned to: waiting behind the one on screen, or
    // on screen without the keyboard.
    bool hasWaitingQuestion(const Session& session) const;

    // --- paste and transfer requests ----------------------------------------------------------
    void paste(const QString& text, const std::shared_ptr<Session>& session);
    void confirmPendingPaste();
    void transfer(TransferDirection direction);
    void confirmBatchTransfer(BatchTransferMode mode);
    void confirmPendingTransfer();
    void jumpToRemotePath(const QString& path);
    void toggleDiff();
    // The selection rules of a batch, on rows of one tree.
    static QList<FileNodePtr> topLevelSelection(const QList<FileNodePtr>& nodes);
    static QString selectionBase(const QList<FileNodePtr>& nodes);
    static bool ambiguousSelection(const QList<FileNodePtr>& nodes);
    // The target is named `name`, else for the row's last name.
    static TransferItemPtr makeTransferItem(const FileNodePtr& node, TransferDirection direction,
                                            const QString& destination, const QString& name = QString());
    static bool remoteFileExists(const QString& path, const FileTreeModel& tree);
    // A failed transfer, or one that finished with a warning (links not followed), in the banner.
    void announceTransfer(const TransferItemPtr& item);

    // --- manifest offers and runs -------------------------------------------------------------
    void considerManifestSuggestion(const std::shared_ptr<Session>& session);
    void saveManifestFromRecent(const std::shared_ptr<Session>& session, const QString& name);
    void prepare(const Manifest& manifest, const std::shared_ptr<Session>& session);
    void runPendingManifest();
    void runLastManifest();

    // --- file operations, pins and refresh ---------------------------------------------------
    std::shared_ptr<FileTreeModel> focusedTree() const;
    void requestDelete();
    void confirmPendingDelete();
    void requestNewFolder();
    void requestNewFolder(const std::shared_ptr<FileTreeModel>& tree,
                          const std::shared_ptr<Session>& session);
    void confirmNewFolder(const QString& name);
    void requestRename();
    void requestRename(const std::shared_ptr<FileTreeModel>& tree, const std::shared_ptr<Session>& session);
    void confirmRename(const QString& name);
    bool isPinRemembered(const QString& path, const std::shared_ptr<Session>& session) const;
    void rememberPin(const QString& path, const std::shared_ptr<Session>& session);
    void forgetPin(const QString& path, const std::shared_ptr<Session>& session);
    void togglePinAtSelection();
    void nudgeSplit(double delta);
    void refreshFocusedTree();
    void insertSelectedPathIntoTerminal();
    // Types `before`, the path as one shell word and `after` into the session's terminal. A path
    // with a control character is refused with a banner (see ShellTyping); false then, and nothing
    // is typed.
    bool typePathIntoTerminal(const std::shared_ptr<Session>& session, const QString& before,
                              const QString& path, const QString& after);
    // True, with the banner naming one, when a row's name may not be the one the server holds:
    // no action may reach it, since its path could name another file.
    bool refusesInexactNames(const QList<FileNodePtr>& nodes);

    // --- catalogue import and export ----------------------------------------------------------
    // Each says in one sentence what it added, what it left out and why, or why it added nothing.
    ImportOutcome importSSHConfig();
    ImportOutcome importFileZilla();
    void exportSites();
    // Reads and decodes the chosen bundle off the main thread, asking first when it is large, and
    // adds what it brings as one change. The task ends once the bundle is in, or refused, or the
    // import cancelled; one import at a time.
    QCoro::Task<> importBundle();
    // While an import runs off the main thread: how far it has come, at most once a frame.
    const std::optional<ImportProgress>& importProgress() const { return m_importProgress; }
    // Stops the import under way; nothing of it is added.
    void cancelImport();
    // More records than this (sites and folders) are asked about, naming their count, before they
    // are read.
    static constexpr qsizetype askBeforeImportingMore = 10'000;
    // A bundle file no larger (about two thousand sites), imported into a catalogue of no more sites,
    // is read and weighed on the window's thread, in less than a frame.
    static constexpr qint64 readHereBytes = 1024 * 1024;
    static constexpr qsizetype readHereSites = 2'000;

signals:
    void isSidebarVisibleChanged();
    void sidebarWidthChanged();
    void selectedSiteIDChanged();
    void selectedFolderIDChanged();
    void isPaletteVisibleChanged();
    void transitionBannerChanged();
    void closedTransfersNoticeChanged();
    void remoteSearchSessionChanged();
    void inspectorTargetChanged();
    void keyInstallSiteIDChanged();
    void pendingInteractiveChanged();
    void pendingHostKeyQuestionChanged();
    void draftCreationChanged();
    void pendingPasteChanged();
    void pendingBatchTransferChanged();
    void pendingTransferChanged();
    void manifestSuggestionChanged();
    void pendingManifestChanged();
    void lastManifestIDChanged();
    void pendingDeleteChanged();
    void pendingNewFolderChanged();
    void pendingRenameChanged();
    void importProgressChanged();
    // The questions waiting (not on screen) changed.
    void waitingQuestionsChanged();
    // The sheet on screen took the keyboard, or left it.
    void sheetKeyboardChanged();

private:
    void setTransitionBanner(const std::optional<QString>& text);
    void setPendingInteractive(std::shared_ptr<InteractivePromptRequest> request);
    void setPendingHostKeyQuestion(std::shared_ptr<HostKeyQuestionRequest> request);
    void setPendingPaste(std::optional<PendingPaste> record);
    void setPendingBatchTransfer(std::optional<PendingBatchTransfer> record);
    void setPendingTransfer(std::optional<PendingTransfer> record);
    void setPendingManifest(std::optional<PendingManifest> record);
    void setLastManifestID(const std::optional<QUuid>& id);
    void setPendingDelete(std::optional<PendingDelete> record);
    void setPendingNewFolder(std::optional<PendingNewFolder> record);
    void setPendingRename(std::optional<PendingRename> record);

    void installHooks();
    // Gives every open session the risk level the catalogue sets for its site now.
    void passRiskLevels();
    // Makes the first waiting question that may show the pending one, when no question is pending.
    void showNextQuestion();
    // The question was asked for: its session's connection followed the user's act.
    bool isAskedFor(const std::optional<QUuid>& sessionID) const;
    // The session whose question is pending; none when none is, or it is no session's.
    std::optional<QUuid> questionSession() const;
    // The user turned to the session: its question on screen takes the keyboard.
    void turnToQuestionOf(const QUuid& sessionID);
    // The user answered, or turned to, a question of the session: its next question is asked for.
    void askedByAnswer(const QUuid& sessionID);
    // Whether a sign-in, host-key or prompt question of its session is up, for every terminal.
    void tellTerminalsOfQuestion();
    // The catalogue's name of the site a question is for; empty when none is known.
    QString siteNameOf(const std::optional<QUuid>& siteID) const;
    // Takes a question off the screen, or out of the queue, once its connection has taken it back.
    void withdrawHostKey(const std::shared_ptr<HostKeyQuestionRequest>& request);
    void withdrawInteractive(const std::shared_ptr<InteractivePromptRequest>& request);
    void announceMovedFiles();
    void addDraft(const Site& site);
    void openResolved(Site site, bool force);
    bool isSandboxed() const;
    bool ensureSSHFolder() const;
    std::shared_ptr<FileTreeModel> treeForFocus(const Session& session) const;
    // The active session and its file pane in focus; in the terminal the banner says `elsewhere`
    // and there is no pane.
    std::pair<std::shared_ptr<Session>, std::shared_ptr<FileTreeModel>>
    focusedFilePane(const QString& elsewhere);
    // False, with the banner saying so, while the pane is the server's and it is not connected.
    bool paneIsReady(const FileTreeModel& tree, const Session& session);
    void transferSelectedOnly(const PendingBatchTransfer& record);
    // `realPaths` holds the server's absolute path for each root row that must be looked up before
    // it can be named on this computer.
    void transfer(TransferDirection direction, const QHash<QString, QString>& realPaths);
    // True when a download of `rows` waits for such a look-up first (then it continues by itself).
    bool looksUpRootsFirst(const std::shared_ptr<Session>& session, TransferDirection direction,
                           const QList<FileNodePtr>& rows, const QHash<QString, QString>& realPaths);
    std::optional<Site> catalogueSite(const Session& session) const;

    // Tasks that outlive the call: they hold what they need and look the state up again after
    // every wait, since it may be gone by then.
    static QCoro::Task<> measureThenAsk(QPointer<AppState> self, std::shared_ptr<Session> session,
                                        TransferItemPtr item, FileNodePtr node, TransferDirection direction);
    // Asks the server whether the upload's target is there before the question is worded: the
    // remote pane need not have listed its folder.
    static QCoro::Task<> askWhetherTargetExists(QPointer<AppState> self, PendingTransfer record,
                                                quint64 askedAt);
    static QCoro::Task<> lookUpRootsThenTransfer(QPointer<AppState> self, std::shared_ptr<Session> session,
                                                 TransferDirection direction, QList<FileNodePtr> rows,
                                                 QHash<QString, QString> realPaths);
    static QCoro::Task<> runBundleImport(QPointer<AppState> self, QString path,
                                         std::shared_ptr<BundleImportJob> job);
    void setImportProgress(const std::optional<ImportProgress>& progress);
    void finishImportNow();
    static QCoro::Task<> uploadSelectedOnly(std::shared_ptr<Session> session, QString command,
                                            QList<TransferItemPtr> items);
    static QCoro::Task<> runCompletionCommand(std::shared_ptr<Session> session, QString command,
                                              std::chrono::milliseconds pollInterval);
    // A change to a folder on the server: its failure becomes the banner; after a success the folder
    // is read again and `done` (untranslated, with %1 for `name`), when given, becomes the banner.
    static QCoro::Task<> finishRemoteChange(QPointer<AppState> self, std::shared_ptr<Session> session,
                                            QCoro::Task<std::optional<QString>> change, QString parent,
                                            const char* done, QString name);

    AppStateEnvironment m_environment;
    std::shared_ptr<SiteStore> m_store;
    std::unique_ptr<ManifestStore> m_manifests;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<MemoStore> m_memoStore;

    bool m_isSidebarVisible = true;
    double m_sidebarWidth = defaultSidebarWidth;
    std::optional<QUuid> m_selectedSiteID;
    std::optional<QUuid> m_selectedFolderID;
    bool m_isPaletteVisible = false;
    std::optional<QString> m_transitionBanner;
    QTimer m_bannerTimer;
    QStringList m_closedTransfersNotice;
    std::shared_ptr<Session> m_remoteSearchSession;
    std::optional<SiteInspectorTarget> m_inspectorTarget;
    std::optional<InspectorEdits> m_inspectorEdits;
    std::optional<QUuid> m_keyInstallSiteID;
    std::shared_ptr<InteractivePromptRequest> m_pendingInteractive;
    std::shared_ptr<HostKeyQuestionRequest> m_pendingHostKeyQuestion;
    // Questions behind the pending one, oldest first.
    std::deque<
        std::variant<std::shared_ptr<HostKeyQuestionRequest>, std::shared_ptr<InteractivePromptRequest>>>
        m_waitingQuestions;
    // The user's acts so far, counted; a claim to the keyboard holds while none came after it.
    quint64 m_acts = 0;
    // Sessions whose connection the user asked for by the act counted `m_askedAt`.
    QSet<QUuid> m_askedFor;
    quint64 m_askedAt = 0;
    // The id of the sheet come up by itself that has the keyboard: asked for, or turned to.
    std::optional<QString> m_keyboardSheet;
    // The id of a sheet the user asked for that came up after the user had gone on: no keyboard.
    std::optional<QString> m_sheetWithoutKeyboard;
    std::optional<SiteInspectorTarget> m_draftCreation;
    std::optional<PendingPaste> m_pendingPaste;
    std::optional<PendingBatchTransfer> m_pendingBatchTransfer;
    std::optional<PendingTransfer> m_pendingTransfer;
    std::shared_ptr<Session> m_manifestSuggestion;
    std::optional<PendingManifest> m_pendingManifest;
    std::optional<QUuid> m_lastManifestID;
    std::optional<PendingDelete> m_pendingDelete;
    std::optional<PendingNewFolder> m_pendingNewFolder;
    std::optional<PendingRename> m_pendingRename;
    std::shared_ptr<BundleImportJob> m_importJob;
    std::optional<ImportProgress> m_importProgress;
    // Held while an import adds its nodes in batches, so that they reach the window and the file as
    // one change; after the store, so that a state that goes meanwhile ends it first.
    std::optional<SiteStore::SaveBatch> m_importBatch;
    // What helps an import's reading, below the window in the scheduler's order (see YieldingPool).
    std::unique_ptr<YieldingPool> m_importHelpers;
    // The one thread that reads and weighs an import, at the window's own priority: the window waits
    // for it as for its own work, and on a busy machine a lowered one would get a tenth of its turn.
    // Last, so that a state that goes waits for that work, which it has told to stop, before anything
    // else of it goes, its helpers included.
    std::unique_ptr<QThreadPool> m_importThread;
};

} // namespace tavik
