#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

class FileNode;
using FileNodePtr = std::shared_ptr<FileNode>;

// One row of a file tree. Identity is `id`; a folder listed again gets new child nodes. Nodes are
// shared: a listing that finishes after its folder was replaced still writes into a live object.
//
// A folder may hold hundreds of thousands of rows, so a row keeps little: a listed row's path is
// its folder's path and its name, and what only folders or rare rows need lives apart. A change
// is told to the watcher of the tree the node hangs in, not through a channel of its own.
class FileNode {
    struct EntryTag {
        explicit EntryTag() = default;
    };

public:
    struct Fixed {
        QString path;
        QString name;
        bool isDirectory = false;
        qint64 depth = 0;
        bool isRoot = false;
        // False when the listing may have shown the name otherwise than the server holds it.
        bool exactName = true;
    };

    enum class Change { size, modified, expanded, loading, loadError, listingNote, children, didLoad };

    // Hears every change of a root it watches and of the nodes below it.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void onNodeChanged(FileNode& node, Change change) = 0;
    };

    explicit FileNode(Fixed fixed);
    FileNode(EntryTag, QString name, bool isDirectory, bool exactName, qint64 depth);
    ~FileNode();
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    static FileNodePtr make(Fixed fixed) { return std::make_shared<FileNode>(std::move(fixed)); }
    // A row of a folder's listing: its path follows from the folder that takes it as a child.
    static FileNodePtr makeEntry(QString name, bool isDirectory, bool exactName, qint64 depth, qint64 size,
                                 std::optional<QDateTime> modified);

    const QUuid& id() const { return m_id; }
    QString path() const;
    const QString& name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }
    qint64 depth() const { return m_depth; }
    bool isRoot() const { return m_isRoot; }
    bool exactName() const { return m_exactName; }
    // The name as the row shows it: control characters and stray bytes escaped, and a name that
    // may not be the real one marked as such.
    QString shownName() const;
    // The folder whose children hold this node; none for a root, a node made on its own, and a row
    // its folder has let go of.
    FileNode* parent() const { return m_parent; }

    qint64 size() const { return m_size; }
    const std::optional<QDateTime>& modified() const { return m_modified; }
    bool isExpanded() const { return m_isExpanded; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const;
    // What the last listing of this folder left out, in a sentence; none when it showed everything.
    const std::optional<QString>& listingNote() const;
    // What the row warns of: its listing's failure, else what its listing left out.
    std::optional<QString> warning() const { return loadError() ? loadError() : listingNote(); }
    const QList<FileNodePtr>& children() const;
    bool didLoad() const { return m_didLoad; }

    void setSize(qint64 size);
    void setModified(const std::optional<QDateTime>& modified);
    void setExpanded(bool expanded);
    void setLoading(bool loading);
    void setLoadError(const std::optional<QString>& error);
    void setListingNote(const std::optional<QString>& note);
    void setChildren(QList<FileNodePtr> children);
    void setDidLoad(bool didLoad);
    // Makes `watcher` hear the changes of this node and of every node below it.
    void setWatcher(std::weak_ptr<Watcher> watcher);

private:
    // What few rows need: a folder's listing state and children, a path of its own, the watcher.
    struct Rare {
        QList<FileNodePtr> children;
        std::optional<QString> loadError;
        std::optional<QString> listingNote;
        std::optional<QString> path;
        std::weak_ptr<Watcher> watcher;
    };

    Rare& rare();
    void notify(Change change);
    // Called by the folder letting go of this node while others may still hold it.
    void leave(const QString& folderPath);
    // Lets go of those of `children` that no longer hang here.
    void letGo(const QList<FileNodePtr>& children);

    const QUuid m_id;
    QString m_name;
    FileNode* m_parent = nullptr;
    qint64 m_size = 0;
    std::optional<QDateTime> m_modified;
    std::unique_ptr<Rare> m_rare;
    qint32 m_depth = 0;
    bool m_isDirectory : 1 = false;
    bool m_isRoot : 1 = false;
    bool m_exactName : 1 = true;
    bool m_isExpanded : 1 = false;
    bool m_isLoading : 1 = false;
    bool m_didLoad : 1 = false;
    bool m_kept : 1 = false;
};

} // namespace tavik
