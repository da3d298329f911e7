#include "Tavik/Features/Sites/PaletteSearch.h"

#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include <algorithm>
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
        // Hangul and plain letters side by side, either way round.
        {QString::fromUtf8("db-배포-01"), QString::fromUtf8("배포"), 2 + 4 + 3 + 7 + 16},
        {QString::fromUtf8("배포-web"), "w", 2 + 4 + 7 + 17},
        {QString::fromUtf8("db-배포-01"), QString::fromUtf8("d배0"), 6 + 2 + 4 + 2 + 4 + 10 + 16},
        {"server-1", QString::fromUtf8("서"), none},
        // A query character that lower-cases to a plain letter (the Kelvin sign) finds that letter.
        {"k8s", QString::fromUtf8("\xe2\x84\xaa") + "8", 6 + 3 + 10 + 19},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.candidate + " / " + row.query).toStdString());
        EXPECT_EQ(PaletteSearch::score(row.candidate, row.query), row.score);
    }
}

// The scorer step by step over user-perceived characters, as plainly as it can be written: what
// the quick paths of the real one must agree with.
std::optional<std::int64_t> plainScore(const QString& candidate, const QString& query)
{
    if (query.isEmpty())
        return 0;
    const auto characters = [](const QString& text) {
        QStringList out;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        while (finder.toNextBoundary() != -1) {
            out << text.mid(start, finder.position() - start).normalized(QString::NormalizationForm_C);
            start = finder.position();
        }
        return out;
    };
    const QStringList c = characters(candidate.toLower());
    const QStringList q = characters(query.toLower());
    std::int64_t total = 0;
    std::int64_t run = 0;
    qsizetype p = 0;
    qsizetype first = 0;
    bool matched = false;
    if (!c.isEmpty() && !q.isEmpty() && c[0] == q[0]) {
        total = 6;
        p = run = 1;
        matched = true;
    }
    for (qsizetype i = 1; !c.isEmpty() && !q.isEmpty() && i < c.size() && p < q.size(); ++i) {
        if (c[i] != q[p]) {
            run = 0;
            continue;
        }
        if (!matched)
            first = i;
        total += ++run + 1;
        if (QStringList{"-", "_", ".", "/", " "}.contains(c[i - 1]))
            total += 4;
        ++p;
        matched = true;
    }
    if (p < q.size())
        return std::nullopt;
    return total + std::max<std::int64_t>(0, 10 - first) +
           std::max<std::int64_t>(0, 20 - characters(candidate).size() / 2);
}

// Every pairing of plain, Hangul and mixed names and queries scores exactly as the plain scorer
// does, whichever quick path it takes; so does a query prepared once for many names.
TEST(PaletteSearchTest, EveryPairingScoresAsThePlainScorer)
{
    const QString decomposedHan = QString::fromUtf8("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab");
    const QString u = QString::fromUtf8("\xc3\xa9"); // é, composed
    QStringList candidates{"web-01", "10.0.0.5", "Prod DB", "k8s-node_2", "a\r\nb", ""};
    // Hangul alone and beside letters; a capital that lower-cases to two characters; full-width
    // capitals; composed and decomposed characters.
    candidates << QString::fromUtf8("배포서버") << QString::fromUtf8("db-배포-01")
               << QString::fromUtf8("운영 DB/한") << QString::fromUtf8("\xc4\xb0stanbul")
               << QString::fromUtf8("\xef\xbc\xa1\xef\xbc\xa2"
                                    "c")
               << "e\u0301t" + u << decomposedHan + "x"
               << "caf" + u + "-1";
    // Names that are one unit a character (Hangul syllables, ideographs, Latin-1 letters) beside
    // plain letters, and the same names decomposed, which cannot be read unit by unit.
    const QString korean = QString::fromUtf8("배포서버-12");
    const QString french = QString::fromUtf8("\xc3\x89"
                                             "cole-1");
    candidates << korean << korean.normalized(QString::NormalizationForm_D) << french
               << french.normalized(QString::NormalizationForm_D)
               << QString::fromUtf8("服务器-1 \xc3\x87\xc3\xa0 \xc3\x9f")
               << QString::fromUtf8("k\xc2\xb5s\xc2\xa0x");
    QStringList queries{"", "w", "web", "0", "DB", "b", "\r\n", "\r", "k", "i", "e", "-"};
    // Hangul alone and beside letters; the Kelvin sign; a capital dotted I; a full-width letter.
    queries << QString::fromUtf8("배") << QString::fromUtf8("배포") << QString::fromUtf8("db배")
            << QString::fromUtf8("d배0") << QString::fromUtf8("\xe2\x84\xaa") << QString::fromUtf8("\xc4\xb0")
            << QString::fromUtf8("\xef\xbd\x81") << QString::fromUtf8("한") << decomposedHan << u
            << QString::fromUtf8("운영 d") << "server-12"
            << "ecole" << QString::fromUtf8("\xc3\x89") << QString::fromUtf8("服-1")
            << QString::fromUtf8("\xc3\x87\xc3\xa0") << QString::fromUtf8("\xc2\xb5s");
    int matches = 0;
    for (const QString& query : queries) {
        const PaletteSearch::Query prepared(query);
        for (const QString& candidate : candidates) {
            SCOPED_TRACE((candidate + " / " + query).toStdString());
            const auto expected = plainScore(candidate, query);
            EXPECT_EQ(PaletteSearch::score(candidate, query), expected);
            EXPECT_EQ(PaletteSearch::score(candidate, prepared), expected);
            matches += expected && !query.isEmpty() ? 1 : 0;
        }
        EXPECT_EQ(PaletteSearch::bestScore(candidates, prepared),
                  PaletteSearch::bestScore(candidates, query));
    }
    EXPECT_GT(matches, 30) << "the pairings match often enough to compare scores, not only misses";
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
