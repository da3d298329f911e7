// The flat view, the drill-in history and the multi-selection gestures of FileTreeModel.
#include "Tavik/Features/Files/FileTreeModel.h"

#include "Tavik/Transport/PathWords.h"

namespace tavik {

void FileTreeModel::toggleViewMode()
{
    if (m_viewMode == ViewMode::flat) {
        setViewMode(ViewMode::tree);
        return;
    }
    // A focused folder is shown itself and a focused file shows the folder holding it. With no
    // focused row the first root is taken. This may end as null, for a file that is itself a root
    // or when there are no roots, and flatCurrent() then falls back to the first root.
    FileNodePtr folder;
    const FileNodePtr selected = selectedNode();
    if (selected)
        folder = selected->isDirectory() ? selected : parent(selected);
    else if (!m_roots.isEmpty())
        folder = m_roots.first();
    setFlatBase(folder);
    setViewMode(ViewMode::flat);
    if (folder && !folder->didLoad())
        startLoad(folder);
}

FileNodePtr FileTreeModel::flatCurrent() const
{
    if (m_flatBase)
        return m_flatBase;
    return m_roots.isEmpty() ? nullptr : m_roots.first();
}

void FileTreeModel::descendFlat(const FileNodePtr& node)
{
    if (m_viewMode != ViewMode::flat || !node || !node->isDirectory())
        return;
    setFlatBase(node);
    // The focus belonged to the folder being left, so the one entered starts with no row focused.
    setSelectedID(std::nullopt);
    if (!node->didLoad())
        startLoad(node);
}

void FileTreeModel::ascendFlat()
{
    if (m_viewMode != ViewMode::flat || !m_flatBase)
        return;
    // Held in a pointer of its own, because setFlatBase() replaces m_flatBase while the folder
    // left is still needed for its id.
    const FileNodePtr left = m_flatBase;
    if (const FileNodePtr up = parent(left)) {
        setFlatBase(up);
        setSelectedID(left->id());
        return;
    }
    const QString above = PathWords::parent(left->path());
    if (above.isEmpty() || above == left->path())
        return;
    // At a root there is no parent node to show, so the tree is rooted one level up instead. The
    // base is then cleared, which makes flatCurrent() answer with the new first root.
    replaceRoots({above});
    setFlatBase(nullptr);
}

void FileTreeModel::pushRootHistory()
{
    QStringList paths;
    for (const auto& root : m_roots)
        paths.append(root->path());
    m_rootHistory.append(paths);
    emit rootHistoryChanged();
}

std::optional<QStringList> FileTreeModel::popRootHistory()
{
    if (m_rootHistory.isEmpty())
        return std::nullopt;
    QStringList newest = m_rootHistory.takeLast();
    emit rootHistoryChanged();
    return newest;
}

void FileTreeModel::toggleInSelection(const FileNodePtr& node)
{
    if (!node)
        return;
    // While this is set, moving the focus does not shrink the selection to the focused row. The
    // node gets the focus even when this call takes it out of the selection.
    setSuppressSelectionSync(true);
    QSet<QUuid> ids = m_selectedIDs;
    if (ids.contains(node->id()))
        ids.remove(node->id());
    else
        ids.insert(node->id());
    setSelectedIDs(ids);
    setSelectedID(node->id());
    setSuppressSelectionSync(false);
}

void FileTreeModel::extendSelection(const FileNodePtr& node)
{
    if (!node)
        return;
    const QList<FileNodePtr> rows = flattened();
    qsizetype anchor = -1;
    qsizetype target = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The range starts at the focused row, which moves to the clicked one afterwards. With the
        // focus on row 2, extending to row 5 adds rows 2 to 5, and extending to row 3 next adds 3
        // to 5 and removes nothing.
        if (m_selectedID && rows.at(i)->id() == *m_selectedID && anchor < 0)
            anchor = i;
        if (rows.at(i)->id() == node->id() && target < 0)
            target = i;
    }
    if (anchor < 0 || target < 0) {
        setSelectedID(node->id());
        return;
    }
    setSuppressSelectionSync(true);
    QSet<QUuid> ids = m_selectedIDs;
    for (qsizetype i = std::min(anchor, target); i <= std::max(anchor, target); ++i)
        ids.insert(rows.at(i)->id());
    setSelectedIDs(ids);
    setSelectedID(node->id());
    setSuppressSelectionSync(false);
}

} // namespace tavik
