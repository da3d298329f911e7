// Pastes into the terminal and transfer requests from the file panes.
#include "Tavik/App/AppState.h"
#include "Tavik/App/DownloadFolderName.h"
#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Terminal/PasteGuard.h"
#include "Tavik/Features/Terminal/PasteText.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteShell.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"
#include "Tavik/Transport/TransportError.h"

#include <QDir>
#include <QPointer>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <set>

namespace tavik {

namespace {

using CanonicalText::nfc;

// Carries pastes and file transfers from the user's request to the terminal or the transfer queue,
// stopping at a pending record where the user has to confirm. transfer() reads the active
// session's selection; a download whose local names need the server first goes through a coroutine
// that calls transfer() again with the answers. Several rows become a pending batch, a single
// folder is asked about while it is measured, and a single file is queued at once or asked about
// first. Pending records hold their session, so a confirmation reaches the one it was made for.
// Coroutines that return to the AppState hold it by QPointer and check it after waiting.
QString folderPrefix(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

void AppState::paste(const QString& pasted, const std::shared_ptr<Session>& session)
{
    if (!session)
        return;
    // What is judged, shown and confirmed is what reaches the program.
    const QString text = PasteText::sendable(pasted);
    const auto verdict = PasteGuard::inspect(text, session->settings().risk);
    if (verdict.isPass()) {
        session->terminal()->paste(text);
        return;
    }
    PendingPaste record;
    // Kept with the text, so that confirming pastes into this terminal even if another session has
    // become active.
    record.session = session;
    record.text = text;
    record.reasons = verdict.reasons();
    setPendingPaste(std::move(record));
}

void AppState::confirmPendingPaste()
{
    if (!m_pendingPaste)
        return;
    const auto record = *m_pendingPaste;
    record.session->terminal()->paste(record.text);
    setPendingPaste(std::nullopt);
}

// Drops the rows that lie inside a selected folder, since sending the folder takes them along; the
// order of the rest is kept. From /a, /a/x.txt and /ab it keeps /a and /ab: the prefix is "/a/",
// so /ab is not taken for a child.
QList<FileNodePtr> AppState::topLevelSelection(const QList<FileNodePtr>& nodes)
{
    // Each path in NFC once, not once for every pair of a folder and a row.
    QList<std::pair<QString, QString>> folders; // the folder's path and the prefix of what it holds
    for (const auto& node : nodes)
        if (node->isDirectory()) {
            QString path = nfc(node->path());
            QString prefix = folderPrefix(path);
            folders.append({std::move(path), std::move(prefix)});
        }
    if (folders.isEmpty())
        return nodes;
    QList<FileNodePtr> kept;
    for (const auto& node : nodes) {
        const QString path = nfc(node->path());
        const bool inside = std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
            // The inequality matters for a folder whose path already ends in a slash: "/" is its
            // own prefix and would otherwise drop itself.
            return folder.first != path && path.startsWith(folder.second);
        });
        if (!inside)
            kept.append(node);
    }
    return kept;
}

bool AppState::ambiguousSelection(const QList<FileNodePtr>& nodes)
{
    // Fewer roots than rows means that a folder and something inside it are both selected, so
    // sending the folder whole and sending only the chosen rows differ.
    return topLevelSelection(nodes).size() != nodes.size();
}

QString AppState::selectionBase(const QList<FileNodePtr>& nodes)
{
    if (nodes.isEmpty())
        return QStringLiteral("/");
    // The parent of the shallowest row, the first one on a tie, is what transferSelectedOnly()
    // cuts from the paths. With /srv/app and /srv/app/log/x selected, the base is /srv.
    FileNodePtr shallowest = nodes.first();
    for (const auto& node : nodes)
        if (node->depth() < shallowest->depth())
            shallowest = node;
    return PathWords::parent(shallowest->path());
}

TransferItemPtr AppState::makeTransferItem(const FileNodePtr& node, TransferDirection direction,
                                           const QString& destination, const QString& name)
{
    QString path = node->path();
    const QString target =
        PathWords::join(destination, name.isEmpty() ? PathWords::lastComponent(path) : name);
    // TransferItem::make() takes the local path first and the remote one second in both
    // directions, so a download passes its target before its source. The target is worked out
    // above, before path is moved from.
    if (direction == TransferDirection::upload)
        return TransferItem::make(direction, std::move(path), target, node->isDirectory());
    return TransferItem::make(direction, target, std::move(path), node->isDirectory());
}

void AppState::announceTransfer(const TransferItemPtr& item)
{
    // The popover's line is easy to miss: what was refused or passed over is said where the user looks.
    const QString name = DisplayName::of(PathWords::lastComponent(item->remotePath()));
    const TransferState& state = item->state();
    if (state.kind() == TransferState::Kind::failed)
        showBanner(tr("전송하지 못했다 · %1 · %2").arg(name, state.message()));
    else if (state.kind() == TransferState::Kind::doneWithWarning)
        showBanner(tr("전송을 마쳤다 · %1 · %2").arg(name, state.message()));
}

bool AppState::remoteFileExists(const QString& path, const FileTreeModel& tree)
{
    // Only the nodes the tree holds are searched, so false means "not seen here" rather than "not
    // on the server". That is why transfer() goes on to ask the server. Both sides are compared in
    // NFC, so a decomposed name still matches.
    const QString wanted = nfc(path);
    std::function<bool(const FileNodePtr&)> walk = [&](const FileNodePtr& node) {
        if (nfc(node->path()) == wanted)
            return true;
        for (const auto& child : node->children())
            if (walk(child))
                return true;
        return false;
    };
    for (const auto& root : tree.roots())
        if (walk(root))
            return true;
    return false;
}

void AppState::transfer(TransferDirection direction)
{
    // With no real paths known yet, the overload may have to look some up, and then calls itself
    // again through lookUpRootsThenTransfer().
    transfer(direction, {});
}

bool AppState::looksUpRootsFirst(const std::shared_ptr<Session>& session, TransferDirection direction,
                                 const QList<FileNodePtr>& rows, const QHash<QString, QString>& realPaths)
{
    if (direction != TransferDirection::download)
        return false;
    // Only rows without an answer yet are looked up. The second pass finds them all in realPaths
    // and returns false, which is what ends the round trip.
    QList<FileNodePtr> missing;
    for (const auto& row : rows)
        if (DownloadFolderName::needsServer(*row) && !realPaths.contains(row->path()))
            missing.append(row);
    if (missing.isEmpty())
        return false;
    lookUpRootsThenTransfer(QPointer<AppState>(this), session, direction, missing, realPaths);
    // True means that the lookup has taken over the request: the caller has to return without
    // making an item or a question.
    return true;
}

// The parameters are taken by value because the caller returns at the first wait, and references
// to its locals would dangle. The session held here also keeps its tree alive throughout.
QCoro::Task<> AppState::lookUpRootsThenTransfer(QPointer<AppState> self, std::shared_ptr<Session> session,
                                                TransferDirection direction, QList<FileNodePtr> rows,
                                                QHash<QString, QString> realPaths)
{
    const auto& tree = session->remoteTree();
    // Copies from before the first wait, compared at the end to see whether the selection is still
    // the same.
    const auto selectedID = tree->selectedID();
    const auto selectedIDs = tree->selectedIDs();
    const auto transport = session->embeddedTransport();
    for (const auto& row : rows) {
        std::optional<QString> realPath;
        // Stands as the reason when there is no transport; otherwise the result or the exception
        // below replaces it.
        QString failure = TransportError::notConnected().localizedDescription();
        if (transport) {
            try {
                const CommandResult result =
                    co_await transport->run(DownloadFolderName::command(row->path()));
                realPath = DownloadFolderName::realPath(result);
                failure = TransferQueue::failureText(result).value_or(tr("폴더의 자리를 알아내지 못했다"));
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        }
        // The AppState may be gone after any of the waits, so this is checked for each row, before
        // the banner needs it.
        if (!self)
            co_return;
        // One folder without an answer ends the whole request, even if others were found: nothing
        // is sent in part.
        if (!realPath) {
            self->showBanner(tr("전송하지 못했다 · %1 · %2").arg(DisplayName::of(row->path()), failure));
            co_return;
        }
        realPaths.insert(row->path(), *realPath);
    }
    // Only the request the user made goes on: not another session's, not another selection's.
    if (!self || self->m_sessions->active() != session || tree->selectedID() != selectedID ||
        tree->selectedIDs() != selectedIDs)
        co_return;
    self->transfer(direction, realPaths);
}

void AppState::transfer(TransferDirection direction, const QHash<QString, QString>& realPaths)
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // Checked here and again on the pass after a lookup, as the connection may have dropped during
    // the wait.
    if (!session->state().isConnected()) {
        showBanner(tr("아직 연결되지 않았다"));
        return;
    }
    const bool upload = direction == TransferDirection::upload;
    const auto& source = upload ? session->localTree() : session->remoteTree();
    const auto& target = upload ? session->remoteTree() : session->localTree();
    const QString destination = target->currentPath();

    const auto selected = source->selectedNodes();
    // A folder whose name may be wrong may be another one on the other side.
    if (refusesInexactNames(selected) || refusesInexactNames({target->currentFolder()}))
        return;
    // Empty for an upload, which makes makeTransferItem() keep the row's own name. For a download,
    // a row that was not looked up passes an empty real path.
    const auto localName = [&](const FileNodePtr& node) {
        return upload ? QString()
                      : DownloadFolderName::of(*node, session->site().host, realPaths.value(node->path()));
    };
    if (selected.size() >= 2) {
        if (looksUpRootsFirst(session, direction, selected, realPaths))
            return;
        PendingBatchTransfer record;
        record.session = session;
        record.direction = direction;
        record.nodes = selected;
        record.roots = topLevelSelection(selected);
        record.destinationDirectory = destination;
        record.base = selectionBase(selected);
        for (const auto& root : record.roots) {
            record.names.append(DisplayName::of(PathWords::lastComponent(root->path())));
            // Only names that differ from the remote one are stored, under the root's remote path.
            // A missing entry later reads as an empty string, meaning "keep the name".
            if (const QString name = localName(root);
                !name.isEmpty() && name != PathWords::lastComponent(root->path()))
                record.localNames.insert(root->path(), name);
        }
        // What ambiguousSelection() says, from the roots found above rather than found again.
        record.ambiguous = record.roots.size() != selected.size();
        // The record is a snapshot: changing the selection while the question is up does not
        // change what gets sent.
        setPendingBatchTransfer(std::move(record));
        return;
    }

    FileNodePtr node;
    // The single row is found by its ID among the tree's flattened rows. An ID that matches none
    // of them leaves node null and ends in the same banner as no selection.
    if (const auto& id = source->selectedID()) {
        for (const auto& row : source->flattened())
            if (row->id() == *id) {
                node = row;
                break;
            }
    }
    if (!node) {
        showBanner(tr("보낼 것을 먼저 고른다"));
        return;
    }
    // This node comes from selectedID() and not from the selectedNodes() checked above, so it is
    // checked on its own.
    if (refusesInexactNames({node}))
        return;
    if (looksUpRootsFirst(session, direction, {node}, realPaths))
        return;

    auto item = makeTransferItem(node, direction, destination, localName(node));
    if (node->isDirectory()) {
        PendingTransfer record;
        record.session = session;
        record.item = item;
        // Set before the measuring starts. Without a transport a download is never counted and the
        // coroutine runs to its end at once; its check for a pending transfer would then find
        // nothing.
        setPendingTransfer(std::move(record));
        measureThenAsk(QPointer<AppState>(this), session, item, node, direction);
        return;
    }
    // Of single files, only an upload that needs elevation or goes to a production site is asked
    // about. The rest go straight to the queue.
    if (upload && (session->transfers()->needsElevation(item->remotePath()) ||
                   session->settings().risk == RiskLevel::production)) {
        PendingTransfer record;
        record.session = session;
        record.item = item;
        record.overwrites = remoteFileExists(item->remotePath(), *session->remoteTree());
        // A file seen in the tree settles the matter, and without a transport there is nobody to
        // ask, so the sheet shows now. Otherwise the server is asked first, with the present
        // m_acts to tell whether the user has acted since.
        if (record.overwrites || !session->embeddedTransport()) {
            setPendingTransfer(std::move(record));
            return;
        }
        askWhetherTargetExists(QPointer<AppState>(this), std::move(record), m_acts);
        return;
    }
    session->transfers()->enqueue(item);
}

QCoro::Task<> AppState::askWhetherTargetExists(QPointer<AppState> self, PendingTransfer record,
                                               quint64 askedAt)
{
    const QString path = record.item->remotePath();
    // Compared in NFC, like the entries below, so that a name the server keeps decomposed is still
    // recognised.
    const QString name = nfc(PathWords::lastComponent(path));
    // Not known (the folder would not list, or only in part): asked as the overwrite it may be.
    bool there = true;
    try {
        const RemoteListing listing =
            co_await record.session->embeddedTransport()->listFolder(PathWords::parent(path));
        // A listing that carries a note counts as a match even when no entry has the name, since
        // the file may be among what was left out.
        there = std::any_of(listing.entries.cbegin(), listing.entries.cend(),
                            [&name](const RemoteEntry& entry) { return nfc(entry.name) == name; }) ||
                listing.note.has_value();
    } catch (...) {
    }
    // Nothing of the AppState may be touched before this: the window can close while the server
    // answers.
    if (!self)
        co_return;
    record.overwrites = there;
    // The user went on while the server was asked: a key typed for that never answers it.
    if (self->m_acts != askedAt)
        self->m_sheetWithoutKeyboard = SheetKind(SheetKind::Kind::transfer, record).id();
    self->setPendingTransfer(std::move(record));
}

QCoro::Task<> AppState::measureThenAsk(QPointer<AppState> self, std::shared_ptr<Session> session,
                                       TransferItemPtr item, FileNodePtr node, TransferDirection direction)
{
    // A survey that cannot run leaves the scope uncounted rather than ending the request, so the
    // question can still be answered.
    TransferScope scope = TransferScope::uncounted();
    if (direction == TransferDirection::upload) {
        // A big folder takes a while to walk: away from the main thread, so that the window
        // stays alive and the sheet shows that it is counting.
        auto measure = self->m_environment.measureLocalFolder;
        // The environment may supply its own way to measure; the usual counter steps in when it
        // has none.
        if (!measure)
            measure = &TransferScopeCounter::measureLocal;
        // The path is read here and handed over, so the worker thread does not touch the node.
        scope = co_await QtConcurrent::run(std::move(measure), node->path());
    } else if (const auto transport = session->embeddedTransport()) {
        try {
            const auto result =
                co_await transport->run(TransferScopeCounter::remoteCommand(node->path(), remoteSurveyLimit),
                                        TransferScopeCounter::remoteAnswer);
            // The same limit goes into the command and into the reading of its answer, so that
            // both agree on where counting stops.
            scope = TransferScopeCounter::parseRemote(result.stdout, remoteSurveyLimit);
            // A survey the server would not run says why in its own words: its error stream, else
            // the last line it printed instead (an account without a shell answers on its output).
            if (!scope.isCounted && result.exitStatus != 0) {
                const QString error = result.stderr.trimmed();
                // Splitting an empty output still gives one empty string, so last() below is valid
                // even if nothing was printed.
                const QStringList printed = result.stdout.trimmed().split(QLatin1Char('\n'));
                scope.failure = !error.isEmpty() ? error : printed.last().trimmed();
            }
        } catch (const TransportError& error) {
            // A survey that cannot run stays uncounted: the confirmation says so, and why, and lets
            // the user decide all the same.
            scope = TransferScope::uncounted(error.kind() == TransportError::Kind::commandFailed
                                                 ? error.payload()
                                                 : error.localizedDescription());
        } catch (const std::exception& error) {
            scope = TransferScope::uncounted(QString::fromUtf8(error.what()));
        } catch (...) {
        }
    }
    // While the count ran, the user may have confirmed, dismissed or replaced the question. The
    // item's ID tells whether the one now up is still this one; if not, the count is dropped.
    if (!self || !self->m_pendingTransfer || self->m_pendingTransfer->item->id() != item->id())
        co_return;
    PendingTransfer record;
    record.session = session;
    record.item = item;
    record.scope = scope;
    // The same question, counted: it keeps the keyboard, or its want of it.
    const QString before = SheetKind(SheetKind::Kind::transfer, *self->m_pendingTransfer).id();
    // The ID may change once the scope is in the record. Whichever marker named the old ID is
    // moved to the new one before the record is swapped, or the sheet would lose its keyboard
    // state halfway through the question.
    const QString after = SheetKind(SheetKind::Kind::transfer, record).id();
    for (auto* sheet : {&self->m_keyboardSheet, &self->m_sheetWithoutKeyboard})
        if (*sheet == before)
            *sheet = after;
    self->setPendingTransfer(std::move(record));
}

void AppState::confirmPendingTransfer()
{
    if (!m_pendingTransfer)
        return;
    const auto record = *m_pendingTransfer;
    record.session->transfers()->enqueue(record.item);
    // A folder may be confirmed before its count is in. Clearing the record makes measureThenAsk()
    // drop the late answer instead of bringing the question back.
    setPendingTransfer(std::nullopt);
}

void AppState::confirmBatchTransfer(BatchTransferMode mode)
{
    if (!m_pendingBatchTransfer)
        return;
    // A copy, because the pending record is cleared on the next line and still needed below.
    const auto record = *m_pendingBatchTransfer;
    setPendingBatchTransfer(std::nullopt);
    // Without a folder and its own content both selected, the two modes mean the same, and a
    // selected folder goes whole in either.
    if (mode == BatchTransferMode::selectedOnly && record.ambiguous) {
        transferSelectedOnly(record);
        return;
    }
    // One change of the queue for the whole batch: its watchers pay for it once, not once per item.
    QList<TransferItemPtr> items;
    items.reserve(record.roots.size());
    for (const auto& root : record.roots)
        items.append(makeTransferItem(root, record.direction, record.destinationDirectory,
                                      record.localNames.value(root->path())));
    record.session->transfers()->enqueue(items);
    showBanner(tr("%1개 전송을 시작합니다").arg(record.roots.size()));
}

// Sends the chosen files one by one and makes the chosen folders without their other content. With
// base /srv, destination /d and the rows /srv/app and /srv/app/a.txt, it makes /d/app and sends
// /d/app/a.txt; whatever else is in app stays behind.
void AppState::transferSelectedOnly(const PendingBatchTransfer& record)
{
    // Rows match the base in NFC, but each target is cut from the row's own path: a decomposed name
    // stays decomposed, and NFC/NFD twins stay two targets.
    const QString basePrefix = nfc(folderPrefix(record.base));
    const auto targetOf = [&](const FileNodePtr& row) {
        const QString& path = row->path();
        // A root row named otherwise on this computer takes everything under it into that name.
        for (auto named = record.localNames.cbegin(); named != record.localNames.cend(); ++named) {
            if (path == named.key())
                return PathWords::join(record.destinationDirectory, named.value());
            // With /srv/app named app_1, the row /srv/app/log/x goes to app_1/log/x under the
            // destination. Roots do not contain one another, so at most one entry matches,
            // whatever the order of the loop.
            if (const QString prefix = folderPrefix(named.key()); path.startsWith(prefix))
                return PathWords::join(PathWords::join(record.destinationDirectory, named.value()),
                                       path.mid(prefix.size()));
        }
        // A row outside the base, from another branch of the tree, lands directly in the
        // destination under its own name.
        QString relative = PathWords::lastComponent(path);
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            // Each prefix is normalised only for the comparison, while the cut uses the raw index,
            // since the lengths can differ. For the base "/é/" a decomposed path has its second
            // slash at index 3 instead of 2, and cutting by the base's length would leave a stray
            // slash in front.
            if (nfc(path.left(slash + 1)) == basePrefix) {
                relative = path.mid(slash + 1);
                break;
            }
        }
        return PathWords::join(record.destinationDirectory, relative);
    };

