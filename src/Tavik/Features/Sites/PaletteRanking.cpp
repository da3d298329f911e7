#include "Tavik/Features/Sites/PaletteRanking.h"

#include <algorithm>

namespace tavik {

namespace {

// UTF-16 order is the order of scalar values except where a surrogate meets a unit from U+E000 up;
// this moves the surrogates above those.
char16_t inScalarOrder(char16_t unit)
{
    if (unit >= 0xe000)
        return char16_t(unit - 0x800);
    if (unit >= 0xd800)
        return char16_t(unit + 0x2000);
    return unit;
}

// Negative, zero or positive as `a` orders before, with or after `b` by scalar values.
int compareScalars(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return inScalarOrder(x) < inScalarOrder(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

void PaletteRanking::add(PaletteItem item)
{
    m_entries.push_back(Entry{std::move(item), size(), QString(), false});
    // A new entry may belong anywhere in the order.
    m_ordered = 0;
}

const PaletteItem& PaletteRanking::at(qsizetype row)
{
    orderUpTo(row + 1);
    return m_entries[std::size_t(row)].item;
}

QList<PaletteItem> PaletteRanking::all()
{
    orderUpTo(size());
    QList<PaletteItem> items;
    items.reserve(size());
    for (const Entry& entry : m_entries)
        items.append(entry.item);
    return items;
}

const QString& PaletteRanking::keyOf(const Entry& entry)
{
    if (!entry.hasKey) {
        const QString& title = entry.item.title;
        // Plain ASCII is its own composed form.
        const bool ascii =
            std::all_of(title.cbegin(), title.cend(), [](QChar c) { return c.unicode() < 0x80; });
        entry.key = ascii ? title : title.normalized(QString::NormalizationForm_C);
        // A unit of a pair standing alone is no scalar value: it reads as the replacement character.
        for (qsizetype i = 0; !ascii && i < entry.key.size(); ++i) {
            const bool paired = entry.key.at(i).isHighSurrogate() && i + 1 < entry.key.size() &&
                                entry.key.at(i + 1).isLowSurrogate();
            if (paired)
                ++i;
            else if (entry.key.at(i).isSurrogate())
                entry.key[i] = QChar::ReplacementCharacter;
        }
        entry.hasKey = true;
    }
    return entry.key;
}

bool PaletteRanking::before(const Entry& a, const Entry& b)
{
    if (a.item.score != b.item.score)
        return a.item.score > b.item.score;
    const int titles = compareScalars(keyOf(a), keyOf(b));
    if (titles != 0)
        return titles > 0;
    return a.added < b.added;
}

void PaletteRanking::orderUpTo(qsizetype count)
{
    if (count <= m_ordered)
        return;
    // Whole pages, and each page at least as long as what is ordered already, so that reading every
    // row costs no more than one sort.
    const qsizetype until = std::min(size(), std::max(count, m_ordered + std::max(m_page, m_ordered)));
    std::partial_sort(m_entries.begin() + std::ptrdiff_t(m_ordered),
                      m_entries.begin() + std::ptrdiff_t(until), m_entries.end(), &PaletteRanking::before);
    m_ordered = until;
}

} // namespace tavik
