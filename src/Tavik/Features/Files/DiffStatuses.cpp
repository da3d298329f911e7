/*
 * Stores a tree of names with a status each, in one flat list of records plus a small
 * open-addressed hash table per folder. An entry is an index into that list; a table slot holds
 * the entry plus one, so that 0 can mean empty. Adding a name makes room in its parent's table,
 * probes for it and appends a record if it is new, which puts parents before their children.
 * Looking up a path walks from table to table, one name at a time.
 */
#include "Tavik/Features/Files/DiffStatuses.h"

#include <algorithm>
#include <cstring>

namespace tavik {

namespace {

// Compares code units exactly, so callers must bring both names to the same Unicode form first, as
// DiffIndex does with Form C. The empty case keeps a null pointer away from memcmp.
bool sameName(QStringView a, QStringView b)
{
    return a.size() == b.size() &&
           (a.isEmpty() ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(QChar)) == 0);
}

} // namespace

// Copies the name into a shared block and returns where it lies. Records keep that pointer, which
// stays valid because blocks are neither resized nor moved when the list of blocks grows. The copy
// has no terminator, so the length must be kept beside it.
const char16_t* DiffStatuses::keep(QStringView name)
{
    constexpr std::size_t blockUnits = 32768;
    const auto length = static_cast<std::size_t>(name.size());
    if (length > m_nameBlockFree || m_nameBlocks.empty()) {
        const std::size_t units = std::max(blockUnits, length);
        m_nameBlocks.push_back(std::make_unique_for_overwrite<char16_t[]>(units));
        m_nameBlockFree = units;
        if (units > blockUnits) {
            // A name longer than a block has a block of its own; the next name starts a new one.
            m_nameBlockFree = 0;
            std::copy_n(name.utf16(), length, m_nameBlocks.back().get());
            return m_nameBlocks.back().get();
        }
    }
    // The offset is what the block has used: after a first name of 10 units, 32758 are free and
    // the next name starts at 10.
    char16_t* at = m_nameBlocks.back().get() + (blockUnits - m_nameBlockFree);
    std::copy_n(name.utf16(), length, at);
    m_nameBlockFree -= length;
    return at;
}

