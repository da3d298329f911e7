/*
 * Checks the built-in word list, the parser for lines of text and source, the choice between a
 * user file and that list, the default file path and the pick by date. Parsing and picking are
 * tried without a store. The tests that build one check its words against the file found at its
 * path. Table rows pair an input with its expected result, and the trace names the row that fails.
 */
#include "Tavik/Features/DailyWord/DailyWordStore.h"
#include "Tavik/Features/DailyWord/DailyWords.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStandardPaths>

#include <set>

using namespace tavik;

namespace {

// Decodes the text as UTF-8. A source left out stays nullopt, which is what the parser must give
// for a line without one.
DailyWord word(const char* text, std::optional<QString> source = std::nullopt)
{
    return {QString::fromUtf8(text), std::move(source)};
}

TEST(DailyWordsTest, BuiltInListHasTheShapeOfOneLeapYear)
{
    const QList<DailyWord>& all = DailyWords::all();
    ASSERT_EQ(all.size(), 366);
    std::set<QString> texts;
    for (const DailyWord& entry : all) {
        SCOPED_TRACE(entry.text.toStdString());
        // Counts UTF-16 units, not bytes, so a Hangul syllable counts as one.
        const qsizetype length = entry.text.size();
        EXPECT_GE(length, 8);
        EXPECT_LE(length, 55);
        ASSERT_TRUE(entry.source.has_value());
        EXPECT_GE(entry.source->size(), 6);
        EXPECT_LE(entry.source->size(), 13);
        // A newline or a bar inside an entry would split it if the same entry were written as a
        // line of a user file.
        for (const QString& part : {entry.text, *entry.source}) {
            EXPECT_FALSE(part.contains('\n'));
            EXPECT_FALSE(part.contains('|'));
            EXPECT_EQ(part, part.trimmed());
        }
        texts.insert(entry.text);
    }
    EXPECT_EQ(texts.size(), 366u) << "every day has its own text";
}

TEST(DailyWordStoreTest, ParsesLinesCommentsAndSources)
{
    struct Row {
        const char* file;
        QList<DailyWord> words;
    };
    // The first bar splits a line and later bars belong to the source, so "글 | 출처 | 더" gives the
    // source "출처 | 더". A blank source becomes nullopt, while a line with blank text is dropped
    // even if it names a source.
    const Row rows[] = {
        {"", {}},
        {"\n\n   \n\t\n", {}},
        {"# only\n   # comments\n", {}},
        {"첫 줄", {word("첫 줄")}},
        {"  글 | 출처  ", {word("글", "출처")}},
        {"글|출처", {word("글", "출처")}},
        {"글 |", {word("글")}},
        {"글 |   \t", {word("글")}},
        {"| 출처만", {}},
        {"  |", {}},
        {"글 | 출처 | 더", {word("글", "출처 | 더")}},
        {"a # not a comment", {word("a # not a comment")}},
        {"\t  # a comment after spaces", {}},
        // Non-breaking and ideographic spaces are spaces too.
        {"\xc2\xa0\xe3\x80\x80글\xe3\x80\x80|\xc2\xa0출처", {word("글", "출처")}},
        // Lines ending in CR LF are read line by line.
        {"하나 | 가\r\n둘\r\n", {word("하나", "가"), word("둘")}},
        {"# 주석\n하나\n\n둘 | 나\n#셋\n", {word("하나"), word("둘", "나")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(DailyWordStore::parse(QString::fromUtf8(row.file)), row.words);
    }
}

TEST(DailyWordStoreTest, UserFileReplacesTheBuiltInListOnlyWhenUsable)
{
    tavik::test::TempDir dir;
    const std::string path = dir.file("daily-words.txt");
    struct Row {
        std::optional<std::string> content; // none: no file
        QList<DailyWord> words;             // empty: the built-in list stays
    };
    const Row rows[] = {
        {std::nullopt, {}},
        {"", {}},
        {"\n  \n# 주석뿐\n", {}},
        {"# 머리말\n오늘의 글 | 나\n", {word("오늘의 글", "나")}},
        // Not UTF-8 as a whole: ignored, readable lines included.
        {"좋은 줄\n\xff\xfe 나쁜 줄\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.value_or("<no file>"));
        // The rows share one path, so the file of the row before must go first. On a missing file
        // this merely returns false.
        QFile::remove(QString::fromStdString(path));
        if (row.content) {
            tavik::test::writeFile(path, *row.content);
        }
        DailyWordStore store(QString::fromStdString(path));
        EXPECT_EQ(store.words(), row.words.isEmpty() ? DailyWords::all() : row.words);
    }
}

TEST(DailyWordStoreTest, DefaultLocationIsCreatedInTheDataFolder)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavik");
    const QString path = DailyWordStore::defaultFileURL();
    EXPECT_EQ(path, folder + QStringLiteral("/daily-words.txt"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    DailyWordStore store;
    EXPECT_EQ(store.filePath(), path);
    // Holds as long as no usable user file lies at the default path of the account running the
    // test.
    EXPECT_EQ(store.words().size(), 366);
}

TEST(DailyWordStoreTest, PickFollowsTheDayOfTheYear)
{
    // The texts are equal on purpose: the source alone tells which entry was picked.
    QList<DailyWord> ten;
    for (int i = 0; i < 10; ++i) {
        ten.append(word("entry", QString::number(i)));
    }
    const QList<DailyWord>& all = DailyWords::all();
    struct Row {
        const QList<DailyWord>* words;
        QDate date;
        int index;
    };
    // The index is the day of the year less one, modulo the list size. 25 January on ten entries
    // gives 24 % 10 = 4, and 1 March is 60 in a leap year but 59 otherwise. An invalid date picks
    // entry 0.
    const Row rows[] = {
        {&all, QDate(2025, 1, 1), 0},  {&all, QDate(2024, 12, 31), 365}, {&all, QDate(2025, 12, 31), 364},
        {&all, QDate(2024, 3, 1), 60}, {&all, QDate(2025, 3, 1), 59},    {&ten, QDate(2025, 1, 25), 4},
        {&ten, QDate(2025, 1, 10), 9}, {&ten, QDate(2025, 1, 11), 0},    {&ten, QDate(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.date.toString(Qt::ISODate).toStdString());
        const auto picked = DailyWordStore::pick(*row.words, row.date);
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(*picked, (*row.words)[row.index]);
    }
    EXPECT_FALSE(DailyWordStore::pick({}, QDate(2025, 5, 5)).has_value());
}

} // namespace
