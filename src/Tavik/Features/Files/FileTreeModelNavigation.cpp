// Keyboard focus, drilling in and out, going to a path and bringing back saved expansions.
#include "Tavik/Features/Files/FileTreeModel.h"

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Transport/PathWords.h"

#include <QMetaObject>

#include <algorithm>

namespace tavik {

namespace {

using CanonicalText::partBelow;

// Every open folder at or below the node, in the order the tree shows them.
void appendOpen(const FileNode& node, QStringList& paths)
{
    // A closed folder ends the walk, so folders still marked open below it are not reported.
    if (!node.isDirectory() || !node.isExpanded())
        return;
    paths.append(node.path());
    for (const auto& child : node.children())
        appendOpen(*child, paths);
}

} // namespace

FileNodePtr FileTreeModel::selectedNode() const
{
    if (!m_selectedID)
        return nullptr;
    const qsizetype at = rowOf(*m_selectedID);
    return at < 0 ? nullptr : m_rows.at(at);
}

QList<FileNodePtr> FileTreeModel::ensureSelection()
{
    // The list returned is the one from before the focus moves. An empty tree clears the focus, so
    // callers must check for rows before they dereference m_selectedID.
    const QList<FileNodePtr> rows = m_rows;
    if (m_selectedID && rowOf(*m_selectedID) >= 0)
        return rows;
    setSelectedID(rows.isEmpty() ? std::nullopt : std::optional<QUuid>(rows.first()->id()));
    return rows;
}

void FileTreeModel::moveSelection(qint64 step)
{
    const QList<FileNodePtr> rows = ensureSelection();
    if (rows.isEmpty())
        return;
    const qint64 position = std::max<qint64>(rowOf(*m_selectedID), 0);
    const qint64 last = rows.size() - 1;
    // Clamp before adding so that huge steps cannot overflow.
    const qint64 bounded = std::clamp<qint64>(step, -rows.size(), rows.size());
    // With 10 rows and the focus on row 2, a step of -5 gives -3 and lands on row 0, while the
    // largest possible step is cut to 10, gives 12 and lands on row 9.
    const qint64 next = std::clamp<qint64>(position + bounded, 0, last);
    setSelectedID(rows.at(next)->id());
}

void FileTreeModel::selectLast()
{
    const QList<FileNodePtr> rows = flattened();
    setSelectedID(rows.isEmpty() ? std::nullopt : std::optional<QUuid>(rows.last()->id()));
}

void FileTreeModel::expandOrDescend()
{
    ensureSelection();
    const FileNodePtr node = selectedNode();
    if (!node || !node->isDirectory())
        return;
    if (node->isExpanded()) {
        // An open folder without children, whether empty or not listed yet, keeps the focus where
        // it is.
        if (!node->children().isEmpty())
            setSelectedID(node->children().first()->id());
        return;
    }
    toggle(node);
}

void FileTreeModel::collapseOrAscend()
{
    ensureSelection();
    const FileNodePtr node = selectedNode();
    if (!node)
        return;
    if (node->isDirectory() && node->isExpanded()) {
        node->setExpanded(false);
        return;
    }
    // A file or a closed folder passes the focus to the folder holding it. A root has none, so the
    // focus stays.
    if (const FileNodePtr up = parent(node))
        setSelectedID(up->id());
}

// The folder that holds a node of this tree, found through the node's own link: none for a root
// and for a node that is not (or no longer) in this tree.
FileNodePtr FileTreeModel::parent(const FileNodePtr& node) const
{
    const FileNode* folder = node ? node->parent() : nullptr;
    if (!folder)
        return nullptr;
    // The links upwards must end at one of the current roots. A node kept by someone after its
    // root was replaced still has links, but its top is no longer in m_roots.
    const FileNode* top = folder;
    while (top->parent())
        top = top->parent();
    if (std::none_of(m_roots.cbegin(), m_roots.cend(),
                     [&](const FileNodePtr& root) { return root.get() == top; }))
        return nullptr;
    // The link upwards is a plain pointer, so the owning pointer is fetched from the list that
    // holds the folder: its own parent's children, or the roots.
    const QList<FileNodePtr>& siblings = folder->parent() ? folder->parent()->children() : m_roots;
    const auto found = std::find_if(siblings.cbegin(), siblings.cend(),
                                    [&](const FileNodePtr& sibling) { return sibling.get() == folder; });
    return found == siblings.cend() ? nullptr : *found;
}

void FileTreeModel::typeAhead(const QString& text)
{
    const QList<FileNodePtr> rows = flattened();
    if (rows.isEmpty() || text.isEmpty())
        return;
    // The search begins below the focused row and wraps, testing the focused row last, so
    // repeating a letter steps through its matches. With 5 rows and the focus on row 3, the order
    // is 4, 0, 1, 2, 3. A focused row that is not shown gives -1 + 1, the first row.
    const qsizetype start = m_selectedID ? rowOf(*m_selectedID) + 1 : 0;
    // In Form C after lower-casing: a name stored as a letter and its combining marks (as some
    // systems make them) begins with the letter typed as one character.
    const auto folded = [](const QString& name) { return CanonicalText::nfc(name.toLower()); };
    const QString wanted = folded(text);
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const FileNodePtr& row = rows.at((start + k) % rows.size());
        if (folded(row->name()).startsWith(wanted)) {
            setSelectedID(row->id());
            return;
        }
    }
}

