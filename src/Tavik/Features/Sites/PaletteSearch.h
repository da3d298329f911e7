#pragma once

#include <QList>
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

    // A query split into its lower-cased characters once, for scoring against many candidates.
    class Query {
    public:
        explicit Query(const QString& text);

    private:
        friend class PaletteSearch;
        bool m_empty = true;
        QStringList m_characters;
        // Each character as the one code unit it is, or -1: a name of characters that are one unit
        // each is compared unit by unit, whatever the query holds.
        QList<int> m_units;
    };

    // None when the query is not used up by the candidate; 0 for an empty query.
    static std::optional<std::int64_t> score(const QString& candidate, const QString& query);
    static std::optional<std::int64_t> score(const QString& candidate, const Query& query);
    // The best score among the matching candidates; none when none matches.
    static std::optional<std::int64_t> bestScore(const QStringList& candidates, const QString& query);
    static std::optional<std::int64_t> bestScore(const QStringList& candidates, const Query& query);
};

} // namespace tavik
