#pragma once

#include "Tavik/Features/Sites/PaletteItem.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

namespace tavik {

// The palette's entries in their display order: the higher score first; between equal scores the
// title that compares greater by its Unicode scalar values in composed form, case-sensitively;
// between equal titles, the order the entries were added in. The order is made only as far as it
// is read, a page at a time: a letter that matches ten thousand sites orders the rows the list
// shows, not every match, and the rows read are those a full stable sort would give.
class PaletteRanking {
public:
    explicit PaletteRanking(qsizetype page = 64) : m_page(std::max<qsizetype>(1, page)) {}

    void add(PaletteItem item);
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    // The entry at `row` of the order (0 <= row < size()).
    const PaletteItem& at(qsizetype row);
    // Every entry, in order.
    QList<PaletteItem> all();

private:
    struct Entry {
        PaletteItem item;
        qsizetype added = 0;
        // The title in composed form, made the first time two equal scores are compared.
        mutable QString key;
        mutable bool hasKey = false;
    };

    static const QString& keyOf(const Entry& entry);
    static bool before(const Entry& a, const Entry& b);
    void orderUpTo(qsizetype count);

    std::vector<Entry> m_entries;
    // The entries before this one are in their final order.
    qsizetype m_ordered = 0;
    qsizetype m_page;
};

} // namespace tavik
