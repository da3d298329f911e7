#include "Tavik/Features/Files/FileTreeModel.h"

#include <QCoreApplication>

#include "Tavik/Core/Threads/OffMainThread.h"
#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/FreedMemory.h"
#include "Tavik/Features/Files/ListingRows.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace tavik {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

QString systemErrorDescription(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

FileTreeModel::FileTreeModel(Source source, std::shared_ptr<ServerTransport> transport)
    : m_source(source), m_transport(std::move(transport))
{}

FileTreeModel::~FileTreeModel() = default;

void FileTreeModel::setSelectedID(const std::optional<QUuid>& id)
{
    if (m_selectedID != id) {
        m_selectedID = id;
        emit selectedIDChanged();
    }
    if (m_suppressSelectionSync)
        return;
    setSelectedIDs(id ? QSet<QUuid>{*id} : QSet<QUuid>{});
}

void FileTreeModel::setSelectedIDs(const QSet<QUuid>& ids)
{
    if (m_selectedIDs == ids)
        return;
    m_selectedIDs = ids;
    emit selectedIDsChanged();
}

void FileTreeModel::setSuppressSelectionSync(bool suppress)
{
    if (m_suppressSelectionSync == suppress)
        return;
    m_suppressSelectionSync = suppress;
    emit suppressSelectionSyncChanged();
}

void FileTreeModel::setViewMode(ViewMode mode)
{
    if (m_viewMode == mode)
        return;
    m_viewMode = mode;
    showRows();
    emit viewModeChanged();
}

void FileTreeModel::setFlatBase(FileNodePtr node)
{
    if (m_flatBase == node)
        return;
    m_flatBase = std::move(node);
    if (m_viewMode == ViewMode::flat)
        showRows();
    emit flatBaseChanged();
}

void FileTreeModel::setRootList(QList<FileNodePtr> roots)
{
    if (m_roots == roots)
        return;
    const FileNodePtr shown = flatCurrent();
    // The roots that go stay alive until their rows have gone.
    const QList<FileNodePtr> old = std::exchange(m_roots, std::move(roots));
    keepShowing(shown);
    showRows();
    emit rootsChanged();
}

namespace {

void appendShown(const FileNodePtr& node, QList<FileNodePtr>& rows)
{
    rows.append(node);
    if (node->isExpanded())
        for (const auto& child : node->children())
            appendShown(child, rows);
}

bool isBelow(const FileNode& row, const FileNode& folder)
{
    for (const FileNode* up = row.parent(); up; up = up->parent())
        if (up == &folder)
            return true;
    return false;
}

} // namespace

void FileTreeModel::onNodeChanged(FileNode& node, FileNode::Change change)
{
    // A folder listed without the one the flat view shows lets go of it.
    if (change == FileNode::Change::children && m_viewMode == ViewMode::flat && m_flatBase &&
        isBelow(*m_flatBase, node))
        keepShowing(m_flatBase);
    if (change == FileNode::Change::children || change == FileNode::Change::expanded)
        showRowsBelow(node);
    emit nodeChanged(&node, change);
}

bool FileTreeModel::holds(const FileNode& node) const
{
    const FileNode* at = &node;
    for (const FileNode* up = node.parent(); up; at = up, up = up->parent()) {
        const auto& siblings = up->children();
        if (std::none_of(siblings.cbegin(), siblings.cend(),
                         [&](const FileNodePtr& sibling) { return sibling.get() == at; }))
            return false;
    }
    return std::any_of(m_roots.cbegin(), m_roots.cend(),
                       [&](const FileNodePtr& root) { return root.get() == at; });
}

void FileTreeModel::keepShowing(const FileNodePtr& shown)
{
    if (m_viewMode != ViewMode::flat || !shown)
        return;
    if (holds(*shown)) {
        // Pinned in place: a root that comes in front does not take its place.
        setFlatBase(shown);
        return;
    }
    QString path = shown->path();
    FileNodePtr found = folderAt(path);
    while (!found) {
        const QString above = PathWords::parent(path);
        if (above.isEmpty() || above == path)
            break;
        path = above;
        found = folderAt(path);
    }
    setFlatBase(found);
    // Roots are listed by whoever set them; a folder found below one may not have been.
    if (found && !found->isRoot() && !found->didLoad())
        startLoad(found);
}

bool FileTreeModel::isShown(const FileNode& node) const
{
    if (m_viewMode == ViewMode::flat) {
        const FileNodePtr base = flatCurrent();
        return base && node.parent() == base.get();
    }
    const FileNode* top = &node;
    for (; top->parent(); top = top->parent())
        if (!top->parent()->isExpanded())
            return false;
    return std::any_of(m_roots.cbegin(), m_roots.cend(),
                       [&](const FileNodePtr& root) { return root.get() == top; });
}

// Every shown row anew; the rows that stay where they were are not told as changed.
void FileTreeModel::showRows()
{
    QList<FileNodePtr> rows;
    if (m_viewMode == ViewMode::flat) {
        if (const auto base = flatCurrent())
            rows = base->children();
    } else {
        for (const auto& root : m_roots)
            appendShown(root, rows);
    }
    replaceRows(0, m_rows.size(), std::move(rows));
}

// The rows below one node after its children or its expansion changed: only its own range moves.
void FileTreeModel::showRowsBelow(const FileNode& node)
{
    if (m_viewMode == ViewMode::flat) {
        if (flatCurrent().get() == &node)
            showRows();
        return;
    }
    if (!isShown(node))
        return;
    const auto at = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                 [&](const FileNodePtr& row) { return row.get() == &node; });
    if (at == m_rows.cend())
        return;
    const qsizetype first = (at - m_rows.cbegin()) + 1;
    qsizetype end = first;
    while (end < m_rows.size() && isBelow(*m_rows.at(end), node))
        ++end;
    QList<FileNodePtr> rows;
    if (node.isExpanded())
        for (const auto& child : node.children())
            appendShown(child, rows);
    replaceRows(first, end - first, std::move(rows));
}

