#include "Tavik/Transport/Listing/ListingReader.h"

#include "Tavik/Transport/Listing/LSParser.h"
#include "Tavik/Transport/PathWords.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tavik {

namespace {

// A heap block's header and rounding, as the allocator adds them to every text.
constexpr qsizetype blockOverhead = 32;

qsizetype textCost(const QString& text)
{
    return blockOverhead + 2 * text.capacity();
}

} // namespace

bool ListingReader::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (m_ended)
            return false;
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (m_partialTooLong || m_partial.size() + piece.size() > longestLine) {
            m_partial.clear();
            m_partialTooLong = true;
        } else if (end < 0 || !m_partial.isEmpty()) {
            m_partial.append(piece);
        }
        if (end < 0)
            break;
        if (m_partialTooLong) {
            m_partialTooLong = false;
            passOver();
            continue;
        }
        // Most lines arrive whole and are decoded where they lie.
        feedLine(m_codec.decode(m_partial.isEmpty() ? piece : QByteArrayView(m_partial)));
        m_partial.clear();
    }
    return !m_ended;
}

bool ListingReader::feedLine(const QString& line)
{
    if (m_ended)
        return false;
    if (line.isEmpty())
        return true;
    if (line.size() > longestLine) {
        passOver();
        return true;
    }
    const bool total = line.startsWith(QLatin1String("total "));
    auto entry = total ? std::nullopt : LSParser::parseLine(line, m_form, m_names, m_codec);
    if (total || entry) {
        m_sawListing = true;
    } else if (!m_sawListing) {
        const QString said = line.left(1024).trimmed();
        if (!said.isEmpty())
            m_lastLine = said;
    }
    if (!entry) {
        // A line that is no entry right after one: that name went on past a line feed, so its row
        // shows only the start of it.
        if (!total)
            passOver();
        m_afterKept = false;
        return true;
    }
    if (entry->name == QLatin1String(".") || entry->name == QLatin1String("..")) {
        m_afterKept = false;
        return true;
    }
    if (!PathWords::isSafeEntryName(entry->name)) {
        // In the plain form, right after a row, this is more likely the rest of that row's name
        // than an entry of its own: that row is what is told about.
        const bool continuation = m_afterKept && m_names == ListingNames::literal;
        if (continuation)
            lastKept().exactName = false;
        m_afterKept = false;
        return continuation || take(std::move(*entry));
    }
    const bool kept = take(std::move(*entry));
    m_afterKept = kept;
    return kept;
}

void ListingReader::passOver()
{
    if (m_afterKept && m_names == ListingNames::literal)
        lastKept().exactName = false;
    m_afterKept = false;
}

qsizetype ListingReader::textsOf(RemoteEntry& entry)
{
    qsizetype cost = textCost(entry.name);
    if (entry.kind.target())
        cost += textCost(*entry.kind.target());
    for (const QString& known : m_permissions) {
        if (known == entry.permissions) {
            entry.permissions = known;
            return cost;
        }
    }
    m_permissions[m_nextPermission] = entry.permissions;
    m_nextPermission = (m_nextPermission + 1) % m_permissions.size();
    return cost + textCost(entry.permissions);
}

qsizetype ListingReader::held() const
{
    return m_held + (m_entries.capacity() + m_unlooked.capacity()) * qsizetype(sizeof(RemoteEntry)) +
           m_handedRoom;
}

void ListingReader::handOnInParts(std::function<void(QList<RemoteEntry>)> taker, qsizetype partEntries)
{
    m_taker = std::move(taker);
    m_partEntries = std::max<qsizetype>(1, partEntries);
}

bool ListingReader::take(RemoteEntry entry)
{
    const qsizetype texts = textsOf(entry);
    m_held += texts;
    m_windowCost += texts + rowOverhead;
    m_lastUnlooked = m_taker && LSParser::unlooked(entry);
    (m_lastUnlooked ? m_unlooked : m_entries).append(std::move(entry));
    if (m_windowCost <= m_windowBound && held() <= m_heldBound) {
        if (m_taker && m_entries.size() > m_partEntries && !m_lastUnlooked)
            handOnPart();
        return true;
    }
    letGo();
    return false;
}

// All but the last entry, which a line yet to come may still mark.
void ListingReader::handOnPart()
{
    QList<RemoteEntry> part = std::exchange(m_entries, {});
    m_entries.reserve(m_partEntries + 1);
    m_entries.append(part.takeLast());
    m_handedOn += part.size();
    m_handedRoom += part.size() * qsizetype(sizeof(RemoteEntry));
    m_taker(std::move(part));
}

void ListingReader::letGo()
{
    m_ended = true;
    m_taker = nullptr;
    QList<RemoteEntry>().swap(m_entries);
    QList<RemoteEntry>().swap(m_unlooked);
    m_lastUnlooked = false;
    m_partial = QByteArray();
    m_held = 0;
    m_handedRoom = 0;
    m_windowCost = 0;
}

QList<RemoteEntry> ListingReader::finish()
{
    if (!m_partial.isEmpty() && !m_ended)
        feedLine(m_codec.decode(m_partial));
    m_partial.clear();
    if (m_partialTooLong) {
        m_partialTooLong = false;
        passOver();
    }
    m_entries.append(std::exchange(m_unlooked, {}));
    m_lastUnlooked = false;
    // Two rows of one name cannot both be what they show. They are found side by side in the
    // rows' order by name, which costs a number a row rather than a hash of every name.
    std::vector<qsizetype> byName(std::size_t(m_entries.size()));
    std::iota(byName.begin(), byName.end(), qsizetype(0));
    std::sort(byName.begin(), byName.end(),
              [this](qsizetype a, qsizetype b) { return m_entries.at(a).name < m_entries.at(b).name; });
    for (std::size_t i = 1; i < byName.size(); ++i) {
        RemoteEntry& entry = m_entries[byName[i]];
        RemoteEntry& before = m_entries[byName[i - 1]];
        if (entry.name == before.name)
            entry.exactName = before.exactName = false;
    }
    m_afterKept = false;
    m_held = 0;
    m_handedRoom = 0;
    m_windowCost = 0;
    return std::exchange(m_entries, {});
}

} // namespace tavik
