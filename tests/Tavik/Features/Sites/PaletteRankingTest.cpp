#include "Tavik/Features/Sites/PaletteRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

using namespace tavik;

namespace {

PaletteItem item(std::int64_t score, const QString& title, int n)
{
    return PaletteItem{QStringLiteral("site-%1").arg(n),
                       PaletteItem::Kind::pinnedPath(QString::number(n)),
                       title,
                       QString(),
                       QStringLiteral("server.rack"),
                       score};
}

// The order as plainly as it can be had: one stable sort of every entry.
QList<PaletteItem> fullySorted(QList<PaletteItem> items)
{
    std::stable_sort(items.begin(), items.end(), [](const PaletteItem& a, const PaletteItem& b) {
        if (a.score != b.score)
            return a.score > b.score;
        const QList<uint> x = a.title.normalized(QString::NormalizationForm_C).toUcs4();
        const QList<uint> y = b.title.normalized(QString::NormalizationForm_C).toUcs4();
        return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
    });
    return items;
}

// Entries with many ties: equal scores, equal titles, titles equal only once composed, titles that
// differ in case only, titles whose order by UTF-16 units differs from their order by scalar
// values (an emoji against a full-width letter), and a lone unit of a pair, which reads as the
// replacement character.
QList<PaletteItem> tiedEntries()
{
    const QStringList titles{"alpha",
                             "beta",
                             "Beta",
                             "gamma",
                             "",
                             QString::fromUtf8("caf\xc3\xa9"),
                             "cafe\u0301",
                             QStringLiteral("😀"),
                             QStringLiteral("\uff21"),
                             QStringLiteral("배포서버"),
                             QStringLiteral("배포"),
                             "alpha",
                             QString(QChar(0xd800)) + "x",
                             QString(QChar(0xfffd)) + "x",
                             QString(QChar(0xfffe))};
    QList<PaletteItem> items;
    for (int n = 0; n < int(titles.size()); ++n)
        items.append(item(n % 3 == 0 ? 40 : 36, titles[n], n));
    std::mt19937 random(7);
    for (int n = int(titles.size()); n < 400; ++n)
        items.append(item(std::int64_t(random() % 5), titles[random() % titles.size()], n));
    return items;
}

// Whatever rows are read and in whatever order, each is the row a full stable sort puts there.
TEST(PaletteRankingTest, RowsReadInAnyOrderAreThoseOfOneFullStableSort)
{
    const QList<PaletteItem> entries = tiedEntries();
    const QList<PaletteItem> expected = fullySorted(entries);
    const qsizetype last = entries.size() - 1;
    const struct {
        const char* reading;
        std::vector<qsizetype> rows;
    } readings[] = {
        {"the first row only", {0}},
        {"the rows in view, then one down", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"the last row first", {last, 0, 1}},
        {"from the bottom up", {last, last - 1, last - 2, 200, 3}},
        {"scattered", {17, 3, 250, 64, 65, 1, 399, 128}},
    };
    for (const qsizetype page : {1, 2, 7, 64}) {
        for (const auto& r : readings) {
            SCOPED_TRACE(std::string(r.reading) + ", pages of " + std::to_string(page));
            PaletteRanking ranking(page);
            for (const PaletteItem& entry : entries)
                ranking.add(entry);
            ASSERT_EQ(ranking.size(), entries.size());
            for (const qsizetype row : r.rows)
                EXPECT_EQ(ranking.at(row), expected[row]) << "row " << row;
            EXPECT_EQ(ranking.all(), expected);
        }
    }
}

// An entry added after rows were read goes where the order puts it.
TEST(PaletteRankingTest, AnEntryAddedAfterReadingTakesItsPlace)
{
    QList<PaletteItem> entries{item(10, "b", 0), item(10, "a", 1), item(5, "z", 2)};
    PaletteRanking ranking(1);
    for (const PaletteItem& entry : entries)
        ranking.add(entry);
    EXPECT_EQ(ranking.at(0).title, "b");
    entries.append(item(10, "c", 3));
    ranking.add(entries.back());
    EXPECT_EQ(ranking.at(0).title, "c");
    EXPECT_EQ(ranking.all(), fullySorted(entries));
}

} // namespace
