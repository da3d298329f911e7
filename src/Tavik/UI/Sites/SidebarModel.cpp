/*
 * Follows the catalogue in two stages: m_tree holds the expanded tree without a filter, and m_rows
 * holds what the view shows of it. A store signal sets a flag and starts a zero timer; refresh()
 * then compares the store's lists with the records of the last pass, lists the stale stretches of
 * m_tree again and ends in show(), which filters. A new query or tag goes straight to show() and
 * reads nothing from the store. Session states take a path of their own into m_open and cause
 * repaints, not row changes.
 */
#include "Tavik/UI/Sites/SidebarModel.h"

#include "Tavik/App/AppState.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"

#include <utility>

namespace tavik {

// Mixes the same three fields that equality compares, so equal keys hash alike. A node moved to
// another depth is a different key.
size_t qHash(const SidebarModel::Key& key, size_t seed)
{
    return qHashMulti(seed, key.id, key.depth, key.folder);
}

namespace {

// Names and queries are compared in canonical composition: some imports store Hangul and accented
// letters decomposed, and a typed query comes composed.
QString sidebarSearchForm(const QString& text)
{
    // An "e" followed by a combining acute accent, two code units, becomes the single "é", so
    // contains() finds it for a query typed either way.
    return text.normalized(QString::NormalizationForm_C);
}

// Name, host and query in their search form.
bool sidebarFilterPasses(QStringView name, QStringView host, const QStringList& tags, const QString& query,
                         const std::optional<QString>& selectedTag)
{
    // One hit in name or host is enough, and an empty query skips the test: "web" passes a site
    // named "Shop" whose host is "WEB1".
    if (!query.isEmpty() && !name.contains(query, Qt::CaseInsensitive) &&
        !host.contains(query, Qt::CaseInsensitive))
        return false;
    // Unlike the query, the tag must match whole and in its case: "Prod" does not accept "prod",
    // and a site without tags fails once a tag is selected.
    if (selectedTag && !tags.contains(*selectedTag))
        return false;
    return true;
}

// Compares two lists of node records, as the catalogue keeps them (a new node appended, a removed
// one leaving a gap), and reports each node that differs: (before, after), with null for a node
// added or removed. False when the lists differ otherwise.
template <typename Shape, typename Report>
bool sidebarCompareShapes(const QList<Shape>& before, const QList<Shape>& after, Report report)
{
    // The lengths choose the case: equal, one more or one fewer. A larger difference, such as two
    // nodes added in one turn, returns false with nothing reported.
    const qsizetype n = before.size();
    const qsizetype m = after.size();
    const auto pair = [&](qsizetype i, qsizetype j) {
        // With different ids the position no longer tells which node became which, so the
        // comparison gives up. Reports already made by then are not taken back.
        if (before[i].id != after[j].id)
            return false;
        if (!(before[i] == after[j]))
            report(&before[i], &after[j]);
        return true;
    };
    // [A, B] to [A, B, C] pairs A and B, then reports C as added. An insertion in the middle fails
    // at the first shifted id instead.
    if (m == n || m == n + 1) {
        for (qsizetype i = 0; i < n; ++i)
            if (!pair(i, i))
                return false;
        if (m == n + 1)
            report(nullptr, &after[n]);
        return true;
    }
    if (m == n - 1) {
        // [A, B, C] to [A, C] stops with gone at 1, reports B as removed and pairs the old index 2
        // with the new index 1. If the last node went, gone ends at m, still a valid index in
        // before.
        qsizetype gone = 0;
        while (gone < m && before[gone].id == after[gone].id) {
            // The loop condition has just matched the ids, so the result needs no check; the call
            // is made for its report.
            pair(gone, gone);
            ++gone;
        }
        report(&before[gone], nullptr);
        for (qsizetype j = gone; j < m; ++j)
            if (!pair(j + 1, j))
                return false;
        return true;
    }
    return false;
}

// Brings the records of what was listed up to the catalogue's list, reporting what differs as
// above; false when the lists differ in a way that needs the whole tree walked again (the records
// are then those of the catalogue's list).
template <typename Shape, typename Node, typename Report>
bool sidebarFollowShapes(QList<Shape>& shapes, const QList<Node>& nodes, Report report)
{
    const auto fresh = [&nodes] {
        QList<Shape> out;
        for (const Node& node : nodes)
            out.append(Shape::of(node));
        return out;
    };
    if (shapes.size() != nodes.size()) {
        // The new records are kept even when the comparison fails, so that the next pass starts
        // from the present list and not from an outdated one.
        QList<Shape> now = fresh();
        const bool follows = sidebarCompareShapes(shapes, now, report);
        shapes = std::move(now);
        return follows;
    }
    // The usual change, one node updated in place: compare without making records anew.
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (shapes[i].matches(nodes[i]))
            continue;
        // Equal lengths can hide one node removed and another added in the same turn. The records
        // are then replaced as a whole, since those after this position may be shifted too.
        if (shapes[i].id != nodes[i].id) {
            shapes = fresh();
            return false;
        }
        Shape now = Shape::of(nodes[i]);
        // The report sees the old record in place and the new one on the stack, so the overwrite
        // has to come after it, and the callback must not keep the pointers.
        report(&shapes[i], &now);
        shapes[i] = std::move(now);
    }
    return true;
}

} // namespace

