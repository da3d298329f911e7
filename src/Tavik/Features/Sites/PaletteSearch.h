#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tavik {

// The palette's fuzzy matcher: the query must be a subsequence of the candidate (case ignored);
// the score rewards a matched first character, runs, matches after a word separator, an early
// first match and a short candidate. Pure; safe on any thread.
class PaletteSearch {
public:
    PaletteSearch() = delete;

    // None when the query is not used up by the candidate; 0 for an empty query.
    static std::optional<std::int64_t> score(const QString& candidate, const QString& query);
    // The best score among the matching candidates; none when none matches.
    static std::optional<std::int64_t> bestScore(const QStringList& candidates, const QString& query);
};

} // namespace tavik
