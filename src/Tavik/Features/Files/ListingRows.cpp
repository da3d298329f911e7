#include "Tavik/Features/Files/ListingRows.h"

#include "Tavik/Features/Files/NameOrder.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"

#include <algorithm>
#include <utility>

namespace tavik {

namespace {

// Enough for the sentence about them, which names the first three and says whether there were more.
constexpr qsizetype leftOutShownMost = 4;

} // namespace

ListingRows::ListingRows(const FileNode& folder)
    : m_depth(folder.depth() + 1), m_old(folder.children()), m_oldByName(m_old.size()),
      m_namedAs(std::size_t(m_old.size()), -1)
{
    const auto oldName = [this](qsizetype row) -> const QString& { return m_old.at(row)->name(); };
    while (m_oldByName.count() < m_old.size())
        m_oldByName.addNext(oldName);
    // A folder listed again mostly lists what it had.
    m_rows.reserve(m_old.size());
}

void ListingRows::take(QList<RemoteEntry>& entries)
{
    const auto oldName = [this](qsizetype row) -> const QString& { return m_old.at(row)->name(); };
    for (RemoteEntry& entry : entries) {
        ++m_entriesTaken;
        if (!PathWords::isSafeEntryName(entry.name)) {
            // A name with "/" or NUL left out is said; the folder itself and its parent are no news.
            if (!entry.name.isEmpty() && entry.name != QLatin1String(".") &&
                entry.name != QLatin1String("..")) {
                if (++m_leftOutCount <= leftOutShownMost)
                    m_leftOutShown.append(DisplayName::of(entry.name));
            }
            entry = RemoteEntry();
            continue;
        }
        // An old row of the name that no entry has named yet, and the row of an earlier entry of the
        // name when the folder had it (twins of names it did not have are found at the end).
        qsizetype old = -1;
        qsizetype twin = -1;
        bool known = false;
        m_oldByName.visit(entry.name, oldName, [&](qsizetype row) {
            known = true;
            const std::int32_t named = m_namedAs[std::size_t(row)];
            if (named >= 0)
                twin = named;
            else if (old < 0)
                old = row;
            return old >= 0 && twin >= 0;
        });
        const qsizetype at = m_rows.size();
        const bool isDirectory = entry.kind.isDirectory();
        FileNodePtr row;
        if (old >= 0) {
            m_namedAs[std::size_t(old)] = std::int32_t(at);
            const FileNodePtr& was = m_old.at(old);
            // A kept folder is listed again when it is open, and on its next opening otherwise, so
            // nothing below it stays stale.
            if (was->isDirectory() == isDirectory && was->exactName() == entry.exactName) {
                if (isDirectory)
                    was->setDidLoad(false);
                was->setSize(entry.size);
                was->setModified(entry.modified);
                row = was;
            }
        }
        if (!row)
            row = FileNode::makeEntry(std::move(entry.name), isDirectory, entry.exactName, m_depth,
                                      entry.size, std::move(entry.modified));
        // Its texts go now, not with the whole list.
        entry = RemoteEntry();
        if (twin >= 0) {
            m_twins.push_back(twin);
            m_twins.push_back(at);
        }
        m_rows.append(std::move(row));
        m_unknownName.push_back(!known);
    }
    QList<RemoteEntry>().swap(entries);
}

// Found once all rows are in, so that no lookup of them grows with the listing while it comes.
void ListingRows::findTwinsAmongUnknownNames()
{
    std::vector<std::int32_t> rows;
    rows.reserve(std::size_t(std::count(m_unknownName.cbegin(), m_unknownName.cend(), true)));
    for (std::size_t at = 0; at < m_unknownName.size(); ++at)
        if (m_unknownName[at])
            rows.push_back(std::int32_t(at));
    m_unknownName = {};
    const auto nameOf = [&](qsizetype k) -> const QString& {
        return m_rows.at(rows[std::size_t(k)])->name();
    };
    RowSlots byName(qsizetype(rows.size()));
    while (byName.count() < qsizetype(rows.size())) {
        const qsizetype k = byName.count();
        byName.visit(nameOf(k), nameOf, [&](qsizetype twin) {
            m_twins.push_back(rows[std::size_t(twin)]);
            m_twins.push_back(rows[std::size_t(k)]);
            return true;
        });
        byName.addNext(nameOf);
    }
}

QList<FileNodePtr> ListingRows::finish()
{
    // The rows below the folder that the listing did not name go once the folder lets go of them;
    // kept here they would outlive it.
    m_old = {};
    m_oldByName = RowSlots();
    m_namedAs = {};
    findTwinsAmongUnknownNames();
    for (const qsizetype at : std::exchange(m_twins, {})) {
        const FileNodePtr& row = m_rows.at(at);
        if (row->exactName())
            m_rows[at] = FileNode::makeEntry(row->name(), row->isDirectory(), false, m_depth, row->size(),
                                             row->modified());
    }
    QList<FileNodePtr> rows = std::exchange(m_rows, {});
    // A partition takes room for every row, even when it has nothing to move.
    const auto isDirectory = [](const FileNodePtr& row) { return row->isDirectory(); };
    const auto folders = std::is_partitioned(rows.begin(), rows.end(), isDirectory)
                             ? std::partition_point(rows.begin(), rows.end(), isDirectory)
                             : std::stable_partition(rows.begin(), rows.end(), isDirectory);
    const auto nameOf = [](const FileNodePtr& row) -> const QString& { return row->name(); };
    NameOrder::sort(rows.begin(), folders, nameOf);
    NameOrder::sort(folders, rows.end(), nameOf);
    return rows;
}

} // namespace tavik