SidebarModel::FolderShape SidebarModel::FolderShape::of(const SiteFolder& folder)
{
    return FolderShape{folder.id, folder.parentID, folder.order, folder.name, folder.isExpanded};
}

// Checks the fields that of() copies, without building a record. A field added to the record but
// left out here could change unnoticed while the list keeps its length.
bool SidebarModel::FolderShape::matches(const SiteFolder& folder) const
{
    return id == folder.id && parent == folder.parentID && order == folder.order && name == folder.name &&
           expanded == folder.isExpanded;
}

SidebarModel::SiteShape SidebarModel::SiteShape::of(const Site& site)
{
    return SiteShape{site.id, site.parentID, site.order, site.name, site.host, site.tags};
}

// Host and tags count because the filter reads them. A change to another part of a site marks
// nothing stale, yet the pass still asks for a repaint.
bool SidebarModel::SiteShape::matches(const Site& site) const
{
    return id == site.id && parent == site.parentID && order == site.order && name == site.name &&
           host == site.host && tags == site.tags;
}

SidebarModel::SidebarModel(AppState& state, QObject* parent) : KeyedListModel(parent), m_state(state)
{
    // Starting a running timer only restarts it, so ten signals in one turn end in one refresh().
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SidebarModel::refresh);
    connect(&m_state.store(), &SiteStore::foldersChanged, this, [this] {
        m_foldersChanged = true;
        m_refreshTimer.start();
    });
    connect(&m_state.store(), &SiteStore::sitesChanged, this, [this] {
        m_sitesChanged = true;
        m_refreshTimer.start();
    });
    // Sessions need no deferred pass, because refreshOpen() leaves the tree and the rows alone.
    connect(&m_state.sessions(), &SessionManager::sessionsChanged, this, &SidebarModel::refreshOpen);
    // The open states come first so that they are already there when the first rows appear.
    // refresh() then walks the whole tree, as m_derived is still false.
    refreshOpen();
    refresh();
}

bool SidebarModel::includes(const Site& site, const QString& query, const std::optional<QString>& selectedTag)
{
    // The filter on kept entries ends in the same function, with search forms prepared beforehand,
    // so both give the same answer for a site.
    return sidebarFilterPasses(sidebarSearchForm(site.name), sidebarSearchForm(site.host), site.tags,
                               sidebarSearchForm(query), selectedTag);
}

// Folders pass whatever the filter says, so a folder stays listed even if none of its sites match.
// The query must already be in search form.
bool SidebarModel::passes(const Entry& entry, const QString& query, const std::optional<QString>& tag)
{
    return entry.key.folder ||
           sidebarFilterPasses(entry.searchName, entry.searchHost, entry.tags, query, tag);
}