std::uint32_t DiffStatuses::nameHash(QStringView name)
{
    // Four units at a time, each word folded in with a multiply whose high half is mixed down,
    // then the length; the low bits pick the slot, so they depend on every unit.
    const char16_t* units = name.utf16();
    const auto count = static_cast<std::size_t>(name.size());
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    // Up to three left-over units fill the low 48 bits, leaving the top byte to the length. The
    // length tells apart names that differ only by trailing zero units.
    std::uint64_t rest = 0;
    for (unsigned shift = 0; i < count; ++i, shift += 16)
        rest |= std::uint64_t(units[i]) << shift;
    h = (h ^ rest ^ (std::uint64_t(count) << 56)) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Prepares the parent's table for count more names, creating the table on first use. Entries keep
// their numbers when it grows; only their slots change.
void DiffStatuses::makeRoom(Entry parent, std::size_t count)
{
    std::uint32_t index = folderOf(parent);
    if (index == noFolder) {
        index = static_cast<std::uint32_t>(m_folders.size());
        m_folders.emplace_back();
        if (parent == root)
            m_rootFolder = index;
        else
            m_records[parent].folder = index;
    }
    Folder& folder = m_folders[index];
    // Twice the names expected, so a table is at most half full and a probe always meets an empty
    // slot to stop at.
    const std::size_t needed = (std::size_t(folder.used) + count) * 2;
    if (needed <= folder.table.size())
        return;
    // Sizes are powers of two so that the mask can stand in for a modulo: five names in a new
    // folder need 10 slots and get 16, with mask 15.
    std::size_t grown = 4;
    while (grown < needed)
        grown *= 2;
    std::vector<Entry> table(grown, 0);
    const auto mask = static_cast<std::uint32_t>(grown - 1);
    for (const Entry held : folder.table) {
        if (held == 0)
            continue;
        // The stored hash is enough here: held names are already distinct, so no text is compared.
        std::size_t slot = m_records[held - 1].nameHash & mask;
        while (table[slot] != 0)
            slot = (slot + 1) & mask;
        table[slot] = held;
    }
    folder.table = std::move(table);
    folder.mask = mask;
}

std::optional<DiffStatuses::Entry> DiffStatuses::lookup(std::uint32_t folder, QStringView name,
                                                        std::uint32_t hash) const
{
    if (folder == noFolder)
        return std::nullopt;
    const Folder& f = m_folders[folder];
    // A folder can exist with an empty table, which must not be probed.
    if (f.used == 0)
        return std::nullopt;
    std::size_t slot = hash & f.mask;
    while (const Entry held = f.table[slot]) {
        const Record& record = m_records[held - 1];
        if (record.nameHash == hash && sameName(nameOf(record), name))
            return held - 1;
        slot = (slot + 1) & f.mask;
    }
    return std::nullopt;
}

DiffStatuses::Entry DiffStatuses::entry(Entry parent, QStringView name, std::uint32_t hash)
{
    // Room is made before probing, because growing changes the mask and would make a slot found
    // earlier wrong.
    if (folderOf(parent) == noFolder ||
        (std::size_t(m_folders[folderOf(parent)].used) + 1) * 2 > m_folders[folderOf(parent)].table.size())
        makeRoom(parent, 1);
    Folder& folder = m_folders[folderOf(parent)];
    std::size_t slot = hash & folder.mask;
    while (const Entry held = folder.table[slot]) {
        const Record& record = m_records[held - 1];
        if (record.nameHash == hash && sameName(nameOf(record), name))
            return held - 1;
        slot = (slot + 1) & folder.mask;
    }
    // New entries are numbered consecutively; the folder walk in DiffIndex relies on this to index
    // its marks.
    const auto made = static_cast<Entry>(m_records.size());
    m_records.push_back(Record{keep(name), static_cast<std::uint32_t>(name.size()), parent, hash, noFolder,
                               DiffStatus::unknown});
    folder.table[slot] = made + 1;
    ++folder.used;
    return made;
}

// For "src/a.txt" it finds "src" in the root's table, then "a.txt" in the table of "src". The path
// must be in the same Unicode form as the stored names. An empty path has no answer, as the root
// has no record.
std::optional<DiffStatus> DiffStatuses::find(QStringView relativePath) const
{
    if (relativePath.isEmpty())
        return std::nullopt;
    std::uint32_t folder = m_rootFolder;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = relativePath.indexOf(u'/', start);
        const QStringView name =
            relativePath.mid(start, slash < 0 ? relativePath.size() - start : slash - start);
        const auto found = lookup(folder, name, nameHash(name));
        if (!found)
            return std::nullopt;
        if (slash < 0)
            return m_records[*found].status;
        folder = m_records[*found].folder;
        start = slash + 1;
    }
}

bool operator==(const DiffStatuses& a, const DiffStatuses& b)
{
    // With equal counts and no name twice in a folder, finding every entry of a in b is enough; b
    // needs no pass of its own.
    if (a.m_records.size() != b.m_records.size())
        return false;
    // Parents come before their children on both sides, so each entry of `a` finds its parent's
    // counterpart in `b` already known. Answers gathered from the same trees line up entry for
    // entry; only where they do not is `b` searched.
    std::vector<DiffStatuses::Entry> inB(a.m_records.size());
    for (std::size_t i = 0; i < a.m_records.size(); ++i) {
        const auto& record = a.m_records[i];
        const auto parent = record.parent == DiffStatuses::root ? DiffStatuses::root : inB[record.parent];
        const QStringView name = a.nameOf(record);
        DiffStatuses::Entry counterpart;
        const auto& same = b.m_records[i];
        if (same.nameHash == record.nameHash && same.parent == parent && sameName(b.nameOf(same), name)) {
            counterpart = static_cast<DiffStatuses::Entry>(i);
        } else if (const auto found = b.lookup(b.folderOf(parent), name, record.nameHash)) {
            // If a holds x, y and b holds y, x, the first entry of a is found here as entry 1 of
            // b, and its children are then sought under that parent.
            counterpart = *found;
        } else {
            return false;
        }
        if (b.m_records[counterpart].status != record.status)
            return false;
        inB[i] = counterpart;
    }
    return true;
}

} // namespace tavik