void FileTreeModel::expandRecursively(const FileNodePtr& node, int maxDepth)
{
    // Runs from the event loop after the caller has returned. The captured pointer keeps the model
    // alive until then, and expandWalk() takes its own before it first waits.
    QMetaObject::invokeMethod(
        this, [self = weak_from_this().lock(), this, node, maxDepth]() { expandWalk(node, maxDepth); },
        Qt::QueuedConnection);
}

QCoro::Task<> FileTreeModel::expandWalk(FileNodePtr node, int remaining)
{
    // Counts levels, the starting folder included: with 2, the folder and its child folders open,
    // and their child folders arrive with 0 and stay as they are.
    if (remaining <= 0 || !node || !node->isDirectory())
        co_return;
    auto self = weak_from_this().lock();
    if (!node->didLoad())
        co_await load(node);
    node->setExpanded(true);
    // A copy, since the node's own list may change while a child is being listed. The children are
    // awaited one after another, so one walk never has two listings under way.
    const QList<FileNodePtr> children = node->children();
    for (const auto& child : children)
        if (child->isDirectory())
            co_await expandWalk(child, remaining - 1);
}

void FileTreeModel::zoomIntoSelection()
{
    const FileNodePtr node = selectedNode();
    if (!node || !node->isDirectory())
        return;
    // The roots must be saved before they are replaced, as zoomOut() brings back exactly this
    // list.
    pushRootHistory();
    replaceRoots({node->path()});
}

void FileTreeModel::zoomOut()
{
    if (auto previous = popRootHistory()) {
        replaceRoots(*previous);
        return;
    }
    if (m_roots.isEmpty())
        return;
    // Without history the view climbs from the first root alone, and any other roots are dropped.
    // A path with no parent, or one that is its own parent, is the top and changes nothing.
    const QString rootPath = m_roots.first()->path();
    const QString above = PathWords::parent(rootPath);
    if (above.isEmpty() || above == rootPath)
        return;
    replaceRoots({above});
}

FileNodePtr FileTreeModel::firstRootContaining(const QString& path) const
{
    for (const auto& root : m_roots)
        if (partBelow(root->path(), path))
            return root;
    return nullptr;
}

void FileTreeModel::reveal(const QString& path)
{
    const QString target = PathWords::droppingTrailingSlash(path);
    if (const FileNodePtr root = firstRootContaining(target)) {
        QMetaObject::invokeMethod(
            this, [self = weak_from_this().lock(), this, root, target]() { descend(root, target); },
            Qt::QueuedConnection);
        return;
    }
    // A path below none of the roots becomes the only root, and the history is not touched.
    replaceRoots({target});
}

QCoro::Task<> FileTreeModel::descend(FileNodePtr root, QString target)
{
    auto self = weak_from_this().lock();
    root->setExpanded(true);
    if (!root->didLoad())
        co_await load(root);
    // Nothing when the target is not under this root, and empty when it is the root itself.
    const std::optional<QString> below = partBelow(root->path(), target);
    if (!below)
        co_return;
    if (below->isEmpty()) {
        setSelectedID(root->id());
        co_return;
    }
    FileNodePtr current = root;
    // Each piece is looked up among the children of the folder before it, so that folder has to be
    // listed before the next turn. For root /srv and target /srv/www/site the pieces are www and
    // site.
    for (const QString& piece : below->split(u'/', Qt::SkipEmptyParts)) {
        FileNodePtr next;
        for (const auto& child : current->children())
            if (CanonicalText::equivalent(child->name(), piece)) {
                next = child;
                break;
            }
        // The folders opened on the way stay open, and the focus does not move.
        if (!next)
            co_return;
        next->setExpanded(true);
        if (next->isDirectory() && !next->didLoad())
            co_await load(next);
        current = next;
    }
    setSelectedID(current->id());
}

QCoro::Task<> FileTreeModel::restore(QStringList expandedPaths)
{
    auto self = weak_from_this().lock();
    // A folder's path is shorter than any path below it, so parents are opened before what they
    // hold: /a with 2 characters comes before /a/b with 4. Paths of equal length keep their saved
    // order.
    std::stable_sort(expandedPaths.begin(), expandedPaths.end(), [](const QString& a, const QString& b) {
        return a.toUcs4().size() < b.toUcs4().size();
    });
    for (const QString& path : expandedPaths) {
        const FileNodePtr root = firstRootContaining(path);
        if (!root)
            continue;
        // Waits for each path before starting the next. Every descent that reaches its target also
        // moves the focus there, so the last one reached ends up focused.
        co_await descend(root, path);
    }
}

// The folders open in the tree, also while the pane shows one folder flat: the next connection
// opens them again, whichever view the session ended in.
QStringList FileTreeModel::expandedPaths() const
{
    QStringList paths;
    for (const auto& root : m_roots)
        appendOpen(*root, paths);
    return paths;
}

} // namespace tavik