SidebarModel::Entry SidebarModel::entryOf(const SiteStore::TreeRow& row)
{
    // A row that holds no folder is taken to hold a site. A folder's host, tags and search forms
    // stay empty because passes() lets folders through before reading them.
    if (const SiteFolder* folder = row.folder())
        return Entry{Key{folder->id, row.depth, true}, folder->name, {}, {}, {}, {}};
    return entryOf(*row.site(), row.depth);
}

SidebarModel::Entry SidebarModel::entryOf(const Site& site, int depth)
{
    // Normalising once per listing spares doing it for each site whenever the query changes.
    return Entry{Key{site.id, depth, false},  site.name, site.host, site.tags, sidebarSearchForm(site.name),
                 sidebarSearchForm(site.host)};
}

void SidebarModel::setFilter(const QString& query, const std::optional<QString>& selectedTag)
{
    // Compared after normalising, so a query that differs only in composition does not filter
    // again.
    const QString searched = sidebarSearchForm(query);
    if (searched == m_query && selectedTag == m_tag)
        return;
    m_query = searched;
    m_tag = selectedTag;
    show();
}

void SidebarModel::refresh()
{
    // A direct call does the work of a pending pass, which would otherwise run again a turn later.
    m_refreshTimer.stop();
    Stale stale;
    stale.everything = !m_derived;
    stale.tags = !m_derived;
    // Taken before the flag is cleared below, as the signal at the end still reports it.
    const bool sitesChanged = m_sitesChanged || !m_derived;
    // Only a list the catalogue reported as changed is compared with what was listed.
    if (m_foldersChanged || !m_derived)
        staleFolders(stale);
    if (sitesChanged)
        staleSites(stale);
    // Cleared before the rows change: a store change made by a listener during show() or the
    // signals sets its flag again and gets a pass of its own.
    m_foldersChanged = false;
    m_sitesChanged = false;
    // Beyond this many parts one walk of the whole tree is cheaper than listing each again.
    constexpr qsizetype mostParts = 16;
    // Ten subtrees and seven site runs make 17 parts, so the whole tree is walked; the top-level
    // run is not counted.
    if (stale.everything || stale.subtrees.size() + stale.siteRuns.size() > mostParts) {
        deriveAll();
    } else {
        // A relisted subtree already brings its present sites. A site run whose folder has left
        // the tree by then finds no row and changes nothing.
        for (const QUuid& folderID : std::as_const(stale.subtrees))
            listSubtree(folderID);
        for (const QUuid& folderID : std::as_const(stale.siteRuns))
            listSites(folderID);
        if (stale.topSites)
            listSites(std::nullopt);
    }
    show();
    // Rows that kept their place may show a renamed or recoloured node.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    // Emitted last so that listeners asking for rows get those of this pass.
    emit catalogueFollowed(sitesChanged, stale.tags);
}

void SidebarModel::staleFolders(Stale& stale)
{
    // A change at the top level has no enclosing folder whose subtree could be listed again, hence
    // the full walk.
    const auto subtreeOf = [&stale](const std::optional<QUuid>& parent) {
        if (parent)
            stale.subtrees.insert(*parent);
        else
            stale.everything = true;
    };
    const bool follows = sidebarFollowShapes(
        m_folderShapes, m_state.store().folders(), [&](const FolderShape* before, const FolderShape* after) {
            if (before && after && before->parent == after->parent && before->order == after->order &&
                before->name == after->name) {
                // Only expanded or collapsed: the folder's own subtree comes or goes.
                stale.subtrees.insert(after->id);
                return;
            }
            // A rename inside A marks A, whose listing includes the folder's own row. A move from
            // A to B marks both, an added folder its new parent and a removed one its old parent.
            if (before)
                subtreeOf(before->parent);
            if (after)
                subtreeOf(after->parent);
        });
    if (!follows)
        stale.everything = true;
}