// Replaces `count` shown rows from `first` on with `fresh`, telling only the rows that differ: what
// both begin and end with stays.
void FileTreeModel::replaceRows(qsizetype first, qsizetype count, QList<FileNodePtr> fresh)
{
    const qsizetype common = std::min(count, fresh.size());
    qsizetype head = 0;
    while (head < common && m_rows.at(first + head) == fresh.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < common - head && m_rows.at(first + count - 1 - tail) == fresh.at(fresh.size() - 1 - tail))
        ++tail;
    const qsizetype at = first + head;
    const qsizetype gone = count - head - tail;
    const qsizetype come = fresh.size() - head - tail;
    if (gone > 0) {
        // Let go of the rows deepest first, once they are out: a folder that goes with its rows then
        // finds none of them still held.
        QList<FileNodePtr> leaving;
        leaving.reserve(gone);
        emit rowsAboutToBeRemoved(at, at + gone - 1);
        for (qsizetype i = at; i < at + gone; ++i)
            leaving.append(std::move(m_rows[i]));
        m_rows.remove(at, gone);
        emit rowsRemoved(at, at + gone - 1);
        while (!leaving.isEmpty())
            leaving.removeLast();
    }
    if (come > 0) {
        emit rowsAboutToBeInserted(at, at + come - 1);
        m_rows.insert(at, come, FileNodePtr());
        std::move(fresh.begin() + head, fresh.begin() + head + come, m_rows.begin() + at);
        emit rowsInserted(at, at + come - 1);
    }
}

qsizetype FileTreeModel::rowOf(const QUuid& id) const
{
    if (m_rowHint < m_rows.size() && m_rows.at(m_rowHint)->id() == id)
        return m_rowHint;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i)->id() == id) {
            m_rowHint = i;
            return i;
        }
    return -1;
}

QString FileTreeModel::normalized(const QString& path) const
{
    QString result = path;
    if (m_source == Source::local && result.startsWith(u'~'))
        result = RealHome::path() + result.mid(1);
    return PathWords::droppingTrailingSlash(result);
}