    // A set, so that a folder shared by many files is made once.
    std::set<QString> folders;
    QList<TransferItemPtr> items;
    for (const auto& row : record.nodes) {
        const QString target = targetOf(row);
        if (row->isDirectory()) {
            folders.insert(target);
            continue;
        }
        // A chosen file may sit in a folder that was not chosen itself; its parent still has to
        // exist at the target.
        folders.insert(PathWords::parent(target));
        if (record.direction == TransferDirection::upload)
            items.append(TransferItem::make(record.direction, row->path(), target, false));
        else
            items.append(TransferItem::make(record.direction, target, row->path(), false));
    }

    const qsizetype count = items.size();
    // The local folders are made before the files are queued, so that each file has a place to go.
    if (record.direction == TransferDirection::download) {
        // Folders named after remote ones keep the bytes their files will be written under.
        for (const QString& folder : folders) {
            std::error_code ignored;
            std::filesystem::create_directories(localPathBytes(folder).toStdString(), ignored);
        }
        record.session->transfers()->enqueue(items);
    } else {
        QString command;
        if (!folders.empty()) {
            // One command makes all the folders: -p adds missing parents and accepts existing
            // ones, and -- keeps a path that starts with a dash from being read as an option.
            command = QStringLiteral("mkdir -p --");
            for (const QString& folder : folders)
                command += QLatin1Char(' ') + RemoteShell::quoteRemotePath(folder);
        }
        uploadSelectedOnly(record.session, command, items);
    }
    // For an upload this shows without waiting for mkdir; the items join the queue once that
    // command has ended.
    showBanner(tr("%1개 전송을 시작합니다").arg(count));
}

