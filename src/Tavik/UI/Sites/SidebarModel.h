#pragma once

#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/ConnectionState.h"
#include "Tavik/UI/Sites/FolderRow.h"
#include "Tavik/UI/Sites/SiteRow.h"
#include "Tavik/UI/Widgets/KeyedListModel.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <optional>

namespace tavik {

class AppState;

// The sidebar's rows as one flat list: the catalogue's flattened tree (child folders first, a
// folder's subtree only while it is expanded) with the sites the search and the tag let through.
// The model keeps the whole expanded tree, small records of what the filter reads, and follows
// the catalogue a turn after it changes (a burst of changes costs one pass): a folder expanded or
// collapsed, or a site renamed, added, moved or removed, lists that folder's part of the tree
// again; only changes at the top level or beyond a handful of folders walk the whole tree. The
// filter then walks the kept tree. Either reaches the list as the smallest change that describes
// it. What a row draws beyond its name is read from the catalogue when it is painted.
class SidebarModel : public KeyedListModel {
    Q_OBJECT
public:
    // What names a row: the node, its kind and its depth (the row identity of the tree query).
    struct Key {
        QUuid id;
        int depth = 0;
        bool folder = false;
        bool operator==(const Key&) const = default;
    };
    // One row of the tree with what the filter reads.
    struct Entry {
        Key key;
        QString name;
        QString host;
        QStringList tags;
        // Name and host as the search compares them.
        QString searchName;
        QString searchHost;
    };

    explicit SidebarModel(AppState& state, QObject* parent = nullptr);

    // The site filter: the query in the name or else the host (case-insensitive, as typed, both
    // in canonical composition), and the selected tag exactly.
    static bool includes(const Site& site, const QString& query, const std::optional<QString>& selectedTag);

    void setFilter(const QString& query, const std::optional<QString>& selectedTag);
    // Follows the catalogue now rather than a turn later.
    void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Entry& entry(int row) const { return m_rows[row]; }

signals:
    // The rows follow the catalogue again: after every pass, with what the pass met.
    void catalogueFollowed(bool sitesChanged, bool tagsChanged);

public:
    Key key(int row) const { return m_rows[row].key; }
    // The row with the node as the catalogue holds it now, as the list paints it and runs its
    // gestures; none for the other kind, or when the node has just gone.
    std::optional<FolderRow> folderRow(int row) const;
    std::optional<SiteRow> siteRow(int row) const;
    // The row that shows the node, or -1.
    int rowOf(const QUuid& id) const;
    bool isOpen(const QUuid& siteID) const { return m_open.contains(siteID); }
    // Where the site's open session stands (of several, the one furthest along); none when the
    // site has no session.
    std::optional<ConnectionState::Kind> openState(const QUuid& siteID) const;

private:
    // What of a node decides its place in the tree and whether the filter passes it.
    struct FolderShape {
        QUuid id;
        std::optional<QUuid> parent;
        qint64 order = 0;
        QString name;
        bool expanded = false;
        bool operator==(const FolderShape&) const = default;
        static FolderShape of(const SiteFolder& folder);
        bool matches(const SiteFolder& folder) const;
    };
    struct SiteShape {
        QUuid id;
        std::optional<QUuid> parent;
        qint64 order = 0;
        QString name;
        QString host;
        QStringList tags;
        bool operator==(const SiteShape&) const = default;
        static SiteShape of(const Site& site);
        bool matches(const Site& site) const;
    };
    // The parts of the tree to list again: a folder's whole subtree, or only the sites directly
    // in a folder (none: the top level).
    struct Stale {
        bool everything = false;
        QSet<QUuid> subtrees;
        QSet<QUuid> siteRuns;
        bool topSites = false;
        bool tags = false; // some site's tags may have changed
    };

    static Entry entryOf(const SiteStore::TreeRow& row);
    static Entry entryOf(const Site& site, int depth);
    static bool passes(const Entry& entry, const QString& query, const std::optional<QString>& tag);
    void staleFolders(Stale& stale);
    void staleSites(Stale& stale);
    void deriveAll();
    void listSubtree(const QUuid& folderID);
    void listSites(const std::optional<QUuid>& parent);
    // The kept tree's row of the folder, or -1; the end of its subtree.
    qsizetype folderEntry(const QUuid& folderID) const;
    qsizetype subtreeEnd(qsizetype folderRow) const;
    void splice(qsizetype from, qsizetype to, QList<Entry> rows);
    void show();
    void refreshOpen();

    AppState& m_state;
    QString m_query; // in the search form
    std::optional<QString> m_tag;
    QList<Entry> m_tree;
    QList<FolderShape> m_folderShapes;
    QList<SiteShape> m_siteShapes;
    bool m_derived = false;
    // Which of the catalogue's two lists changed since the last pass.
    bool m_foldersChanged = false;
    bool m_sitesChanged = false;
    QList<Entry> m_rows;
    QHash<QUuid, ConnectionState::Kind> m_open;
    QList<QMetaObject::Connection> m_sessionWatches;
    QTimer m_refreshTimer;
};

size_t qHash(const SidebarModel::Key& key, size_t seed = 0);

} // namespace tavik
