#pragma once

#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/Listing/RemoteListing.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class ListingRows;
class ServerTransport;

// One side's folder tree of a session: its roots (the folder it was opened on and the pinned
// folders, newest pin first), the focused row and the selected rows, the drill-in history and
// the tree or flat view. Lives on the main thread; own it with std::make_shared so that listings
// under way keep it alive.
//
// It keeps the shown rows (`flattened`) up to date as its nodes change, and says which rows came
// or went, so that a view of a folder of any size pays for what changed, not for every row.
class FileTreeModel : public QObject,
                      public FileNode::Watcher,
                      public std::enable_shared_from_this<FileTreeModel> {
    Q_OBJECT
public:
    enum class Source { local, remote };
    enum class ViewMode { tree, flat };

    FileTreeModel(Source source, std::shared_ptr<ServerTransport> transport);
    ~FileTreeModel() override;

    Source source() const { return m_source; }
    const std::shared_ptr<ServerTransport>& transport() const { return m_transport; }
    // The transport later listings go through (a session reconnecting to changed settings); a
    // listing under way keeps the one it started with.
    void setTransport(std::shared_ptr<ServerTransport> transport) { m_transport = std::move(transport); }

    const QList<FileNodePtr>& roots() const { return m_roots; }
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    const QSet<QUuid>& selectedIDs() const { return m_selectedIDs; }
    bool suppressSelectionSync() const { return m_suppressSelectionSync; }
    const QList<QStringList>& rootHistory() const { return m_rootHistory; }
    ViewMode viewMode() const { return m_viewMode; }
    const FileNodePtr& flatBase() const { return m_flatBase; }

    // Called after every successful listing, and after a folder was expanded by toggle().
    std::function<void()> onDidLoad;
    std::function<void(const QString& path)> onDidExpand;
    // Called with a folder's path and a sentence when its listing held entries that cannot be
    // shown (a name with "/" or NUL) or did not show the whole folder (the server could not look at
    // some entries, or the listing was cut short), again only when what was left out changes.
    std::function<void(const QString& path, const QString& note)> onEntriesLeftOut;

    // Focuses a row; unless suppressSelectionSync is set, the selection becomes just that row.
    void setSelectedID(const std::optional<QUuid>& id);
    void setSelectedIDs(const QSet<QUuid>& ids);

    // --- roots, listing and the visible rows ---
    void setRoots(const QStringList& paths);
    void togglePin(const QString& path);
    bool ensurePin(const QString& path);
    void toggle(const FileNodePtr& node);
    void refresh(const FileNodePtr& node);
    void invalidate(const QString& path);
    QCoro::Task<> reloadRoots();
    QCoro::Task<> load(FileNodePtr node);

    // Lists a local folder: every entry but "." and "..", hidden ones included. A link to a
    // folder counts as a folder; sizes and times are the entry's own. On failure returns nothing
    // and puts the system's description into *error.
    static std::optional<QList<RemoteEntry>> localEntries(const QString& path, QString* error = nullptr);

    QList<FileNodePtr> flattened() const { return m_rows; }
    // The same rows, for a view that reads them one at a time.
    const QList<FileNodePtr>& rows() const { return m_rows; }
    // The folder commands work in: the one the flat view shows, else the focused folder or the
    // folder of the focused file, else the first root; none without roots.
    FileNodePtr currentFolder() const;
    // Its path, "~" without roots.
    QString currentPath() const;
    QList<FileNodePtr> selectedNodes() const;

    // --- flat view, drill-in history, multi-selection ---
    void toggleViewMode();
    FileNodePtr flatCurrent() const;
    void descendFlat(const FileNodePtr& node);
    void ascendFlat();
    void pushRootHistory();
    std::optional<QStringList> popRootHistory();
    void toggleInSelection(const FileNodePtr& node);
    void extendSelection(const FileNodePtr& node);

    // --- navigation ---
    FileNodePtr selectedNode() const;
    void moveSelection(qint64 step);
    void selectLast();
    void expandOrDescend();
    void collapseOrAscend();
    FileNodePtr parent(const FileNodePtr& node) const;
    void typeAhead(const QString& text);
    void expandRecursively(const FileNodePtr& node, int maxDepth);
    void zoomIntoSelection();
    void zoomOut();
    void reveal(const QString& path);
    QCoro::Task<> restore(QStringList expandedPaths);
    QStringList expandedPaths() const;

signals:
    void rootsChanged();
    void selectedIDChanged();
    void selectedIDsChanged();
    void suppressSelectionSyncChanged();
    void rootHistoryChanged();
    void viewModeChanged();
    void flatBaseChanged();
    // The shown rows first..last are about to come in or go, or just did.
    void rowsAboutToBeInserted(qsizetype first, qsizetype last);
    void rowsInserted(qsizetype first, qsizetype last);
    void rowsAboutToBeRemoved(qsizetype first, qsizetype last);
    void rowsRemoved(qsizetype first, qsizetype last);
    // A node of this tree changed; its row, when shown, may look different.
    void nodeChanged(const tavik::FileNode* node, tavik::FileNode::Change change);

private:
    void onNodeChanged(FileNode& node, FileNode::Change change) override;
    QString normalized(const QString& path) const;
    FileNodePtr makeRoot(const QString& path, const QString& name);
    QList<FileNodePtr> makeRoots(const QStringList& paths);
    // New roots in place of the old, listed once on either side.
    void replaceRoots(const QStringList& paths);
    // Shown with its rows: expanded, or the folder the flat view shows.
    bool isOpen(const FileNode& folder) const;
    // Whether each folder above the node still holds it, up to one of the roots.
    bool holds(const FileNode& node) const;
    // A folder of the tree at this path, looked for from the roots down.
    FileNodePtr folderAt(const QString& path) const;
    // The flat view keeps showing `shown` while the tree holds it; otherwise the nearest folder
    // at its path or above that the tree holds, else the first root.
    void keepShowing(const FileNodePtr& shown);
    void setRootList(QList<FileNodePtr> roots);
    void setViewMode(ViewMode mode);
    void setFlatBase(FileNodePtr node);
    void setSuppressSelectionSync(bool suppress);
    void startLoad(const FileNodePtr& node);
    void listAgainIfChanged(const FileNodePtr& node);
    void startReloadRoots();
    QCoro::Task<RemoteListing> listing(const QString& path, std::weak_ptr<ListingRows> rows);
    QList<FileNodePtr> ensureSelection();
    QCoro::Task<> expandWalk(FileNodePtr node, int remaining);
    QCoro::Task<> descend(FileNodePtr root, QString target);
    FileNodePtr firstRootContaining(const QString& path) const;
    qsizetype rowOf(const QUuid& id) const;
    bool isShown(const FileNode& node) const;
    void showRows();
    void showRowsBelow(const FileNode& node);
    void replaceRows(qsizetype first, qsizetype count, QList<FileNodePtr> fresh);

    const Source m_source;
    std::shared_ptr<ServerTransport> m_transport;
    QList<FileNodePtr> m_roots;
    std::optional<QUuid> m_selectedID;
    QSet<QUuid> m_selectedIDs;
    bool m_suppressSelectionSync = false;
    QList<QStringList> m_rootHistory;
    ViewMode m_viewMode = ViewMode::tree;
    FileNodePtr m_flatBase;
    QList<FileNodePtr> m_rows;
    // Folders that changed while they were being listed.
    QSet<QUuid> m_listAgain;
    // Where the focused row was last found.
    mutable qsizetype m_rowHint = 0;
};

} // namespace tavik
