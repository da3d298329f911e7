#pragma once

#include <QHashFunctions>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik {

// Finds rows by name without a copy of any name: a slot holds a row's number, and the name is read
// from the row. It holds the rows 0 to count() - 1 of some list, added in order. Open addressing
// with linear probing, never more than half full: eight bytes a row, where a hash of the names
// takes thirty or more. The hash is seeded per process, so names a server chose cannot pile up in
// one place.
class RowSlots {
public:
    explicit RowSlots(qsizetype rows = 0) : m_slots(roomFor(rows), empty) {}

    qsizetype count() const { return m_count; }

    // Adds the next row, whose name `nameOf(row)` gives; growing reads every name already in.
    template <class NameOf> void addNext(const NameOf& nameOf)
    {
        if (2 * (m_count + 1) > qsizetype(m_slots.size())) {
            m_slots.assign(roomFor(2 * (m_count + 1)), empty);
            for (qsizetype row = 0; row < m_count; ++row)
                place(row, nameOf(row));
        }
        place(m_count, nameOf(m_count));
        ++m_count;
    }

    // Calls `visit(row)` for the rows whose name equals `name`, in the order they were added, until
    // it returns true.
    template <class NameOf, class Visit>
    void visit(QStringView name, const NameOf& nameOf, const Visit& visit) const
    {
        for (std::size_t at = start(name);; at = next(at)) {
            const std::int32_t row = m_slots[at];
            if (row == empty || (QStringView(nameOf(row)) == name && visit(qsizetype(row))))
                return;
        }
    }

private:
    static constexpr std::int32_t empty = -1;

    static std::size_t roomFor(qsizetype rows) { return std::max<std::size_t>(16, 2 * std::size_t(rows)); }

    std::size_t start(QStringView name) const
    {
        return std::size_t(qHash(name, QHashSeed::globalSeed())) % m_slots.size();
    }
    std::size_t next(std::size_t at) const { return at + 1 == m_slots.size() ? 0 : at + 1; }

    void place(qsizetype row, QStringView name)
    {
        std::size_t at = start(name);
        while (m_slots[at] != empty)
            at = next(at);
        m_slots[at] = std::int32_t(row);
    }

    std::vector<std::int32_t> m_slots;
    qsizetype m_count = 0;
};

} // namespace tavik
