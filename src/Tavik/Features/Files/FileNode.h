#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

class FileNode;
using FileNodePtr = std::shared_ptr<FileNode>;

// One row of a file tree. Identity is `id`; a folder listed again gets new child nodes. Nodes are
// shared: a listing that finishes after its folder was replaced still writes into a live object.
class FileNode : public QObject {
    Q_OBJECT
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

    explicit FileNode(Fixed fixed);

    static FileNodePtr make(Fixed fixed) { return std::make_shared<FileNode>(std::move(fixed)); }

    const QUuid& id() const { return m_id; }
    const QString& path() const { return m_fixed.path; }
    const QString& name() const { return m_fixed.name; }
    bool isDirectory() const { return m_fixed.isDirectory; }
    qint64 depth() const { return m_fixed.depth; }
    bool isRoot() const { return m_fixed.isRoot; }
    bool exactName() const { return m_fixed.exactName; }
    // The name as the row shows it: control characters and stray bytes escaped, and a name that
    // may not be the real one marked as such.
    QString shownName() const;

    qint64 size() const { return m_size; }
    const std::optional<QDateTime>& modified() const { return m_modified; }
    bool isExpanded() const { return m_isExpanded; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    // What the last listing of this folder left out, in a sentence; none when it showed everything.
    const std::optional<QString>& listingNote() const { return m_listingNote; }
    // What the row warns of: its listing's failure, else what its listing left out.
    std::optional<QString> warning() const { return m_loadError ? m_loadError : m_listingNote; }
    const QList<FileNodePtr>& children() const { return m_children; }
    bool didLoad() const { return m_didLoad; }

    void setSize(qint64 size);
    void setModified(const std::optional<QDateTime>& modified);
    void setExpanded(bool expanded);
    void setLoading(bool loading);
    void setLoadError(const std::optional<QString>& error);
    void setListingNote(const std::optional<QString>& note);
    void setChildren(QList<FileNodePtr> children);
    void setDidLoad(bool didLoad);

signals:
    void sizeChanged();
    void modifiedChanged();
    void isExpandedChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void listingNoteChanged();
    void childrenChanged();
    void didLoadChanged();

private:
    const QUuid m_id;
    const Fixed m_fixed;
    qint64 m_size = 0;
    std::optional<QDateTime> m_modified;
    bool m_isExpanded = false;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_listingNote;
    QList<FileNodePtr> m_children;
    bool m_didLoad = false;
};

} // namespace tavik
