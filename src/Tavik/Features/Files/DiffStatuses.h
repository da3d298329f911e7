#pragma once

#include "Tavik/Features/Files/DiffStatus.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {

// The comparison's answers by relative path: names in Form C joined with "/", the root ("")
// never holding one. Stored as the tree the paths spell: each entry keeps its own name and its
// parent entry, and each folder a table of its children's names, so no path is built while the
// answers are gathered and a folder's lookups stay within its own table. Names never hold "/"
// (the trees refuse such names), so a path's parts are its names. Two sets of answers are equal
// when they give the same paths the same answers.
class DiffStatuses {
public:
    using Entry = std::uint32_t;
    // The parent of the entries of the first level.
    static constexpr Entry root = 0xFFFFFFFFu;

    // Makes room for `count` more children below `parent` at once (entry() makes room as it goes).
    void makeRoom(Entry parent, std::size_t count);
    // The entry of `name` below `parent`, made with the answer unknown when there is none yet.
    // `hash` is nameHash(name).
    Entry entry(Entry parent, QStringView name, std::uint32_t hash);
    void setStatus(Entry entry, DiffStatus status) { m_records[entry].status = status; }
    // Asks for the memory entry(parent, name, hash) reads first.
    void prefetch(Entry parent, std::uint32_t hash) const
    {
        const std::uint32_t folder = folderOf(parent);
        if (folder != noFolder && !m_folders[folder].table.empty()) {
            const Folder& f = m_folders[folder];
            __builtin_prefetch(f.table.data() + (hash & f.mask));
        }
    }

    static std::uint32_t nameHash(QStringView name);

    qsizetype size() const { return static_cast<qsizetype>(m_records.size()); }
    bool isEmpty() const { return m_records.empty(); }
    // The answer stored for a relative path in Form C.
    std::optional<DiffStatus> find(QStringView relativePath) const;
    bool contains(const QString& relativePath) const { return find(relativePath).has_value(); }

    // Every path with its answer, parents before their children.
    template <class Visit> void forEach(Visit&& visit) const
    {
        std::vector<QString> paths(m_records.size());
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            const Record& record = m_records[i];
            const QString name = nameOf(record).toString();
            paths[i] = record.parent == root ? name : paths[record.parent] + u'/' + name;
            visit(paths[i], record.status);
        }
    }

    friend bool operator==(const DiffStatuses& a, const DiffStatuses& b);

private:
    static constexpr std::uint32_t noFolder = 0xFFFFFFFFu;

    struct Record {
        const char16_t* name;
        std::uint32_t nameLength;
        Entry parent;
        std::uint32_t nameHash;
        std::uint32_t folder; // the table of its children, noFolder while it has none
        DiffStatus status;
    };
    // One folder's table: open addressing, each slot an entry's number plus one (0 for a free
    // slot), never more than half full.
    struct Folder {
        std::vector<Entry> table;
        std::uint32_t mask = 0;
        std::uint32_t used = 0;
    };

    QStringView nameOf(const Record& record) const
    {
        return QStringView(record.name, static_cast<qsizetype>(record.nameLength));
    }
    std::uint32_t folderOf(Entry parent) const
    {
        return parent == root ? m_rootFolder : m_records[parent].folder;
    }
    // The entry of `name` in the folder's table, or none.
    std::optional<Entry> lookup(std::uint32_t folder, QStringView name, std::uint32_t hash) const;
    // A lasting copy of a name.
    const char16_t* keep(QStringView name);

    // Grown in blocks, so that neither entries nor names move while the answers are gathered:
    // nothing is copied twice and no size has to be known beforehand.
    std::deque<Record> m_records;
    std::vector<std::unique_ptr<char16_t[]>> m_nameBlocks;
    std::size_t m_nameBlockFree = 0;
    std::vector<Folder> m_folders;
    std::uint32_t m_rootFolder = noFolder;
};

} // namespace tavik