FileNodePtr FileTreeModel::makeRoot(const QString& path, const QString& name)
{
    auto root = FileNode::make({path, name, true, 0, true});
    root->setExpanded(true);
    root->setWatcher(std::weak_ptr<FileNode::Watcher>(weak_from_this()));
    return root;
}

QList<FileNodePtr> FileTreeModel::makeRoots(const QStringList& paths)
{
    QList<FileNodePtr> roots;
    for (const QString& text : paths)
        roots.append(makeRoot(normalized(text), text));
    return roots;
}

void FileTreeModel::setRoots(const QStringList& paths)
{
    setRootList(makeRoots(paths));
    if (m_source == Source::local)
        startReloadRoots();
}

// A local tree lists what setRoots() gives it on its own; a navigation lists its roots only once.
void FileTreeModel::replaceRoots(const QStringList& paths)
{
    setRootList(makeRoots(paths));
    startReloadRoots();
}

void FileTreeModel::togglePin(const QString& path)
{
    const QString target = normalized(path);
    for (qsizetype i = 0; i < m_roots.size(); ++i) {
        if (!CanonicalText::equivalent(m_roots.at(i)->path(), target))
            continue;
        if (m_roots.size() >= 2) {
            QList<FileNodePtr> roots = m_roots;
            roots.removeAt(i);
            setRootList(std::move(roots));
        }
        return;
    }
    auto root = makeRoot(target, target);
    QList<FileNodePtr> roots = m_roots;
    roots.prepend(root);
    setRootList(std::move(roots));
    startLoad(root);
}

bool FileTreeModel::ensurePin(const QString& path)
{
    const QString target = normalized(path);
    for (const auto& root : m_roots)
        if (CanonicalText::equivalent(root->path(), target))
            return false;
    togglePin(target);
    return true;
}

void FileTreeModel::toggle(const FileNodePtr& node)
{
    if (!node || !node->isDirectory())
        return;
    node->setExpanded(!node->isExpanded());
    if (!node->isExpanded())
        return;
    if (!node->didLoad())
        startLoad(node);
    if (onDidExpand)
        onDidExpand(node->path());
}

void FileTreeModel::refresh(const FileNodePtr& node)
{
    if (!node)
        return;
    node->setDidLoad(false);
    startLoad(node);
}

namespace {

// The folders at or below `node` whose names from there on are names[next...]; a name may be held
// in both Unicode forms, so more than one folder can answer.
void collectFolders(const FileNodePtr& node, const QStringList& names, qsizetype next,
                    QList<FileNodePtr>& found)
{
    if (!node->isDirectory())
        return;
    if (next == names.size()) {
        found.append(node);
        return;
    }
    for (const auto& child : node->children())
        if (CanonicalText::equivalent(child->name(), names.at(next)))
            collectFolders(child, names, next + 1, found);
}

} // namespace

FileNodePtr FileTreeModel::folderAt(const QString& path) const
{
    QList<FileNodePtr> folders;
    for (const auto& root : m_roots)
        if (const auto below = CanonicalText::partBelow(root->path(), path))
            collectFolders(root, below->split(u'/', Qt::SkipEmptyParts), 0, folders);
    return folders.isEmpty() ? nullptr : folders.first();
}

bool FileTreeModel::isOpen(const FileNode& folder) const
{
    return folder.isExpanded() || (m_viewMode == ViewMode::flat && flatCurrent().get() == &folder);
}

void FileTreeModel::invalidate(const QString& path)
{
    const QString target = normalized(path);
    // Looked for by its path, not among the shown rows: a folder out of sight (under a closed
    // folder, or beside the one the flat view shows) keeps its rows for when it shows again.
    QList<FileNodePtr> folders;
    for (const auto& root : m_roots)
        if (const auto below = CanonicalText::partBelow(root->path(), target))
            collectFolders(root, below->split(u'/', Qt::SkipEmptyParts), 0, folders);
    for (const auto& folder : folders) {
        folder->setDidLoad(false);
        // Its listing under way may have read the folder before the change: one more follows it,
        // however many changes come meanwhile, and a folder closed meanwhile is left unlisted.
        if (folder->isLoading())
            m_listAgain.insert(folder->id());
        else if (isOpen(*folder))
            startLoad(folder);
    }
}

