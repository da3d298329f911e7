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

bool isWordSeparator(const QString& character)
{
    static const QString separators = QStringLiteral("-_./ ");
    return character.size() == 1 && separators.contains(character.front());
}

} // namespace

std::optional<std::int64_t> PaletteSearch::score(const QString& candidate, const QString& query)
{
    if (query.isEmpty()) {
        return 0;
    }
    const QStringList c = graphemes(candidate.toLower());
    const QStringList q = graphemes(query.toLower());
    std::int64_t total = 0;
    qsizetype p = 0;
    std::int64_t run = 0;
    qsizetype first = 0;
    bool matched = false;
    if (!c.isEmpty() && !q.isEmpty()) {
        if (c[0] == q[0]) {
            total = 6;
            p = 1;
            run = 1;
            matched = true;
        }
        for (qsizetype i = 1; i < c.size() && p < q.size(); ++i) {
            if (c[i] == q[p]) {
                if (!matched) {
                    first = i;
                }
                run += 1;
                total += run + 1;
                if (isWordSeparator(c[i - 1])) {
                    total += 4;
                }
                p += 1;
                matched = true;
            } else {
                run = 0;
            }
        }
    }
    if (p < q.size()) {
        return std::nullopt;
    }
    total += std::max<std::int64_t>(0, 10 - first);
    const auto length = std::int64_t(graphemes(candidate).size());
    total += std::max<std::int64_t>(0, 20 - length / 2);
    return total;
}

std::optional<std::int64_t> PaletteSearch::bestScore(const QStringList& candidates, const QString& query)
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
