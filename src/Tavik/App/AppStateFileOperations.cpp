// Delete, new folder and rename in either file pane; remembered pins; split and refresh.
#include "Tavik/App/AppState.h"
#include "Tavik/Core/InheritableSettings.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/LocalTrash.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteTextCodec.h"
#include "Tavik/Transport/ShellTyping.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tavik {

namespace {

// Spaces and tabs only: a line break typed into the name stays part of it.
QString trimmedName(const QString& name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Blanks inside the name are kept: "  a b" followed by a tab has size 6, start stops at 2 and
    // end at 5, so mid(2, 3) gives "a b". A name of blanks alone runs start up to end and comes
    // out empty.
    while (start < end && blank(name.at(start)))
        ++start;
    while (end > start && blank(name.at(end - 1)))
        --end;
    return name.mid(start, end - start);
}

QString systemError(int error)
{
    // strerror answers in the locale's encoding and may reuse its buffer on the next call, so the
    // text is converted and copied at once.
    return QString::fromLocal8Bit(std::strerror(error));
}

bool itemExists(const QString& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an item
    // holding the name. A failed lookup of whatever kind reads as absent.
    return ::lstat(localPathBytes(path).constData(), &info) == 0;
}

} // namespace

// Null means that the terminal has the focus. Callers take it as "no file pane to act on".
std::shared_ptr<FileTreeModel> AppState::treeForFocus(const Session& session) const
{
    switch (session.focus()) {
    case PaneID::localFiles:
        return session.localTree();
    case PaneID::remoteFiles:
        return session.remoteTree();
    case PaneID::terminal:
        break;
    }
    return nullptr;
}

std::shared_ptr<FileTreeModel> AppState::focusedTree() const
{
    const auto session = m_sessions->active();
    return session ? treeForFocus(*session) : nullptr;
}

std::pair<std::shared_ptr<Session>, std::shared_ptr<FileTreeModel>>
AppState::focusedFilePane(const QString& elsewhere)
{
    // The two empty results differ: without a session both halves are null and nothing is said,
    // while terminal focus returns the session with a null tree and shows the caller's hint.
    // Testing the tree alone covers both.
    const auto session = m_sessions->active();
    if (!session)
        return {};
    auto tree = treeForFocus(*session);
    if (!tree)
        showBanner(elsewhere);
    return {session, std::move(tree)};
}

bool AppState::paneIsReady(const FileTreeModel& tree, const Session& session)
{
    // Local trees need no connection, so they pass in any session state.
    if (tree.source() == FileTreeModel::Source::remote && !session.state().isConnected()) {
        showBanner(tr("아직 연결되지 않았다"));
        return false;
    }
    return true;
}

// The callers do not wait for this task, so it outlives their stack frames. That is why everything
// comes in by value: the shared pointer keeps the session alive across the wait, and the QPointer
// turns null if the application state is destroyed meanwhile. The change yields a text on failure
// and nothing on success.
QCoro::Task<> AppState::finishRemoteChange(QPointer<AppState> self, std::shared_ptr<Session> session,
                                           QCoro::Task<std::optional<QString>> change, QString parent,
                                           const char* done, QString name)
{
    const auto failure = co_await std::move(change);
    if (failure) {
        if (self)
            self->showBanner(*failure);
        co_return;
    }
    // The listing is refreshed even when self is gone, since the session is still held here. After
    // a failure it is left as it was.
    session->remoteTree()->invalidate(parent);
    // done is an untranslated literal marked with QT_TR_NOOP, looked up only now. Null means
    // success stays silent, as it does for a remote delete.
    if (self && done)
        self->showBanner(tr(done).arg(DisplayName::of(name)));
}

// Nothing is deleted here. The record fixes session and path, so a change of focus or selection
// before confirmPendingDelete cannot redirect the deletion.
void AppState::requestDelete()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    const auto tree = treeForFocus(*session);
    if (!tree)
        return;
    const bool remote = tree->source() == FileTreeModel::Source::remote;
    if (!paneIsReady(*tree, *session))
        return;
    const auto node = tree->selectedNode();
    if (!node || node->isRoot() || refusesInexactNames({node}))
        return;
    PendingDelete record;
    record.session = session;
    record.source = tree->source();
    record.path = node->path();
    record.isDirectory = node->isDirectory();
    // Local items go to the trash in every case, as confirmPendingDelete does with them. For
    // remote ones the queue's setting is read at the moment of asking.
    record.goesToTrash = remote ? session->transfers()->useRemoteTrash : true;
    setPendingDelete(std::move(record));
}