void SidebarModel::staleSites(Stale& stale)
{
    // A site has nothing below it, so its parent's direct sites are enough; the child folders
    // beside it stay untouched.
    const auto siteRunOf = [&stale](const std::optional<QUuid>& parent) {
        if (parent)
            stale.siteRuns.insert(*parent);
        else
            stale.topSites = true;
    };
    const bool follows = sidebarFollowShapes(m_siteShapes, m_state.store().sites(),
                                             [&](const SiteShape* before, const SiteShape* after) {
                                                 // The null tests must precede the tag comparison. An
                                                 // added or removed site counts as a tag change,
                                                 // since it may bring a tag or take its last use
                                                 // away.
                                                 if (!before || !after || before->tags != after->tags)
                                                     stale.tags = true;
                                                 if (before)
                                                     siteRunOf(before->parent);
                                                 if (after)
                                                     siteRunOf(after->parent);
                                             });
    if (!follows) {
        // The comparison may have stopped before reaching a site with changed tags, so they are
        // assumed to have changed.
        stale.everything = true;
        stale.tags = true;
    }
}

void SidebarModel::deriveAll()
{
    // The predicate accepts every site: m_tree has to hold what the filter hides too, or clearing
    // the query would need another walk.
    m_tree.clear();
    for (const SiteStore::TreeRow& row :
         m_state.store().flattenedTree(std::nullopt, 0, [](const Site&) { return true; }))
        m_tree.append(entryOf(row));
    m_derived = true;
}

qsizetype SidebarModel::folderEntry(const QUuid& folderID) const
{
    for (qsizetype i = 0; i < m_tree.size(); ++i)
        if (m_tree[i].key.folder && m_tree[i].key.id == folderID)
            return i;
    return -1;
}

qsizetype SidebarModel::subtreeEnd(qsizetype folderRow) const
{
    // In a depth-first list a folder's descendants are the deeper rows right after it. For depths
    // 1, 2, 3, 2, 1 and folderRow 0 the result is 4, one past the last descendant. The row must
    // exist.
    const int depth = m_tree[folderRow].key.depth;
    qsizetype end = folderRow + 1;
    while (end < m_tree.size() && m_tree[end].key.depth > depth)
        ++end;
    return end;
}

void SidebarModel::splice(qsizetype from, qsizetype to, QList<Entry> rows)
{
    // The shown rows usually share the kept tree's elements: copy what stays rather than move it.
    const QList<Entry>& old = m_tree;
    // Replaces the half-open range [from, to). With ten rows, replacing 3 to 5 by four rows gives
    // 10 - 2 + 4 = 12. An empty range inserts, and empty rows remove.
    QList<Entry> tree;
    tree.reserve(old.size() - (to - from) + rows.size());
    tree.append(old.sliced(0, from));
    for (Entry& row : rows)
        tree.append(std::move(row));
    tree.append(old.sliced(to));
    m_tree = std::move(tree);
}

void SidebarModel::listSubtree(const QUuid& folderID)
{
    // A folder inside a collapsed one is not in the tree, and neither is what it holds.
    const qsizetype row = folderEntry(folderID);
    if (row < 0)
        return;
    // Read through a const view because a non-const access would detach m_tree from m_rows, which
    // shares its elements while no filter is set.
    const int depth = std::as_const(m_tree)[row].key.depth;
    QList<Entry> rows;
    // A folder that is collapsed or gone from the store leaves rows empty, and the splice then
    // drops its descendants. The folder's own row stays as it is; its parent's listing renews it.
    const auto folder = m_state.store().folder(folderID);
    if (folder && folder->isExpanded)
        for (const SiteStore::TreeRow& tree :
             m_state.store().flattenedTree(folderID, depth + 1, [](const Site&) { return true; }))
            rows.append(entryOf(tree));
    splice(row + 1, subtreeEnd(row), std::move(rows));
}

