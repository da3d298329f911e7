#include "Tavik/Features/Sites/PaletteSearch.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tavik {

namespace {

// User-perceived characters, each in composed form so that canonically equivalent ones compare equal.
QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.append(text.mid(start, end - start).normalized(QString::NormalizationForm_C));
        start = end;
    }
    return out;
}

bool isSeparator(QChar c)
{
    return c == u'-' || c == u'_' || c == u'.' || c == u'/' || c == u' ';
}

bool isWordSeparator(const QString& character)
{
    return character.size() == 1 && isSeparator(character.front());
}

// A code unit that is a user-perceived character of its own beside any other such unit, composed
// already, and that lower-cases to one unit: plain ASCII without a carriage return (which joins a
// line feed), the rest of Latin-1, Hangul syllables and the common CJK ideographs. A name made of
// these alone is scored unit by unit, without splitting and composing its characters.
bool isSimple(char16_t unit)
{
    return (unit < 0x100 && unit != u'\r') || (unit >= 0xac00 && unit <= 0xd7a3) ||
           (unit >= 0x4e00 && unit <= 0x9fff);
}

bool isSimple(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isSimple(c.unicode()); });
}

// The score over the lower-cased characters of a candidate and a query: `same(i, p)` tells whether
// the candidate's i-th matches the query's p-th, `separatorAt(i)` whether the candidate's i-th is a
// word separator, and `length()` the candidate's length in characters as written.
template <typename Same, typename SeparatorAt, typename Length>
std::optional<std::int64_t> scored(qsizetype candidateSize, qsizetype querySize, Same same,
                                   SeparatorAt separatorAt, Length length)
{
    std::int64_t total = 0;
    qsizetype p = 0;
    std::int64_t run = 0;
    qsizetype first = 0;
    bool matched = false;
    if (candidateSize > 0 && querySize > 0) {
        if (same(0, 0)) {
            total = 6;
            p = 1;
            run = 1;
            matched = true;
        }
        for (qsizetype i = 1; i < candidateSize && p < querySize; ++i) {
            if (same(i, p)) {
                if (!matched) {
                    first = i;
                }
                run += 1;
                total += run + 1;
                if (separatorAt(i - 1)) {
                    total += 4;
                }
                p += 1;
                matched = true;
            } else {
                run = 0;
            }
        }
    }
    if (p < querySize) {
        return std::nullopt;
    }
    total += std::max<std::int64_t>(0, 10 - first);
    total += std::max<std::int64_t>(0, 20 - std::int64_t(length()) / 2);
    return total;
}

} // namespace

PaletteSearch::Query::Query(const QString& text)
    : m_empty(text.isEmpty()), m_characters(graphemes(text.toLower()))
{
    for (const QString& character : m_characters)
        m_units.append(character.size() == 1 ? character.front().unicode() : -1);
}

std::optional<std::int64_t> PaletteSearch::score(const QString& candidate, const QString& query)
{
    return score(candidate, Query(query));
}

std::optional<std::int64_t> PaletteSearch::score(const QString& candidate, const Query& query)
{
    if (query.m_empty) {
        return 0;
    }
    // Most names, hosts and paths are plain ASCII, or Hangul beside it: compared unit by unit, they
    // score as their user-perceived characters do. A query character matches one of them only when
    // it is that one unit, so a Latin query costs no more on a Korean name than on a Latin one.
    if (isSimple(candidate)) {
        const QChar* c = candidate.constData();
        const QList<int>& q = query.m_units;
        return scored(
            candidate.size(), q.size(),
            [&](qsizetype i, qsizetype p) { return q[p] == c[i].toLower().unicode(); },
            [&](qsizetype i) { return isSeparator(c[i]); }, [&] { return candidate.size(); });
    }
    const QStringList c = graphemes(candidate.toLower());
    const QStringList& q = query.m_characters;
    return scored(
        c.size(), q.size(), [&](qsizetype i, qsizetype p) { return c[i] == q[p]; },
        [&](qsizetype i) { return isWordSeparator(c[i]); }, [&] { return graphemes(candidate).size(); });
}

std::optional<std::int64_t> PaletteSearch::bestScore(const QStringList& candidates, const QString& query)
{
    return bestScore(candidates, Query(query));
}

std::optional<std::int64_t> PaletteSearch::bestScore(const QStringList& candidates, const Query& query)
{
    std::optional<std::int64_t> best;
    for (const QString& candidate : candidates) {
        const auto s = score(candidate, query);
        if (s && (!best || *s > *best)) {
            best = s;
        }
    }
    return best;
}

} // namespace tavik