void FileTreeModel::listAgainIfChanged(const FileNodePtr& node)
{
    if (!m_listAgain.remove(node->id()))
        return;
    if (isOpen(*node))
        startLoad(node);
    else
        node->setDidLoad(false);
}

QCoro::Task<> FileTreeModel::reloadRoots()
{
    auto self = weak_from_this().lock();
    const QList<FileNodePtr> roots = m_roots;
    for (const auto& root : roots) {
        root->setDidLoad(false);
        co_await load(root);
    }
    // The folder the flat view shows is what the user asked to see afresh.
    if (m_viewMode != ViewMode::flat)
        co_return;
    if (const FileNodePtr shown = flatCurrent(); shown && !roots.contains(shown)) {
        shown->setDidLoad(false);
        co_await load(shown);
    }
}

// Listings started by an operation run after it returns, as their own task on the main thread.
void FileTreeModel::startLoad(const FileNodePtr& node)
{
    QMetaObject::invokeMethod(
        this, [self = weak_from_this().lock(), this, node]() { load(node); }, Qt::QueuedConnection);
}

void FileTreeModel::startReloadRoots()
{
    QMetaObject::invokeMethod(
        this, [self = weak_from_this().lock(), this]() { reloadRoots(); }, Qt::QueuedConnection);
}

QCoro::Task<RemoteListing> FileTreeModel::listing(const QString& path, std::weak_ptr<ListingRows> rows)
{
    if (m_source == Source::local) {
        // A stat for every entry: a large folder would hold the window's thread for as long. The
        // awaited future is a named local: GCC 12 can destroy temporaries of a co_await twice.
        QFuture<std::pair<std::optional<QList<RemoteEntry>>, QString>> reading =
            offMainThread(*QThreadPool::globalInstance(), [path] {
                QString error;
                auto entries = localEntries(path, &error);
                return std::pair{std::move(entries), std::move(error)};
            });
        auto read = co_await reading;
        if (!read.first)
            throw std::runtime_error(read.second.toStdString());
        co_return RemoteListing{std::move(*read.first)};
    }
    if (!m_transport)
        throw TransportError::notConnected();
    auto transport = m_transport;
    // Rows are made of each part as it comes. The transport may let go of this on its own thread,
    // so it holds the rows only weakly.
    QFuture<RemoteListing> answer = transport->listFolderInParts(path, [rows](QList<RemoteEntry>& part) {
        if (const auto taker = rows.lock())
            taker->take(part);
    });
    // Throws the listing's failure. What it hands back is dropped at once; the listing itself is
    // then taken out of the future, so no second copy of it stays behind while rows are built.
    (void)co_await answer;
    co_return answer.takeResult();
}