void SidebarModel::listSites(const std::optional<QUuid>& parent)
{
    // Without a parent the range is the whole tree at depth 0.
    qsizetype first = 0;
    qsizetype end = m_tree.size();
    int depth = 0;
    if (parent) {
        const qsizetype row = folderEntry(*parent);
        const auto folder = m_state.store().folder(*parent);
        if (row < 0 || !folder || !folder->isExpanded)
            return;
        first = row + 1;
        end = subtreeEnd(row);
        depth = std::as_const(m_tree)[row].key.depth + 1;
    }
    // A folder's sites follow its child folders and their subtrees.
    qsizetype start = end;
    // Scanning back from the end finds the old run. Under a folder at row 0 with depths 1
    // (folder), 2, 1, 1 after it, end is 5 and start stops at 3, on the deeper site. With no sites
    // yet, start equals end and the new ones are inserted there.
    const QList<Entry>& tree = m_tree;
    while (start > first && !tree[start - 1].key.folder && tree[start - 1].key.depth == depth)
        --start;
    QList<Entry> rows;
    for (const Site& site : m_state.store().childSites(parent))
        rows.append(entryOf(site, depth));
    splice(start, end, std::move(rows));
}

void SidebarModel::show()
{
    QList<Entry> next;
    if (m_query.isEmpty() && !m_tag) {
        next = m_tree; // shared, not copied
    } else {
        for (const Entry& entry : std::as_const(m_tree))
            if (passes(entry, m_query, m_tag))
                next.append(entry);
    }
    // The key leaves out the name, so a renamed node keeps its row; refresh() asks for the
    // repaint.
    replaceRows(m_rows, std::move(next), [](const Entry& entry) { return entry.key; });
}

std::optional<ConnectionState::Kind> SidebarModel::openState(const QUuid& siteID) const
{
    const auto found = m_open.constFind(siteID);
    if (found == m_open.cend())
        return std::nullopt;
    return *found;
}

void SidebarModel::refreshOpen()
{
    // How far a session has come; of one site's sessions the furthest decides.
    const auto rank = [](ConnectionState::Kind kind) {
        // A failed session ranks below an idle one, so a site with one failed and one connecting
        // session shows as connecting. On a tie the session met first stays.
        switch (kind) {
        case ConnectionState::Kind::failed:
            return 0;
        case ConnectionState::Kind::idle:
            return 1;
        case ConnectionState::Kind::connecting:
            return 2;
        case ConnectionState::Kind::connected:
            return 3;
        }
        return 0;
    };
    // The watches are rebuilt from the present sessions. Without the disconnect, a session that
    // stays would call this once more per state change after each run.
    for (const auto& connection : std::as_const(m_sessionWatches))
        disconnect(connection);
    m_sessionWatches.clear();
    QHash<QUuid, ConnectionState::Kind> open;
    for (const auto& session : m_state.sessions().sessions()) {
        m_sessionWatches.append(
            connect(session.get(), &Session::stateChanged, this, &SidebarModel::refreshOpen));
        const ConnectionState::Kind kind = session->state().kind();
        const auto known = open.constFind(session->site().id);
        if (known == open.cend() || rank(kind) > rank(*known))
            open.insert(session->site().id, kind);
    }
    // A session change that leaves each site's furthest state alone needs no repaint.
    if (open == m_open)
        return;
    m_open = std::move(open);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: depth is data of a row, so no row has children for the view.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
        return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    return m_rows[index.row()].name;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    // Rows can be dragged, but only folders take drops. Selectable is not among the flags, so the
    // view's own selection does not apply to them.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (key(index.row()).folder)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

std::optional<FolderRow> SidebarModel::folderRow(int row) const
{
    if (row < 0 || row >= m_rows.size() || !m_rows[row].key.folder)
        return std::nullopt;
    // Between a store change and the pass that follows it, a row can outlast its node; the lookup
    // then gives none.
    const auto folder = m_state.store().folder(m_rows[row].key.id);
    if (!folder)
        return std::nullopt;
    return FolderRow(m_state, *folder, m_rows[row].key.depth);
}

std::optional<SiteRow> SidebarModel::siteRow(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].key.folder)
        return std::nullopt;
    const auto site = m_state.store().site(m_rows[row].key.id);
    if (!site)
        return std::nullopt;
    return SiteRow(m_state, *site, m_rows[row].key.depth);
}

int SidebarModel::rowOf(const QUuid& id) const
{
    // Searches the shown rows, so a node filtered out or inside a collapsed folder gives -1
    // although the store has it.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key.id == id)
            return int(i);
    return -1;
}

} // namespace tavik
