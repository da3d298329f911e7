#include "Tavik/Features/Files/FileTreeModel.h"

#include <QCoreApplication>

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/NameOrder.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoro/QCoroFuture>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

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
    emit viewModeChanged();
}

void FileTreeModel::setFlatBase(FileNodePtr node)
{
    if (m_flatBase == node)
        return;
    m_flatBase = std::move(node);
    emit flatBaseChanged();
}

void FileTreeModel::setRootList(QList<FileNodePtr> roots)
{
    if (m_roots == roots)
        return;
    m_roots = std::move(roots);
    emit rootsChanged();
}

QString FileTreeModel::normalized(const QString& path) const
{
    QString result = path;
    if (m_source == Source::local && result.startsWith(u'~'))
        result = RealHome::path() + result.mid(1);
    return PathWords::droppingTrailingSlash(result);
}

FileNodePtr FileTreeModel::makeRoot(const QString& path, const QString& name) const
{
    auto root = FileNode::make({path, name, true, 0, true});
    root->setExpanded(true);
    return root;
}

void FileTreeModel::setRoots(const QStringList& paths)
{
    QList<FileNodePtr> roots;
    for (const QString& text : paths)
        roots.append(makeRoot(normalized(text), text));
    setRootList(std::move(roots));
    if (m_source == Source::local)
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

void FileTreeModel::invalidate(const QString& path)
{
    const QString target = normalized(path);
    for (const auto& row : flattened()) {
        if (!row->isDirectory() || !CanonicalText::equivalent(row->path(), target))
            continue;
        row->setDidLoad(false);
        if (row->isExpanded())
            startLoad(row);
    }
}

QCoro::Task<> FileTreeModel::reloadRoots()
{
    auto self = weak_from_this().lock();
    const QList<FileNodePtr> roots = m_roots;
    for (const auto& root : roots) {
        root->setDidLoad(false);
        co_await load(root);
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

QCoro::Task<RemoteListing> FileTreeModel::listing(const QString& path)
{
    if (m_source == Source::local) {
        QString error;
        auto entries = localEntries(path, &error);
        if (!entries)
            throw std::runtime_error(error.toStdString());
        co_return RemoteListing{*entries};
    }
    if (!m_transport)
        throw TransportError::notConnected();
    auto transport = m_transport;
    co_return co_await transport->listFolder(path);
}

QCoro::Task<> FileTreeModel::load(FileNodePtr node)
{
    if (!node || !node->isDirectory() || node->isLoading())
        co_return;
    auto self = weak_from_this().lock();
    node->setLoading(true);
    node->setLoadError(std::nullopt);

    std::optional<RemoteListing> entries;
    QString failure;
    if (!node->exactName()) {
        // Its path may name another folder, or none.
        node->setLoadError(
            QCoreApplication::translate("Tavik", "이름을 정확히 알 수 없는 폴더라 열지 않는다"));
        node->setChildren({});
        node->setLoading(false);
        co_return;
    }
    try {
        entries = co_await listing(node->path());
    } catch (const TransportError& error) {
        failure = error.localizedDescription();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!entries) {
        node->setLoadError(failure);
        node->setListingNote(std::nullopt);
        node->setChildren({});
        node->setLoading(false);
        co_return;
    }

    // A name that is empty, "." or "..", or holds "/" or NUL would address something other than
    // an entry of this folder; such an entry is never shown, so it can never be acted on. A name
    // with "/" or NUL left out is said; the folder itself and its parent are no news.
    QList<RemoteEntry> listed;
    QStringList leftOut;
    for (auto& entry : entries->entries) {
        if (PathWords::isSafeEntryName(entry.name))
            listed.append(std::move(entry));
        else if (!entry.name.isEmpty() && entry.name != QLatin1String(".") &&
                 entry.name != QLatin1String(".."))
            leftOut.append(DisplayName::of(entry.name));
    }
    const NameOrder order;
    std::stable_sort(listed.begin(), listed.end(), [&](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.kind.isDirectory() != b.kind.isDirectory())
            return a.kind.isDirectory();
        return order.less(a.name, b.name);
    });

    // An entry that is still there keeps its row: its id (so the selection stays on it), its
    // expansion and the rows below it. A kept folder is listed again when it is open, and on its
    // next opening otherwise, so nothing below it stays stale.
    QHash<QString, FileNodePtr> previous;
    for (const auto& child : node->children())
        previous.insert(child->name(), child);
    QList<FileNodePtr> children;
    QList<FileNodePtr> relist;
    for (const auto& entry : listed) {
        FileNodePtr child = previous.take(entry.name);
        if (child && child->isDirectory() == entry.kind.isDirectory() &&
            child->exactName() == entry.exactName) {
            if (child->isDirectory()) {
                child->setDidLoad(false);
                if (child->isExpanded())
                    relist.append(child);
            }
        } else {
            child = FileNode::make({PathWords::join(node->path(), entry.name), entry.name,
                                    entry.kind.isDirectory(), node->depth() + 1, false, entry.exactName});
        }
        child->setSize(entry.size);
        child->setModified(entry.modified);
        children.append(std::move(child));
    }
    node->setChildren(std::move(children));
    // What the listing itself says it missed comes first.
    std::optional<QString> note = entries->note;
    if (!leftOut.isEmpty()) {
        const QString hidden =
            QCoreApplication::translate("Tavik", "이름에 \"/\"나 NUL이 든 항목 %1개는 보이지 않는다: %2")
                .arg(leftOut.size())
                .arg(DisplayName::firstFew(leftOut));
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
    for (const auto& folder : relist)
        startLoad(folder);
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
        struct stat target {};
        const bool isFolder = ::stat(full.constData(), &target) == 0 && S_ISDIR(target.st_mode);
        entry.kind = isFolder ? RemoteEntry::Kind::directory() : RemoteEntry::Kind::file();
        struct stat own {};
        if (::lstat(full.constData(), &own) == 0) {
            entry.size = own.st_size;
            entry.modified = QDateTime::fromMSecsSinceEpoch(
                qint64(own.st_mtim.tv_sec) * 1000 + own.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QList<FileNodePtr> FileTreeModel::flattened() const
{
    QList<FileNodePtr> rows;
    if (m_viewMode == ViewMode::flat) {
        if (auto base = flatCurrent())
            rows = base->children();
        return rows;
    }
    const std::function<void(const FileNodePtr&)> walk = [&](const FileNodePtr& node) {
        rows.append(node);
        if (node->isExpanded())
            for (const auto& child : node->children())
                walk(child);
    };
    for (const auto& root : m_roots)
        walk(root);
    return rows;
}

QString FileTreeModel::currentPath() const
{
    if (m_selectedID) {
        for (const auto& row : flattened())
            if (row->id() == *m_selectedID)
                return row->isDirectory() ? row->path() : PathWords::parent(row->path());
    }
    if (m_roots.isEmpty())
        return QStringLiteral("~");
    return m_roots.first()->path();
}

QList<FileNodePtr> FileTreeModel::selectedNodes() const
{
    QList<FileNodePtr> nodes;
    if (m_selectedIDs.isEmpty())
        return nodes;
    for (const auto& row : flattened())
        if (m_selectedIDs.contains(row->id()))
            nodes.append(row);
    return nodes;
}

} // namespace tavik