void AppState::confirmPendingDelete()
{
    if (!m_pendingDelete)
        return;
    // This must be a copy, because clearing the pending value on the next line would leave a
    // reference dangling. Clearing before the work also makes a second confirmation find nothing
    // to do.
    const auto record = *m_pendingDelete;
    setPendingDelete(std::nullopt);
    const QString parent = PathWords::parent(record.path);
    if (record.source == FileTreeModel::Source::remote) {
        finishRemoteChange(QPointer<AppState>(this), record.session,
                           record.session->transfers()->deleteRemote(record.path), parent, nullptr, {});
        return;
    }
    // A returned text is the reason for failure; the tree is then not invalidated.
    if (const auto failure = moveLocalToTrash(record.path)) {
        showBanner(*failure);
        return;
    }
    record.session->localTree()->invalidate(parent);
    showBanner(tr("휴지통으로 보냈습니다 · %1").arg(DisplayName::of(PathWords::lastComponent(record.path))));
}

void AppState::requestNewFolder()
{
    const auto [session, tree] = focusedFilePane(tr("파일 패널에서 만든다"));
    if (tree)
        requestNewFolder(tree, session);
}

void AppState::requestNewFolder(const std::shared_ptr<FileTreeModel>& tree,
                                const std::shared_ptr<Session>& session)
{
    if (!tree || !session || !paneIsReady(*tree, *session))
        return;
    // The new path is built on this folder's name, so a name that is not exact could lead to a
    // different place.
    if (refusesInexactNames({tree->currentFolder()}))
        return;
    PendingNewFolder record;
    record.session = session;
    record.source = tree->source();
    // The selected folder, the folder of the selected file, or the folder the list view shows.
    record.parent = tree->currentPath();
    setPendingNewFolder(std::move(record));
}

void AppState::confirmNewFolder(const QString& typedName)
{
    if (!m_pendingNewFolder)
        return;
    const auto record = *m_pendingNewFolder;
    setPendingNewFolder(std::nullopt);
    // Trimming comes before the check, so " .. " is judged as ".." and refused.
    const QString name = trimmedName(typedName);
    // A name is one component: "a/b", "." or ".." would make the folder somewhere else.
    if (!PathWords::isSafeEntryName(name))
        return;
    const QString path = PathWords::join(record.parent, name);
    if (record.source == FileTreeModel::Source::remote) {
        finishRemoteChange(QPointer<AppState>(this), record.session,
                           record.session->transfers()->makeRemoteDirectory(path), record.parent,
                           QT_TR_NOOP("폴더를 만들었다 · %1"), name);
        return;
    }
    // The process umask narrows 0777. mkdir itself fails when the name is taken, so no separate
    // existence test is needed, and errno supplies the banner.
    if (::mkdir(localPathBytes(path).constData(), 0777) != 0) {
        showBanner(systemError(errno));
        return;
    }
    record.session->localTree()->invalidate(record.parent);
    showBanner(tr("폴더를 만들었다 · %1").arg(DisplayName::of(name)));
}

void AppState::requestRename()
{
    const auto [session, tree] = focusedFilePane(tr("파일 패널에서 바꾼다"));
    if (tree)
        requestRename(tree, session);
}

void AppState::requestRename(const std::shared_ptr<FileTreeModel>& tree,
                             const std::shared_ptr<Session>& session)
{
    if (!tree || !session || !paneIsReady(*tree, *session))
        return;
    const auto node = tree->selectedNode();
    // Unlike requestDelete, a missing selection or a root is answered with a hint.
    if (!node || node->isRoot()) {
        showBanner(tr("바꿀 것을 먼저 고른다"));
        return;
    }
    if (refusesInexactNames({node}))
        return;
    PendingRename record;
    record.session = session;
    record.source = tree->source();
    record.path = node->path();
    record.isDirectory = node->isDirectory();
    setPendingRename(std::move(record));
}

void AppState::confirmRename(const QString& typedName)
{
    if (!m_pendingRename)
        return;
    const auto record = *m_pendingRename;
    setPendingRename(std::nullopt);
    // A typed name that trims to the present one ends quietly: "a.txt " for a.txt sends no rename.
    const QString name = trimmedName(typedName);
    // "." and ".." are refused like a slash: either would move the item out of its folder.
    if (!PathWords::isSafeEntryName(name) || name == PathWords::lastComponent(record.path))
        return;
    const QString parent = PathWords::parent(record.path);
    const QString path = PathWords::join(parent, name);
    if (record.source == FileTreeModel::Source::remote) {
        finishRemoteChange(QPointer<AppState>(this), record.session,
                           record.session->transfers()->renameRemote(record.path, path), parent,
                           QT_TR_NOOP("이름을 바꿨습니다 · %1"), name);
        return;
    }
    // rename would silently replace an existing file of that name, so the name is looked up first.
    if (itemExists(path)) {
        showBanner(tr("그 이름은 이미 있습니다"));
        return;
    }
    if (::rename(localPathBytes(record.path).constData(), localPathBytes(path).constData()) != 0) {
        showBanner(systemError(errno));
        return;
    }
    record.session->localTree()->invalidate(parent);
    showBanner(tr("이름을 바꿨습니다 · %1").arg(DisplayName::of(name)));
}

