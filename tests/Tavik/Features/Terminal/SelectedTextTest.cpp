/*
 * Checks how a selection over terminal lines becomes text. A table runs SelectedText::extract on
 * hand-made lines, then a second test builds its lines from a VTEngine, scrollback first and grid
 * after, so that line numbers run on from one into the other. The last tests pin how selection
 * positions order and when selections and scroll positions count as equal.
 */
#include "Tavik/Features/Terminal/SelectedText.h"
#include "Tavik/Features/Terminal/TerminalScrollPosition.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavik;

namespace {

using Pos = TerminalSelection::Position;

// Positions are {line, column}, and the end column is left out: {0, 2} to {0, 7} of "0123456789"
// gives "23456".
struct ExtractCase {
    const char* name;
    std::vector<std::u32string> lines;
    Pos anchor;
    Pos focus;
    std::u32string expected;
};

TEST(SelectedText, ExtractTable)
{
    // Two double-width syllables, each followed by its U+0000 placeholder.
    const std::u32string wide(U"ab\uD55C\0\uAE00\0cd", 8);
    // In `wide` the syllables sit at columns 2 and 4 and their placeholders at 3 and 5, so an end
    // at 4 still covers the first syllable whole, while a start at 3 meets only its placeholder
    // and copies nothing of it.
    const std::vector<ExtractCase> cases = {
        {"one line, columns 2 to 7", {U"0123456789"}, {0, 2}, {0, 7}, U"23456"},
        {"trailing spaces removed", {U"ab  cd    "}, {0, 0}, {0, 9}, U"ab  cd"},
        {"leading spaces kept", {U"   x  "}, {0, 0}, {0, 6}, U"   x"},
        {"focus before anchor", {U"0123456789"}, {0, 7}, {0, 2}, U"23456"},
        {"three lines", {U"first line", U"middle    ", U"last line"}, {4, 6}, {6, 4}, U"line\nmiddle\nlast"},
        {"three lines reversed",
         {U"first line", U"middle    ", U"last line"},
         {6, 4},
         {4, 6},
         U"line\nmiddle\nlast"},
        {"end beyond the line", {U"short"}, {0, 1}, {0, 99}, U"hort"},
        {"negative columns count as zero", {U"abc", U"def"}, {0, -5}, {1, -1}, U"abc"},
        {"anchor equals focus", {U"abcdef"}, {0, 3}, {0, 3}, U""},
        {"start past the line", {U"ab", U"cd"}, {0, 9}, {1, 2}, U"\ncd"},
        {"wide character copied once", {wide}, {0, 0}, {0, 8}, U"ab\uD55C\uAE00cd"},
        {"range ending on the placeholder includes it", {wide}, {0, 0}, {0, 4}, U"ab\uD55C"},
        {"range starting on the placeholder excludes it", {wide}, {0, 3}, {0, 8}, U"\uAE00cd"},
        {"blank lines at the end dropped", {U"text", U"    ", U""}, {0, 0}, {2, 4}, U"text"},
        {"blank line inside kept", {U"one", U"   ", U"two"}, {0, 0}, {2, 3}, U"one\n\ntwo"},
        {"everything", {U"a ", U"b "}, {0, 0}, {1, 2}, U"a\nb"},
        {"no lines", {}, {0, 0}, {3, 3}, U""},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Anchor and focus go in unsorted; the reversed rows expect the same text as the forward
        // ones.
        const QString text = SelectedText::extract(c.lines, TerminalSelection{c.anchor, c.focus});
        EXPECT_EQ(text, QString::fromStdU32String(c.expected));
    }
}

TEST(SelectedText, LinesFromEngineDocument)
{
    // Scrollback and grid form one document; the view hands over the selected lines.
    VTEngine engine(2, 10);
    // Three lines on a two-row grid push "first" into the scrollback, so both loops below have
    // something to add.
    engine.feed("first\r\n\xed\x95\x9c\xea\xb8\x80 two\r\nthird");
    std::vector<std::u32string> document;
    auto add = [&](const VTEngine::Row& row) {
        std::u32string line;
        // One character per cell keeps an index into the line equal to its column.
        for (const VTCell& cell : row) {
            line.push_back(cell.character);
        }
        document.push_back(line);
    };
    for (const auto& row : engine.scrollback()) {
        add(row);
    }
    for (const auto& row : engine.buffer()) {
        add(row);
    }
    ASSERT_EQ(document.size(), 3u);
    // The end column is one past the last cell, so the range takes in the blank cells after each
    // text, which the expected string lacks.
    const TerminalSelection all{{0, 0}, {2, engine.columns()}};
    EXPECT_EQ(SelectedText::extract(document, all).toStdString(),
              "first\n\xed\x95\x9c\xea\xb8\x80 two\nthird");
}

TEST(TerminalSelection, PositionsOrderByLineThenColumn)
{
    EXPECT_LT((Pos{1, 9}), (Pos{2, 0}));
    EXPECT_LT((Pos{2, 3}), (Pos{2, 4}));
    EXPECT_GT((Pos{3, 0}), (Pos{2, 80}));
    EXPECT_EQ((Pos{2, 4}), (Pos{2, 4}));
    EXPECT_TRUE((TerminalSelection{{1, 1}, {1, 1}}).isEmpty());
    EXPECT_FALSE((TerminalSelection{{1, 1}, {1, 2}}).isEmpty());
    // Equality compares anchor and focus as they stand: the same range selected backwards is a
    // different selection.
    EXPECT_NE((TerminalSelection{{1, 1}, {1, 2}}), (TerminalSelection{{1, 2}, {1, 1}}));
}

TEST(TerminalScrollPosition, EqualWhenBothEndsEqual)
{
    EXPECT_EQ((TerminalScrollPosition{100.5, 80}), (TerminalScrollPosition{100.5, 80}));
    EXPECT_NE((TerminalScrollPosition{100.5, 80}), (TerminalScrollPosition{100.5, 81}));
    EXPECT_NE((TerminalScrollPosition{100, 80}), (TerminalScrollPosition{101, 80}));
}

} // namespace