QCoro::Task<> FileTreeModel::load(FileNodePtr node)
{
    if (!node || !node->isDirectory() || node->isLoading())
        co_return;
    auto self = weak_from_this().lock();
    node->setLoading(true);
    node->setLoadError(std::nullopt);

    if (!node->exactName()) {
        // Its path may name another folder, or none.
        node->setLoadError(
            QCoreApplication::translate("Tavik", "이름을 정확히 알 수 없는 폴더라 열지 않는다"));
        node->setChildren({});
        node->setLoading(false);
        co_return;
    }
    // A folder listed again holds its rows, its new ones and a part of the listing at once; what it
    // let go of goes back to the system once it is done.
    const qsizetype rowsBefore = node->children().size();
    auto rows = std::make_shared<ListingRows>(*node);
    std::optional<RemoteListing> listed;
    QString failure;
    try {
        listed = co_await listing(node->path(), rows);
    } catch (const TransportError& error) {
        failure = error.localizedDescription();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    const auto handBackWhenMany = [rowsBefore](qsizetype entries) {
        constexpr qsizetype manyRows = 10000;
        if (rowsBefore + entries >= manyRows)
            FreedMemory::handBack();
    };
    if (!listed) {
        // The rows made of its parts go first: the old rows then go with the folder's list alone.
        const qsizetype entries = rows->entriesTaken();
        rows.reset();
        node->setLoadError(failure);
        node->setListingNote(std::nullopt);
        node->setChildren({});
        node->setLoading(false);
        handBackWhenMany(entries);
        listAgainIfChanged(node);
        co_return;
    }

    rows->take(listed->entries);
    // What the listing itself says it missed comes first.
    std::optional<QString> note = std::move(listed->note);
    listed.reset();
    node->setChildren(rows->finish());
    if (rows->leftOutCount() > 0) {
        const QString hidden =
            QCoreApplication::translate("Tavik", "이름에 \"/\"나 NUL이 든 항목 %1개는 보이지 않는다: %2")
                .arg(rows->leftOutCount())
                .arg(DisplayName::firstFew(rows->leftOutShown()));
        note = note ? *note + QStringLiteral(" · ") + hidden : hidden;
    }
    // Said once per change, not on every listing of the same folder.
    const bool newNote = note && note != node->listingNote();
    node->setListingNote(note);
    if (newNote && onEntriesLeftOut)
        onEntriesLeftOut(node->path(), *note);
    node->setDidLoad(true);
    if (onDidLoad)
        onDidLoad();
    node->setLoading(false);
    handBackWhenMany(rows->entriesTaken());
    rows.reset();
    listAgainIfChanged(node);
    // Kept folders that are open are listed again: only a kept row can be open.
    for (const auto& child : node->children())
        if (child->isDirectory() && child->isExpanded())
            startLoad(child);
}

std::optional<QList<RemoteEntry>> FileTreeModel::localEntries(const QString& path, QString* error)
{
    const QByteArray encoded = localPathBytes(path);
    std::unique_ptr<DIR, DirCloser> dir(opendir(encoded.constData()));
    if (!dir) {
        if (error)
            *error = systemErrorDescription(path, errno);
        return std::nullopt;
    }
    QList<RemoteEntry> entries;
    errno = 0;
    while (const dirent* item = readdir(dir.get())) {
        const QByteArray rawName(item->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        RemoteEntry entry;
        // Read so that the text gives the same bytes back: a name that is no UTF-8 is still the
        // handle of its own file, and two that differ in such a byte stay two rows.
        entry.name = localPathText(rawName);
        const QByteArray full = localPathBytes(PathWords::join(path, entry.name));
        // A link stands for what it names, as an upload sends it and `stat` tells it: its size and
        // time are that file's (or folder's), so the marks compare what would go. One that leads
        // nowhere has none.
        struct stat target {};
        const bool named = ::stat(full.constData(), &target) == 0;
        const bool isFolder = named && S_ISDIR(target.st_mode);
        entry.kind = isFolder ? RemoteEntry::Kind::directory() : RemoteEntry::Kind::file();
        if (named) {
            entry.size = target.st_size;
            entry.modified = QDateTime::fromMSecsSinceEpoch(
                qint64(target.st_mtim.tv_sec) * 1000 + target.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
        }
        entries.append(std::move(entry));
    }
    return entries;
}

FileNodePtr FileTreeModel::currentFolder() const
{
    // The flat view works in the folder it shows, whichever of its rows is focused.
    if (m_viewMode == ViewMode::flat)
        if (FileNodePtr shown = flatCurrent())
            return shown;
    if (const FileNodePtr row = selectedNode())
        if (FileNodePtr folder = row->isDirectory() ? row : parent(row))
            return folder;
    return m_roots.isEmpty() ? nullptr : m_roots.first();
}

QString FileTreeModel::currentPath() const
{
    const FileNodePtr folder = currentFolder();
    return folder ? folder->path() : QStringLiteral("~");
}

QList<FileNodePtr> FileTreeModel::selectedNodes() const
{
    QList<FileNodePtr> nodes;
    if (m_selectedIDs.isEmpty())
        return nodes;
    for (const auto& row : m_rows)
        if (m_selectedIDs.contains(row->id()))
            nodes.append(row);
    return nodes;
}

} // namespace tavik