std::optional<Site> AppState::catalogueSite(const Session& session) const
{
    // Looked up by id in the store instead of using the session's own site, so pins saved since
    // the session took its copy are seen.
    return m_store->site(session.site().id);
}

bool AppState::isPinRemembered(const QString& path, const std::shared_ptr<Session>& session) const
{
    if (!session)
        return false;
    const auto site = catalogueSite(*session);
    return site && site->settings.pins && site->settings.pins->contains(path);
}

void AppState::rememberPin(const QString& path, const std::shared_ptr<Session>& session)
{
    if (!session)
        return;
    auto site = catalogueSite(*session);
    if (!site)
        return;
    // An absent list and an empty one are treated alike here: both start the new list from
    // nothing.
    QStringList pins = site->settings.pins.value_or(QStringList());
    if (pins.contains(path))
        return;
    // The newest pin goes first: remembering /b when the list holds /a gives /b, /a.
    pins.prepend(path);
    site->settings.pins = pins;
    // site is a local copy, so the change reaches the store only through this call.
    m_store->update(*site);
    showBanner(tr("이 서버에 기억했다 · %1").arg(DisplayName::of(path)));
}

void AppState::forgetPin(const QString& path, const std::shared_ptr<Session>& session)
{
    if (!session)
        return;
    auto site = catalogueSite(*session);
    if (!site || !site->settings.pins || !site->settings.pins->contains(path))
        return;
    QStringList pins = *site->settings.pins;
    pins.removeAll(path);
    // Removing the last pin leaves the setting unset instead of storing an empty list.
    site->settings.pins = pins.isEmpty() ? std::nullopt : std::optional<QStringList>(pins);
    m_store->update(*site);
    showBanner(tr("기억에서 뺐다 · %1").arg(DisplayName::of(path)));
}

void AppState::togglePinAtSelection()
{
    // Only the tree is asked to toggle; this method writes nothing to the site's remembered pins.
    if (const auto tree = focusedTree())
        tree->togglePin(tree->currentPath());
}

void AppState::nudgeSplit(double delta)
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // Each pane keeps at least 15 percent: 0.80 plus 0.10 stops at 0.85, and 0.20 minus 0.10 stops
    // at 0.15.
    session->setSplitRatio(std::min(std::max(session->splitRatio() + delta, 0.15), 0.85));
}

void AppState::refreshFocusedTree()
{
    if (const auto tree = focusedTree())
        tree->reloadRoots();
}

void AppState::insertSelectedPathIntoTerminal()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // treeForFocus would give null for the terminal; here that focus falls to the remote tree, so
    // a path can be inserted while typing in the shell.
    const auto& tree = session->focus() == PaneID::localFiles ? session->localTree() : session->remoteTree();
    const auto node = tree->selectedNode();
    if (!node || refusesInexactNames({node}))
        return;
    // The trailing space separates the path from the next word. Focus moves only if the path was
    // written, so a refusal leaves the user in the file pane.
    if (typePathIntoTerminal(session, QString(), node->path(), QStringLiteral(" ")))
        session->setFocus(PaneID::terminal);
}

bool AppState::typePathIntoTerminal(const std::shared_ptr<Session>& session, const QString& before,
                                    const QString& path, const QString& after)
{
    // No line comes back for a path with control characters. A line break among them would act as
    // Enter and run the unfinished command.
    const auto line = ShellTyping::pathLine(before, path, after);
    if (!line) {
        showBanner(tr("제어 문자가 든 경로는 터미널에 넣지 않는다"));
        return false;
    }
    // The shell reads the site's encoding: the path goes as the bytes that name the folder there.
    const auto bytes = RemoteTextCodec(session->settings().encoding).encode(*line);
    // One character the encoding lacks refuses the whole path, since a substitute would name
    // something else.
    if (!bytes) {
        showBanner(tr("서버의 파일명 인코딩으로 나타낼 수 없는 글자가 든 경로는 터미널에 넣지 않는다"));
        return false;
    }
    session->terminal()->write(*bytes, false);
    return true;
}

// True means refused, with the banner already shown, so callers just return. It stops at the first
// inexact name and skips null nodes, which lets callers pass a folder that may be missing.
bool AppState::refusesInexactNames(const QList<FileNodePtr>& nodes)
{
    for (const auto& node : nodes) {
        if (node && !node->exactName()) {
            showBanner(tr("이름을 정확히 알 수 없는 항목이라 손대지 않았다 · %1")
                           .arg(DisplayName::of(node->name())));
            return true;
        }
    }
    return false;
}

} // namespace tavik
