#include "Tavik/Features/Sites/PaletteSearch.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tavik;

namespace {

TEST(PaletteSearchTest, ScoresAndMisses)
{
    struct Row {
        QString candidate;
        QString query;
        std::optional<std::int64_t> score;
    };
    const std::optional<std::int64_t> none;
    const Row rows[] = {
        // Worked scores: the parts add up step by step.
        {"web-01", "web", 40},
        {"web-01", "w0", 39},
        {"web-01", "01", 32},
        {"a", "a", 36},
        {"a", "ab", none},
        {"10.0.0.5", "0", 27},
        // Empty query: always 0, even for an empty candidate.
        {"", "", 0},
        {"anything at all", "", 0},
        // A non-empty query never matches an empty or shorter candidate.
        {"", "x", none},
        {"ab", "abc", none},
        // Order matters; the scan is greedy and tries no other alignment.
        {"web-01", "bw", none},
        // Case is ignored on both sides.
        {"Web-01", "WEB", 40},
        // Separators: each of "-_./ " adds 4 to the match after it.
        {"a_b", "ab", 6 + 2 + 4 + 10 + 19},
        {"a.b", "ab", 6 + 2 + 4 + 10 + 19},
        {"a/b", "ab", 6 + 2 + 4 + 10 + 19},
        {"a b", "ab", 6 + 2 + 4 + 10 + 19},
        {"a:b", "ab", 6 + 2 + 10 + 19},
        // Length bonus: none from 40 characters on; a late first match earns nothing from position 10.
        {QString(40, 'x') + "y", "y", 2 + 0 + 0},
        {QString(11, 'x') + "y", "y", 2 + 0 + 14},
        // Characters are user-perceived: a decomposed Hangul syllable equals the composed one and
        // counts as one character of length.
        {QString::fromUtf8("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab") + "x", QString::fromUtf8("한"),
         6 + 10 + 19},
        {QString::fromUtf8("e\xcc\x81t\xc3\xa9"), QString::fromUtf8("\xc3\xa9t"), 6 + 3 + 10 + 19},
        // A carriage return and a line feed are one character.
        {"a\r\nb", "ab", 6 + 2 + 10 + 19},
        {"a\rb", "ab", 6 + 2 + 10 + 19},
        // Full lowercase mapping, independent of the locale.
        {QString::fromUtf8("\xc3\x84RGER"), QString::fromUtf8("\xc3\xa4r"), 6 + 3 + 10 + 18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.candidate + " / " + row.query).toStdString());
        EXPECT_EQ(PaletteSearch::score(row.candidate, row.query), row.score);
    }
}

TEST(PaletteSearchTest, UpperCaseQueryScoresAsItsLowerCase)
{
    for (const char* candidate : {"web-01.example.org", "Prod DB", "10.0.0.5"}) {
        for (const char* query : {"w", "ex", "DB", "pdb", "0.5"}) {
            EXPECT_EQ(PaletteSearch::score(candidate, QString(query).toUpper()),
                      PaletteSearch::score(candidate, QString(query).toLower()))
                << candidate << " / " << query;
        }
    }
}

TEST(PaletteSearchTest, BestScoreTakesTheHighestMatch)
{
    struct Row {
        QStringList candidates;
        QString query;
        std::optional<std::int64_t> best;
    };
    const Row rows[] = {
        {{"web-01", "10.0.0.5"}, "0", 29},
        {{"10.0.0.5", "web-01"}, "0", 29},
        {{"alpha", "beta"}, "zz", std::nullopt},
        {{}, "a", std::nullopt},
        {{}, "", std::nullopt},
        {{"db", ""}, "", 0},
        {{"nomatch", "web"}, "web", 40 - 17 + 19},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.candidates.join(',').toStdString() + " / " + row.query.toStdString());
        EXPECT_EQ(PaletteSearch::bestScore(row.candidates, row.query), row.best);
    }
}

} // namespace