// Uses no state of the AppState after the wait, so unlike the other coroutines it takes no
// QPointer. The session is held by value and outlives the wait.
QCoro::Task<> AppState::uploadSelectedOnly(std::shared_ptr<Session> session, QString command,
                                           QList<TransferItemPtr> items)
{
    const auto transport = session->embeddedTransport();
    if (!command.isEmpty() && transport) {
        try {
            co_await transport->run(command);
        } catch (...) {
            // A folder that could not be made shows as the failure of each item sent into it.
        }
    }
    // The folders were made where the user asked; a reconnection meanwhile may lead elsewhere.
    if (session->embeddedTransport() != transport)
        for (const auto& item : items)
            item->setState(TransferState::failed(tr("접속 설정이 바뀌어 보내지 않았다")));
    // Runs on every path, so items marked as failed above reach the queue too.
    session->transfers()->enqueue(items);
}

void AppState::jumpToRemotePath(const QString& path)
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // The focus moves even if no row matches; the selection then stays as it was.
    session->setFocus(PaneID::remoteFiles);
    const auto& tree = session->remoteTree();
    for (const auto& row : tree->flattened())
        if (CanonicalText::equivalent(row->path(), path)) {
            tree->setSelectedID(row->id());
            return;
        }
}

void AppState::toggleDiff()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    const auto& diff = session->diff();
    const bool enabled = !diff->isEnabled();
    diff->setEnabled(enabled);
    diff->setFollowsOtherPane(enabled);
    // Runs on switching off as well, after both flags are set, so that the rebuild sees the new
    // state.
    diff->rebuild(*session->localTree(), *session->remoteTree());
    showBanner(enabled ? tr("차이 표시 · 동기화 탐색 켬") : tr("차이 표시 끔"));
}

} // namespace tavik
