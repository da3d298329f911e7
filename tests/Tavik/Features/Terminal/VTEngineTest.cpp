/*
 * Feeds terminal byte streams to VTEngine and compares the resulting grid, cursor, pen and
 * scrollback with fixed expectations. Most behaviour sits in one table of cases, which a
 * parameterised suite runs whole, cut in two at each byte boundary and byte by byte, so a result
 * may not depend on how the input arrived. The tests after it cover what a table row cannot
 * express: cell attributes, revision counts, resizing, clearing, directory callbacks and the limit
 * on waiting bytes. No engine is shared between tests, so their order does not matter.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace tavik;
using tavik::test::gridText;
using tavik::test::rowText;
using tavik::test::scrollbackText;

namespace {

// The expected pen of a table row. The defaults are the engine's starting pen, so {} in a row
// means that the pen must be untouched or reset. Colours are palette indices: "\x1b[31m" is
// expected as {1, 0, false, false}, and the bright pair "\x1b[97;100m" as foreground 15 and
// background 8.
struct Pen {
    int foreground = 7;
    int background = 0;
    bool bold = false;
    bool inverse = false;
};

// One row of the table: the grid size, the bytes to feed and the state they must leave. Rows are
// written as positional initialisers, so moving a field here silently shifts the meaning of
// neighbouring integers in every row.
struct FeedCase {
    // Also becomes part of the test's name, so it has to stay unique once everything but letters
    // and digits has been replaced by underscores.
    const char* name;
    int rows;
    int columns;
    // A std::string rather than a char pointer, because an input may hold NUL bytes: the case for
    // ignored C0 bytes passes an explicit length of 7 to keep its \x00.
    std::string input;
    // Row texts are written without trailing blanks, and a double-width character appears once
    // although it covers two cells.
    std::vector<std::string> grid; // rows not listed must be blank
    // Counted from zero, while the sequences in the input count from one: "\x1b[5;200H" on a 24 x
    // 80 grid is expected at row 4, column 79, the column having been clamped.
    int cursorRow;
    // A pending wrap shows as the last column, not as one past it: ten letters on ten columns give
    // 9, and so do nine letters. Only the next printed character tells the two apart in this
    // table.
    int cursorColumn;
    Pen pen;
    // The number of lines kept, not their text; the tests outside the table look at the contents.
    int scrollback;
};

// Lines "L0".."L<n-1>", each followed by CR LF.
std::string numberedLines(int n)
{
    // Since the last line ends in CR LF too, the cursor finishes on an empty row below it. On a
    // grid of two rows, numberedLines(5) therefore leaves L4 on the upper row, a blank row under
    // it and L0 to L3 in the scrollback.
    std::string out;
    for (int k = 0; k < n; ++k) {
        out += 'L';
        out += std::to_string(k);
        out += "\r\n";
    }
    return out;
}

// A 5 x 10 screen of five distinct rows, the cursor on row 4 with a wrap pending.
std::string filledScreen()
{
    // Each row is addressed by its own cursor position, which cancels the wrap left pending by the
    // ten characters before it, so nothing scrolls. The text fits exactly ten columns; on a
    // narrower grid the rows would wrap into each other. No character occurs twice, so a misplaced
    // cell can be traced to where it came from.
    return "\x1b[1;1H0123456789\x1b[2;1Habcdefghij\x1b[3;1HABCDEFGHIJ\x1b[4;1Hklmnopqrst"
           "\x1b[5;1HKLMNOPQRST";
}

// Left and right margins on columns 3 to 7 (indices 2 to 6); DECSLRM homes the cursor.
std::string withMargins(const std::string& then)
{
    // The mode has to be set before the margins: while it is reset, CSI s saves the cursor
    // instead. As an example, "\x1b[2;4H\x1b[2P" puts the cursor on the d of "abcdefghij" and
    // deletes d and e; f and g move left, indices 5 and 6 become blank, and h, i and j beyond the
    // right margin stay, giving "abcfg  hij".
    return filledScreen() + "\x1b[?69h\x1b[3;7s" + then;
}

// The table is a static local, built on the first call and alive until the program ends, so the
// returned reference stays valid. A new case must end with its last sequence complete, because
// expectState() wants no waiting bytes, and it must hold for every way of cutting the input, not
// just for one feed.
const std::vector<FeedCase>& feedCases()
{
    // String literals are broken after some escapes because a hex escape swallows following hex
    // digits: "\x1b" "7" is two bytes, while \x1b7 in one literal would be a single number. To
    // read a row, take the wrap on the bottom row of a 2 x 5 grid: "abcde" and "fghij" fill both
    // rows, k forces a wrap that scrolls "abcde" out, and "kl" follows. That leaves {"fghij",
    // "kl"}, the cursor at row 1, column 2, and one line of scrollback.
    static const std::vector<FeedCase> cases = {
        // Printing and the pending wrap.
        {"plain text", 4, 10, "hello", {"hello"}, 0, 5, {}, 0},
        {"full row leaves the cursor on the last column", 4, 10, "abcdefghij", {"abcdefghij"}, 0, 9, {}, 0},
        {"next character wraps first", 4, 10, "abcdefghijk", {"abcdefghij", "k"}, 1, 1, {}, 0},
        {"wrap on bottom row scrolls", 2, 5, "abcdefghijkl", {"fghij", "kl"}, 1, 2, {}, 1},
        {"CR at pending wrap", 4, 10, "abcdefghij\rX", {"Xbcdefghij"}, 0, 1, {}, 0},
        {"BS at pending wrap", 4, 10, "abcdefghij\bX", {"abcdefghXj"}, 0, 9, {}, 0},
        {"BS at column 0 stays", 4, 10, "\b\bA", {"A"}, 0, 1, {}, 0},
        {"LF keeps the column", 4, 10, "ab\ncd", {"ab", "  cd"}, 1, 4, {}, 0},
        {"LF at pending wrap moves down in the last column",
         4,
         10,
         "abcdefghij\nX",
         {"abcdefghij", "         X"},
         1,
         9,
         {},
         0},
        {"LF scrolling at pending wrap keeps it", 2, 10, "\r\nabcdefghij\nX", {"", "X"}, 1, 1, {}, 2},
        {"lone CR", 4, 10, "abc\rX", {"Xbc"}, 0, 1, {}, 0},
        {"HT to next stop", 4, 10, "a\tb", {"a       b"}, 0, 9, {}, 0},
        {"HT stops at last column", 4, 10, "\t\t\tX", {"         X"}, 0, 9, {}, 0},
        {"HT at pending wrap stays", 4, 10, "abcdefghij\tX", {"abcdefghij", "X"}, 1, 1, {}, 0},
        {"HT from column 75 of 80",
         2,
         80,
         std::string(75, ' ') + "\tX",
         {std::string(79, ' ') + "X"},
         0,
         79,
         {},
         0},
        {"other C0 bytes ignored",
         4,
         10,
         std::string("a\x00\x07\x0e\x0f\x18\x1a", 7) + "b",
         {"ab"},
         0,
         2,
         {},
         0},
        {"VT and FF feed lines",
         4,
         10,
         "a\x0b"
         "b\x0c"
         "c",
         {"a", " b", "  c"},
         2,
         3,
         {},
         0},
        {"NEL and IND",
         4,
         10,
         "ab\x1b"
         "Ec\x1b"
         "Dd",
         {"ab", "c", " d"},
         2,
         2,
         {},
         0},
        {"DEL is printed", 4, 10, "a\x7f", {"a\x7f"}, 0, 2, {}, 0},

        // Double width.
        {"Hangul is double width", 4, 10, "\xed\x95\x9c", {"\xed\x95\x9c"}, 0, 2, {}, 0},
        {"wide at last column wraps whole",
         4,
         10,
         "123456789\xed\x95\x9c",
         {"123456789", "\xed\x95\x9c"},
         1,
         2,
         {},
         0},
        {"wide at column 8 fills the row",
         4,
         10,
         "12345678\xed\x95\x9c",
         {"12345678\xed\x95\x9c"},
         0,
         9,
         {},
         0},
        {"wide skips old contents",
         4,
         10,
         "abcdefghij\r123456789\xed\x95\x9c",
         {"123456789j", "\xed\x95\x9c"},
         1,
         2,
         {},
         0},
        // A wide character never fits one column: it wraps, takes the single cell and leaves a wrap
        // pending rather than the cursor past the grid.
        {"wide on a one-column grid", 3, 1, "\xed\x95\x9c", {"", "\xed\x95\x9c"}, 1, 0, {}, 0},
        {"after wide on one column",
         3,
         1,
         "\xed\x95\x9c\xed\x95\x9cx",
         {"\xed\x95\x9c", "\xed\x95\x9c", "x"},
         2,
         0,
         {},
         1},
        {"emoji is double width", 4, 10, "\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80"}, 0, 2, {}, 0},

        // UTF-8 repair.
        {"lead byte then letter",
         4,
         10,
         "\xc3"
         "A",
         {"\xef\xbf\xbd"},
         0,
         1,
         {},
         0},
        {"stray continuation is Latin-1", 4, 10, "\x80", {"\xc2\x80"}, 0, 1, {}, 0},
        {"byte FF is Latin-1", 4, 10, "\xff", {"\xc3\xbf"}, 0, 1, {}, 0},
        {"overlong sequence", 4, 10, "\xe0\x80\x80z", {"\xef\xbf\xbdz"}, 0, 2, {}, 0},
        {"surrogate encoding", 4, 10, "\xed\xa0\x80z", {"\xef\xbf\xbdz"}, 0, 2, {}, 0},
        {"beyond U+10FFFF", 4, 10, "\xf4\x90\x80\x80z", {"\xef\xbf\xbdz"}, 0, 2, {}, 0},
        {"F5 lead swallows three bytes",
         4,
         10,
         "\xf5"
         "abcd",
         {"\xef\xbf\xbd"
          "d"},
         0,
         2,
         {},
         0},

        // Escape sequences.
        {"designation between letters", 4, 10, "a\x1b(Bb", {"ab"}, 0, 2, {}, 0},
        {"intermediates then final", 4, 10, "a\x1b#8\x1b%Gb", {"ab"}, 0, 2, {}, 0},
        {"keypad modes ignored", 4, 10, "a\x1b=\x1b>b", {"ab"}, 0, 2, {}, 0},
        {"control strings are not recognised", 4, 10, "\x1bPxy\x1b\\", {"xy"}, 0, 2, {}, 0},
        {"ESC ESC is an ignored pair", 4, 10, "\x1b\x1b[31m", {"[31m"}, 0, 4, {}, 0},
        {"index",
         3,
         10,
         "a\x1b"
         "Db",
         {"a", " b"},
         1,
         2,
         {},
         0},
        {"index at bottom scrolls",
         2,
         10,
         "a\r\nb\x1b"
         "Dc",
         {"b", " c"},
         1,
         2,
         {},
         1},
        {"reverse index moves up", 3, 10, "\n\nx\x1bMy", {"", " y", "x"}, 1, 2, {}, 0},
        {"reverse index at top inserts", 3, 10, "a\r\nb\x1b[H\x1bMz", {"z", "a", "b"}, 0, 1, {}, 0},
        {"save and restore cursor with pen",
         4,
         10,
         "\x1b[31mab\x1b"
         "7\x1b[0m\r\nxyz\x1b"
         "8Q",
         {"abQ", "xyz"},
         0,
         3,
         {1, 0, false, false},
         0},
        {"restore before save goes home with the default pen",
         4,
         10,
         "ab\x1b[31m\x1b"
         "8c",
         {"cb"},
         0,
         1,
         {},
         0},
        {"mode 1048 saves and restores",
         4,
         10,
         "ab\x1b[?1048h\r\ncd\x1b[?1048lZ",
         {"abZ", "cd"},
         0,
         3,
         {},
         0},
        {"restore clamps into the grid",
         4,
         10,
         "abcdefghij\x1b"
         "7\x1b"
         "8",
         {"abcdefghij"},
         0,
         9,
         {},
         0},
        {"reset blanks grid, cursor and pen",
         2,
         10,
         "a\r\nb\r\nc\x1b[1;31m\x1b"
         "c",
         {},
         0,
         0,
         {},
         1},

        // Control sequences: cursor.
        {"CSI H homes", 24, 80, "\x1b[10;10H\x1b[H", {}, 0, 0, {}, 0},
        {"CSI 0;0 H homes", 24, 80, "\x1b[10;10H\x1b[0;0H", {}, 0, 0, {}, 0},
        {"CSI 5;200 H clamps", 24, 80, "\x1b[5;200H", {}, 4, 79, {}, 0},
        {"CSI f is H", 24, 80, "\x1b[3;4f", {}, 2, 3, {}, 0},
        {"CSI ;5 H", 24, 80, "\x1b[;5H", {}, 0, 4, {}, 0},
        {"CSI 99 B from row 10", 24, 80, "\x1b[11H\x1b[99B", {}, 23, 0, {}, 0},
        {"CSI A clamps at top", 24, 80, "\x1b[3;1H\x1b[9A", {}, 0, 0, {}, 0},
        {"CSI A default and zero mean one", 24, 80, "\x1b[5;1H\x1b[A\x1b[0A", {}, 2, 0, {}, 0},
        {"CSI C and D", 24, 80, "\x1b[10C\x1b[3D", {}, 0, 7, {}, 0},
        {"CSI C from pending wrap", 4, 10, "abcdefghij\x1b[C", {"abcdefghij"}, 0, 9, {}, 0},
        {"CSI D from pending wrap", 4, 10, "abcdefghij\x1b[2D", {"abcdefghij"}, 0, 7, {}, 0},
        {"CSI A at pending wrap", 4, 10, "\n\rabcdefghij\x1b[AX", {"         X", "abcdefghij"}, 0, 9, {}, 0},
        {"CSI B at pending wrap", 4, 10, "abcdefghij\x1b[BX", {"abcdefghij", "         X"}, 1, 9, {}, 0},
        {"CSI G and d", 24, 80, "\x1b[12G\x1b[7d", {}, 6, 11, {}, 0},
        {"a private leader makes another function", 24, 80, "\x1b[5;1H\x1b[?2A\x1b[>3B", {}, 4, 0, {}, 0},
        {"huge counts saturate",
         4,
         10,
         "\x1b[99999999999999999999999999B\x1b[9223372036854775807C",
         {},
         3,
         9,
         {},
         0},
        {"huge backward counts",
         4,
         10,
         "\x1b[4;5H\x1b[9223372036854775807D\x1b[99999999999999999999999A",
         {},
         0,
         0,
         {},
         0},
        {"huge positions", 4, 10, "\x1b[99999999999999999999999;9223372036854775808H", {}, 3, 9, {}, 0},
        {"ESC inside CSI is skipped",
         4,
         10,
         "\x1b[3\x1b"
         "1mx",
         {"x"},
         0,
         1,
         {31 - 30, 0, false, false},
         0},
        {"colon separates sub-parameters", 4, 10, "\x1b[38:5:196mx", {"x"}, 0, 1, {196, 0, false, false}, 0},
        {"unsupported finals ignored",
         4,
         10,
         "ab\x1b[c\x1b[6n\x1b[s\x1b[u\x1b[2 q\x1b[!p\x1b[22;0;0tc",
         {"abc"},
         0,
         3,
         {},
         0},
        {"modes 25 and 2004 change nothing", 4, 10, "ab\x1b[?25l\x1b[?2004h\x1b[4hc", {"abc"}, 0, 3, {}, 0},

        // Control sequences: erasing and shifting.
        {"EL 0", 4, 10, "abcdefgh\x1b[4G\x1b[K", {"abc"}, 0, 3, {}, 0},
        {"EL 1 is inclusive", 4, 10, "abcdefgh\x1b[4G\x1b[1K", {"    efgh"}, 0, 3, {}, 0},
        {"EL 2", 4, 10, "abcdefgh\x1b[4G\x1b[2K", {}, 0, 3, {}, 0},
        {"EL 0 at pending wrap erases the last column",
         4,
         10,
         "abcdefghij\x1b[KX",
         {"abcdefghi", "X"},
         1,
         1,
         {},
         0},
        {"EL 1 at pending wrap erases the row", 4, 10, "abcdefghij\x1b[1K", {}, 0, 9, {}, 0},
        {"EL ignores pen background", 4, 10, "abc\x1b[44m\x1b[1G\x1b[K", {}, 0, 0, {7, 4, false, false}, 0},
        {"ED 0", 3, 10, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", {"aaa", "b"}, 1, 1, {}, 0},
        {"ED 1", 3, 10, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", {"", "  b", "ccc"}, 1, 1, {}, 0},
        {"ED 2 keeps scrollback", 2, 10, "a\r\nb\r\nc\x1b[2J", {}, 1, 1, {}, 1},
        {"ED 3 empties the scrollback only", 2, 10, "a\r\nb\r\nc\x1b[3J", {"b", "c"}, 1, 1, {}, 0},
        {"ED and EL of unknown modes do nothing",
         2,
         10,
         "a\r\nb\r\nc\x1b[5J\x1b[5K",
         {"b", "c"},
         1,
         1,
         {},
         1},
        {"IL", 4, 10, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2L", {"a", "", "", "b"}, 1, 0, {}, 0},
        {"IL huge", 4, 10, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[999999999999999999999L", {"a"}, 1, 0, {}, 0},
        {"DL", 4, 10, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M", {"a", "d"}, 1, 0, {}, 0},
        {"DL on the top row feeds scrollback", 2, 10, "a\r\nb\x1b[H\x1b[M", {"b"}, 0, 0, {}, 1},
        {"DL below the top row does not", 3, 10, "a\r\nb\r\nc\x1b[2H\x1b[M", {"a", "c"}, 1, 0, {}, 0},
        {"ICH", 4, 10, "abcdefghij\x1b[3G\x1b[2@", {"ab  cdefgh"}, 0, 2, {}, 0},
        {"DCH", 4, 10, "abcdefghij\x1b[3G\x1b[2P", {"abefghij"}, 0, 2, {}, 0},
        {"ICH at pending wrap blanks the last column", 4, 10, "abcdefghij\x1b[@", {"abcdefghi"}, 0, 9, {}, 0},
        {"DCH and ECH at pending wrap",
         4,
         10,
         "abcdefghij\x1b[P\r\nabcdefghij\x1b[X",
         {"abcdefghi", "abcdefghi"},
         1,
         9,
         {},
         0},
        {"ECH", 4, 10, "abcdefghij\x1b[3G\x1b[3X", {"ab   fghij"}, 0, 2, {}, 0},
        {"ECH past the end", 4, 10, "abcdefghij\x1b[9G\x1b[99999999999999999999X", {"abcdefgh"}, 0, 8, {}, 0},
        {"DCH splits a wide pair",
         4,
         10,
         "a\xed\x95\x9c"
         "b\x1b[2G\x1b[P",
         {"a"
          "b"},
         0,
         1,
         {},
         0},

        // Graphic rendition.
        {"SGR 31", 4, 10, "\x1b[31mx", {"x"}, 0, 1, {1, 0, false, false}, 0},
        {"SGR bold inverse", 4, 10, "\x1b[1;7m", {}, 0, 0, {7, 0, true, true}, 0},
        {"SGR 22 and 27", 4, 10, "\x1b[1;7m\x1b[22;27m", {}, 0, 0, {}, 0},
        {"SGR empty resets", 4, 10, "\x1b[1;31;42m\x1b[m", {}, 0, 0, {}, 0},
        {"SGR 0 resets", 4, 10, "\x1b[1;31;42m\x1b[0m", {}, 0, 0, {}, 0},
        {"SGR ; alone resets", 4, 10, "\x1b[1;31m\x1b[;m", {}, 0, 0, {}, 0},
        {"SGR 39 and 49", 4, 10, "\x1b[31;42m\x1b[39;49m", {}, 0, 0, {}, 0},
        {"SGR bright", 4, 10, "\x1b[97;100m", {}, 0, 0, {15, 8, false, false}, 0},
        {"SGR 256 colours", 4, 10, "\x1b[38;5;196;48;5;17m", {}, 0, 0, {196, 17, false, false}, 0},
        {"SGR 38;5;300 is 255", 4, 10, "\x1b[38;5;300m", {}, 0, 0, {255, 0, false, false}, 0},
        {"SGR huge index is 255",
         4,
         10,
         "\x1b[48;5;99999999999999999999999m",
         {},
         0,
         0,
         {7, 255, false, false},
         0},
        {"SGR direct colour skipped", 4, 10, "\x1b[38;2;255;0;0m", {}, 0, 0, {}, 0},
        {"SGR direct colour then bold", 4, 10, "\x1b[38;2;255;0;0;1m", {}, 0, 0, {7, 0, true, false}, 0},
        {"SGR direct colour one short", 4, 10, "\x1b[38;2;1;7m", {}, 0, 0, {7, 0, true, true}, 0},
        {"SGR 38;5 without index", 4, 10, "\x1b[38;5m", {}, 0, 0, {}, 0},
        // A colon separates sub-parameters: an underline style is no colour, a direct colour
        // leaves the pen's, and what follows is read on.
        {"SGR 4:3 and 4:1 set no background",
         4,
         10,
         "\x1b[44m\x1b[4:3m\x1b[4:1m",
         {},
         0,
         0,
         {7, 4, false, false},
         0},
        {"SGR colon direct colour then background",
         4,
         10,
         "\x1b[33m\x1b[38:2::0:255:0;41m",
         {},
         0,
         0,
         {3, 1, false, false},
         0},
        {"SGR colon palette colours", 4, 10, "\x1b[38:5:196;48:5:17;1m", {}, 0, 0, {196, 17, true, false}, 0},
        {"CUP 1:1 is the first row", 4, 10, "\x1b[3;3H\x1b[1:1H", {}, 0, 0, {}, 0},
        {"SGR unsupported ignored", 4, 10, "\x1b[3;4;5;9;31m", {}, 0, 0, {1, 0, false, false}, 0},
        {"SGR colours what is written", 4, 10, "\x1b[32ma\x1b[0mb", {"ab"}, 0, 2, {}, 0},

        // Alternate screen.
        {"1049 restores screen, cursor and pen",
         4,
         10,
         "main\x1b[31m\x1b[?1049halt\x1b[1;33m\x1b[?1049l",
         {"main"},
         0,
         4,
         {1, 0, false, false},
         0},
        {"1047 keeps alternate cursor and pen",
         4,
         10,
         "main\x1b[?1047h\r\n\r\nalt\x1b[33m\x1b[?1047l",
         {"main"},
         2,
         3,
         {3, 0, false, false},
         0},
        {"47 works as 1047", 4, 10, "main\x1b[?47hxx\x1b[?47l", {"main"}, 0, 6, {}, 0},
        {"alternate starts blank, the cursor where it was", 4, 10, "main\x1b[?1049h", {}, 0, 4, {}, 0},
        {"entering twice saves again and clears",
         4,
         10,
         "main\x1b[?1049hX\x1b[?1049hY\x1b[?1049l",
         {"main"},
         0,
         5,
         {},
         0},
        {"1049 restores what ESC 7 saved last",
         4,
         10,
         "main\x1b[?1049h\x1b[3;3H\x1b"
         "7\x1b[?1049lX",
         {"main", "", "  X"},
         2,
         3,
         {},
         0},
        {"alternate scroll adds no scrollback",
         2,
         10,
         "\x1b[?1049h" + numberedLines(5) + "\x1b[?1049l",
         {},
         0,
         0,
         {},
         0},
        {"ED 3 on alternate empties scrollback",
         2,
         10,
         numberedLines(4) + "\x1b[?1049h\x1b[3J\x1b[?1049l",
         {"L3"},
         1,
         0,
         {},
         0},
        {"leaving when not entered restores the cursor",
         4,
         10,
         "ab\x1b[2;3H\x1b"
         "7\x1b[H\x1b[?1049lc",
         {"ab", "  c"},
         1,
         3,
         {},
         0},
        {"several modes in one sequence", 4, 10, "ab\x1b[?25;1049h", {}, 0, 2, {}, 0},

        // Scroll regions, origin mode and the modes xterm-256color offers.
        {"LF at the region bottom scrolls only the region",
         5,
         10,
         "t\r\na\r\nb\r\nc\r\nf\x1b[2;4r\x1b[4;1H\nx",
         {"t", "b", "c", "x", "f"},
         3,
         1,
         {},
         0},
        {"a region at the top keeps its lines",
         4,
         10,
         "a\r\nb\r\nc\r\nf\x1b[1;3r\x1b[3;1H\n",
         {"b", "c", "", "f"},
         2,
         0,
         {},
         1},
        {"LF below the region stops at the last row",
         3,
         10,
         "\x1b[1;2r\x1b[3;1Hx\n\ny",
         {"", "", "xy"},
         2,
         2,
         {},
         0},
        {"RI at the region top scrolls it down",
         4,
         10,
         "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bM",
         {"a", "", "b", "d"},
         1,
         0,
         {},
         0},
        {"SU and SD move the region",
         5,
         10,
         "a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r\x1b[S\x1b[2T",
         {"a", "", "", "c", "e"},
         0,
         0,
         {},
         0},
        {"SU of more than the region erases it", 3, 10, "a\r\nb\r\nc\x1b[9S", {}, 2, 1, {}, 0},
        {"IL and DL stay inside the region",
         5,
         10,
         "a\r\nb\r\nc\r\nd\r\ne\x1b[1;3r\x1b[2;1H\x1b[L\x1b[5;1H\x1b[M",
         {"a", "", "b", "d", "e"},
         4,
         0,
         {},
         0},
        {"DECSTBM homes the cursor; a bad one resets",
         5,
         10,
         "\x1b[3;3Hx\x1b[2;4r\x1b[3;3Hy\x1b[4;2r\x1b[5;1H\nz",
         {"", "  y", "", "", "z"},
         4,
         1,
         {},
         1},
        {"origin mode counts rows from the region",
         5,
         10,
         "\x1b[2;4r\x1b[?6h\x1b[Hx\x1b[9;2Hy\x1b[?6lz",
         {"z", "x", "", " y"},
         0,
         1,
         {},
         0},
        {"CUU, CUD, CNL and CPL stop at the region's margins",
         5,
         10,
         "\x1b[2;4r\x1b[3;2H\x1b[9AX\x1b[9BY\x1b[3;3H\x1b[9EV\x1b[9FW",
         {"", "WX", "", "V Y"},
         1,
         1,
         {},
         0},
        {"CUU and CUD stop at a margin from either side of the region, not from beyond it",
         5,
         10,
         "\x1b[2;3r\x1b[5;1H\x1b[9AX\x1b[1;1H\x1b[9BY\x1b[1;5H\x1b[9AV\x1b[5;5H\x1b[9BW",
         {"    V", "X", "Y", "", "    W"},
         4,
         5,
         {},
         0},
        {"line drawing in G0",
         3,
         10,
         "\x1b(0lqk\r\nx x\r\nmqj\x1b(Bq",
         {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90", "\xe2\x94\x82 \xe2\x94\x82",
          "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x98q"},
         2,
         4,
         {},
         0},
        {"line drawing in G1 by SO and SI", 3, 10, "\x1b)0a\x0eq\x0fq", {"a\xe2\x94\x80q"}, 0, 3, {}, 0},
        {"insert mode pushes the row right",
         3,
         10,
         "abcdef\x1b[1G\x1b[4hXY\x1b[4lZ",
         {"XYZbcdef"},
         0,
         3,
         {},
         0},
        {"tab stops set, cleared and backwards",
         2,
         30,
         "\x1b[3g\x1b[5G\x1bH\x1b[15G\x1bH\r\tx\t\x1b[Zw\x1b[5G\x1b[0g\r\ty",
         {"    w         y"},
         0,
         15,
         {},
         0},
        {"REP repeats the last character",
         2,
         10,
         "ab\x1b[3b\x1b(0q\x1b[2b",
         {"abbbb\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
         0,
         8,
         {},
         0},
        {"REP wraps as printed text", 3, 5, "abcd\x1b[3b", {"abcdd", "dd"}, 1, 2, {}, 0},
        {"autowrap off overwrites the last column", 3, 5, "\x1b[?7labcdefg\x1b[?7h", {"abcdg"}, 0, 4, {}, 0},
        {"ESC c resets region, sets and modes",
         3,
         10,
         "\x1b[1;2r\x1b(0\x1b[4h\x1b[?7l\x1b"
         "cq\x1b[3;1H\n",
         {"", "", ""},
         2,
         0,
         {},
         1},
        // The soft reset (DECSTR): region, origin mode, sets, insert mode, autowrap and pen as at
        // the start; the cursor stays where it is and the tab stops as they were, as in xterm.
        {"CSI ! p resets region, modes, sets and pen where the cursor stands",
         3,
         10,
         "\x1b[1;2r\x1b[?6h\x1b[4h\x1b[?7l\x1b[41m\x1b[2;3Habc\x1b(0\x1b[!pq\x1b[3;1H\n",
         {"  abcq", "", ""},
         2,
         0,
         {},
         1},
        {"CSI ! p keeps the tab stops", 2, 10, "\x1b[3g\x1b[!p\tx", {"         x"}, 0, 9, {}, 0},

        // Left and right margins (DECLRMM, DECSLRM) as xterm keeps them: scrolling and shifting
        // stay inside the rectangle of both margin pairs, erasing does not; the cursor's column
        // decides whether a control is held by the margins.
        {"DCH inside the margins closes up to the right margin",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[2P"),
         {"0123456789", "abcfg  hij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         3,
         {},
         0},
        {"ICH inside the margins drops cells at the right margin",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[2@"),
         {"0123456789", "abc  dehij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         3,
         {},
         0},
        {"ICH and DCH outside the margins do nothing",
         5,
         10,
         withMargins("\x1b[2;2H\x1b[2@\x1b[2;9H\x1b[P"),
         {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         8,
         {},
         0},
        {"insert mode inside the margins pushes cells to the right margin",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[4hXY\x1b[4l"),
         {"0123456789", "abcXYdehij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         5,
         {},
         0},
        {"IL inside the margins moves only the rectangle",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[L"),
         {"0123456789", "ab     hij", "ABcdefgHIJ", "klCDEFGrst", "KLmnopqRST"},
         1,
         3,
         {},
         0},
        {"DL outside the margins does nothing",
         5,
         10,
         withMargins("\x1b[2;1H\x1b[M"),
         {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         0,
         {},
         0},
        {"SU moves the rectangle of both margin pairs",
         5,
         10,
         withMargins("\x1b[2;4r\x1b[S"),
         {"0123456789", "abCDEFGhij", "ABmnopqHIJ", "kl     rst", "KLMNOPQRST"},
         0,
         0,
         {},
         0},
        {"SD moves the rectangle down",
         5,
         10,
         withMargins("\x1b[T"),
         {"01     789", "ab23456hij", "ABcdefgHIJ", "klCDEFGrst", "KLmnopqRST"},
         0,
         0,
         {},
         0},
        {"LF at the bottom inside the margins scrolls the rectangle and keeps nothing",
         5,
         10,
         withMargins("\x1b[5;4H\n"),
         {"01cdefg789", "abCDEFGhij", "ABmnopqHIJ", "klMNOPQrst", "KL     RST"},
         4,
         3,
         {},
         0},
        {"LF at the bottom outside the margins stays",
         5,
         10,
         withMargins("\x1b[5;9H\nX"),
         {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRXT"},
         4,
         9,
         {},
         0},
        {"RI at the top inside the margins scrolls the rectangle down",
         5,
         10,
         withMargins("\x1b[1;4H\x1bM"),
         {"01     789", "ab23456hij", "ABcdefgHIJ", "klCDEFGrst", "KLmnopqRST"},
         0,
         3,
         {},
         0},
        {"RI at the top outside the margins stays",
         5,
         10,
         withMargins("\x1b[1;2H\x1bMX"),
         {"0X23456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         0,
         2,
         {},
         0},
        {"ECH, EL and ED are not held by the margins",
         5,
         10,
         withMargins("\x1b[2;2H\x1b[8X\x1b[3;5H\x1b[K\x1b[4;9H\x1b[1K\x1b[5;3H\x1b[J"),
         {"0123456789", "a        j", "ABCD", "         t", "KL"},
         4,
         2,
         {},
         0},
        {"text wraps at the right margin to the left margin",
         5,
         10,
         withMargins("\x1b[2;6HXYZW"),
         {"0123456789", "abcdeXYhij", "ABZWEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         2,
         4,
         {},
         0},
        {"a wrap on the bottom row scrolls only the rectangle",
         5,
         10,
         withMargins("\x1b[5;6HXYZ"),
         {"01cdefg789", "abCDEFGhij", "ABmnopqHIJ", "klMNOXYrst", "KLZ    RST"},
         4,
         3,
         {},
         0},
        {"text beyond the right margin wraps at the edge to the left margin",
         5,
         10,
         withMargins("\x1b[2;9HXYZ"),
         {"0123456789", "abcdefghXY", "ABZDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         2,
         3,
         {},
         0},
        {"text left of the margins wraps at the right margin",
         5,
         10,
         withMargins("\x1b[2;1HVWXYZUTS"),
         {"0123456789", "VWXYZUThij", "ABSDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         2,
         3,
         {},
         0},
        {"CR goes to the left margin from inside or beyond it, else to column 1",
         5,
         10,
         withMargins("\x1b[2;5H\rX\x1b[3;9H\rY\x1b[4;2H\rZ"),
         {"0123456789", "abXdefghij", "ABYDEFGHIJ", "Zlmnopqrst", "KLMNOPQRST"},
         3,
         1,
         {},
         0},
        {"NEL goes to the left margin",
         5,
         10,
         withMargins("\x1b[2;5H\x1b"
                     "EX"),
         {"0123456789", "abcdefghij", "ABXDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         2,
         3,
         {},
         0},
        {"origin mode counts columns from the left margin",
         5,
         10,
         withMargins("\x1b[2;4r\x1b[?6hX\x1b[2;3HY\x1b[3;20HZ\x1b[2GW"),
         {"0123456789", "abXdefghij", "ABCDYFGHIJ", "klmWopZrst", "KLMNOPQRST"},
         3,
         4,
         {},
         0},
        {"CUF, CUB, BS and HT stop at the margins from inside them",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[9CX\x1b[9DY\b\b\bZ\t\tW"),
         {"0123456789", "abZdefWhij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         6,
         {},
         0},
        {"CUB and CUF from outside the margins run to the edge",
         5,
         10,
         withMargins("\x1b[2;9H\x1b[9DX\x1b[3;2H\x1b[9DY\x1b[4;9H\x1b[9CZ"),
         {"0123456789", "abXdefghij", "YBCDEFGHIJ", "klmnopqrsZ", "KLMNOPQRST"},
         3,
         9,
         {},
         0},
        {"DECSLRM homes the cursor, to the margins' corner in origin mode",
         5,
         10,
         "\x1b[3;3H\x1b[?69h\x1b[3;7sX\x1b[?6h\x1b[2;9sY",
         {"XY"},
         0,
         2,
         {},
         0},
        {"DECSLRM of fewer than two columns is ignored",
         5,
         10,
         withMargins("\x1b[2;4H\x1b[5;5s\x1b[P"),
         {"0123456789", "abcefg hij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         3,
         {},
         0},
        {"resetting DECLRMM resets the margins",
         5,
         10,
         withMargins("\x1b[?69l\x1b[?69h\x1b[2;4H\x1b[P"),
         {"0123456789", "abcefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         3,
         {},
         0},
        {"the soft reset resets the margins",
         5,
         10,
         withMargins("\x1b[!p\x1b[2;4H\x1b[P"),
         {"0123456789", "abcefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         3,
         {},
         0},
        {"CSI s saves the cursor while DECLRMM is reset",
         5,
         10,
         filledScreen() + "\x1b[2;4H\x1b[s\x1b[5;5H\x1b[uX",
         {"0123456789", "abcXefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         1,
         4,
         {},
         0},
        {"full-width margins keep lines leaving the top",
         5,
         10,
         filledScreen() + "\x1b[?69h\x1b[1;10s\x1b[5;1H\n",
         {"abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         4,
         0,
         {},
         1},

        // Memory lock (ESC l) makes the cursor's row the top margin; ESC m gives it back.
        {"memory lock holds the rows above the cursor",
         5,
         10,
         filledScreen() + "\x1b[3;1H\x1bl\x1b[5;1H\n",
         {"0123456789", "abcdefghij", "klmnopqrst", "KLMNOPQRST"},
         4,
         0,
         {},
         0},
        {"memory lock holds them against SU",
         5,
         10,
         filledScreen() + "\x1b[3;1H\x1bl\x1b[S",
         {"0123456789", "abcdefghij", "klmnopqrst", "KLMNOPQRST"},
         2,
         0,
         {},
         0},
        {"memory unlock scrolls the whole screen again",
         5,
         10,
         filledScreen() + "\x1b[3;1H\x1bl\x1bm\x1b[5;1H\n",
         {"abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         4,
         0,
         {},
         1},
        {"memory lock on the bottom margin does nothing",
         5,
         10,
         filledScreen() + "\x1b[5;1H\x1bl\n",
         {"abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "KLMNOPQRST"},
         4,
         0,
         {},
         1},
        {"memory lock below the bottom margin does nothing",
         5,
         10,
         filledScreen() + "\x1b[1;3r\x1b[4;1H\x1bl\x1b[3;1H\n",
         {"abcdefghij", "ABCDEFGHIJ", "", "klmnopqrst", "KLMNOPQRST"},
         2,
         0,
         {},
         1},
        {"memory lock keeps the bottom margin",
         5,
         10,
         filledScreen() + "\x1b[1;4r\x1b[2;1H\x1bl\x1bM",
         {"0123456789", "", "abcdefghij", "ABCDEFGHIJ", "KLMNOPQRST"},
         1,
         0,
         {},
         0},
        {"memory unlock keeps the bottom margin",
         5,
         10,
         filledScreen() + "\x1b[1;4r\x1b[3;1H\x1bl\x1bm\x1b[4;1H\n",
         {"abcdefghij", "ABCDEFGHIJ", "klmnopqrst", "", "KLMNOPQRST"},
         3,
         0,
         {},
         1},

        // Scrollback.
        {"line feeds fill scrollback", 2, 10, numberedLines(5), {"L4"}, 1, 0, {}, 4},
    };
    // Both suites of the table run over this same list, so one added row becomes two tests.
    return cases;
}

// Uses EXPECT_ rather than ASSERT_ throughout, so that one run reports every difference, for
// instance a wrong cursor together with the grid that explains it. Callers add the trace that
// tells which cut of the input was being fed.
void expectState(const VTEngine& engine, const FeedCase& c)
{
    // The copy is padded with empty strings to the full height, which turns "not listed" into
    // "must be blank". A case with an empty list on four rows thus demands four blank rows. A list
    // longer than the grid would be cut here without a complaint.
    std::vector<std::string> expected = c.grid;
    expected.resize(std::size_t(c.rows));
    EXPECT_EQ(gridText(engine), expected);
    EXPECT_EQ(engine.cursorRow(), c.cursorRow);
    EXPECT_EQ(engine.cursorColumn(), c.cursorColumn);
    // Compared value by value, since the table's Pen is a type of its own with plain bools, while
    // the engine's pen answers through bold() and inverse().
    EXPECT_EQ(engine.pen().foreground, c.pen.foreground);
    EXPECT_EQ(engine.pen().background, c.pen.background);
    EXPECT_EQ(engine.pen().bold(), c.pen.bold);
    EXPECT_EQ(engine.pen().inverse(), c.pen.inverse);
    EXPECT_EQ(int(engine.scrollback().size()), c.scrollback);
    // Catches input that was held back rather than interpreted: an unfinished sequence could
    // otherwise leave the expected grid and go unnoticed.
    EXPECT_EQ(engine.pendingByteCount(), 0u);
}

// An empty fixture that only binds the parameter type; each TEST_P on it is run once for every
// case of the table.
class FeedTable : public ::testing::TestWithParam<FeedCase> {};

// The plain reading of a case. When this passes and SplitAnywhere fails for the same case, the
// trouble lies in how unfinished bytes are carried from one feed to the next, not in the meaning
// of the sequence.
TEST_P(FeedTable, WholeInput)
{
    const FeedCase& c = GetParam();
    VTEngine engine(c.rows, c.columns);
    engine.feed(c.input);
    expectState(engine, c);
}

// The same input split at every byte boundary, and byte by byte, ends in the same state.
TEST_P(FeedTable, SplitAnywhere)
{
    const FeedCase& c = GetParam();
    // The range includes both ends, so an input of 5 bytes makes 6 runs. At cut 0 the first feed
    // is empty and at the full size the second one is; neither empty feed may change anything. The
    // engine is built anew for each cut, since a used one would start with the previous text.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        VTEngine engine(c.rows, c.columns);
        engine.feed(std::string_view(c.input).substr(0, cut));
        // With the cut at the very end this is an empty view; substr() throws only for a position
        // beyond the size.
        engine.feed(std::string_view(c.input).substr(cut));
        expectState(engine, c);
    }
    // Feeding single bytes cuts at all boundaries at once, which no split in two reaches: the
    // three bytes of U+D55C arrive in three feeds, so the engine has to add to bytes that were
    // already waiting.
    VTEngine engine(c.rows, c.columns);
    for (char b : c.input) {
        // The view points at the loop variable and is good for this call only, so bytes that have
        // to wait must be kept by the engine as a copy.
        engine.feed(std::string_view(&b, 1));
    }
    expectState(engine, c);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. "HT from column 75 of 80" becomes HT_from_column_75_of_80, and two names that differ in
// punctuation alone would collide.
INSTANTIATE_TEST_SUITE_P(Engine, FeedTable, ::testing::ValuesIn(feedCases()),
                         [](const ::testing::TestParamInfo<FeedCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast is needed because std::isalnum is undefined for
                                 // negative values other than EOF, which a plain char above 0x7F
                                 // may be.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(VTEngine, InitialStateIsBlank)
{
    VTEngine engine(24, 80);
    // Asserted rather than expected, because a wrong size would make the checks of the cells below
    // meaningless.
    ASSERT_EQ(engine.buffer().size(), 24u);
    for (const auto& row : engine.buffer()) {
        ASSERT_EQ(row.size(), 80u);
        for (const VTCell& cell : row) {
            EXPECT_EQ(cell, VTCell::blank());
        }
    }
    // The loop above only shows that the cells equal blank(); these lines fix what blank() itself
    // is, a space in colour 7 on 0, so a changed definition cannot pass by agreeing with itself.
    EXPECT_EQ(VTCell::blank().character, U' ');
    EXPECT_EQ(VTCell::blank().foreground, 7);
    EXPECT_EQ(VTCell::blank().background, 0);
    EXPECT_FALSE(engine.isAlternateScreen());
    // Building the engine is not counted as a change, so the first feed that interprets something
    // takes the revision to 1.
    EXPECT_EQ(engine.revision(), 0);
}

// The table compares only text and the final pen; this test looks at the cells themselves, for
// what a double-width character and an erase write into them.
TEST(VTEngine, CellsCarryPenAndWidePlaceholder)
{
    VTEngine engine(2, 10);
    engine.feed("\x1b[1;7;33;44m\xed\x95\x9c");
    // Taken as copies, so they do not depend on the grid, which the later feeds overwrite.
    const VTCell left = engine.buffer()[0][0];
    const VTCell right = engine.buffer()[0][1];
    EXPECT_EQ(left.character, U'\xD55C');
    // The second cell of a wide character holds character 0 rather than a space, which is how it
    // can be told from a blank that was really written.
    EXPECT_EQ(right.character, U'\0');
    // Both halves must carry the whole pen, or an inverse or coloured wide character would be
    // drawn only half in its colours.
    for (const VTCell& cell : {left, right}) {
        EXPECT_EQ(cell.foreground, 3);
        EXPECT_EQ(cell.background, 4);
        EXPECT_TRUE(cell.bold());
        EXPECT_TRUE(cell.inverse());
    }
    // Erasing leaves blanks in the pen's colours but without its attributes, as xterm does
    // ("xterm-256color" promises background colour erase); with the default pen, plain blanks.
    engine.feed("\x1b[2K");
    // Starts from blank() so that bold and inverse stay off while the colours come from the pen,
    // which is still 3 on 4 with both attributes set.
    VTCell erased = VTCell::blank();
    erased.foreground = 3;
    erased.background = 4;
    // The cursor stands at column 2 after the wide character, yet EL 2 covers the entire row, so
    // the first and the last cell are both checked.
    EXPECT_EQ(engine.buffer()[0][0], erased);
    EXPECT_EQ(engine.buffer()[0][9], erased);
    // The pen has to be reset before the erase: the blanks take the colours in force when the
    // erase is interpreted.
    engine.feed("\x1b[m\x1b[2K");
    EXPECT_EQ(engine.buffer()[0][0], VTCell::blank());
}

// The revision counts calls that changed something, not bytes or sequences. The four steps that
// count are three of the feeds and clearViewport(); an empty feed, a feed that only waits and a
// resize do not.
TEST(VTEngine, RevisionChangesOncePerInterpretingFeed)
{
    VTEngine engine(4, 10);
    int signals_ = 0;
    // The signal is counted separately from revision(), so that a change without a signal, or a
    // signal without a change, shows up in the final comparison.
    QObject::connect(&engine, &VTEngine::revisionChanged, [&](qint64) { ++signals_; });
    // Text, line controls and a colour change in one call together raise the revision by one.
    engine.feed("abc\r\ndef\x1b[31m");
    EXPECT_EQ(engine.revision(), 1);
    engine.feed("");
    EXPECT_EQ(engine.revision(), 1);
    engine.feed("\x1b[3"); // incomplete: nothing interpreted
    EXPECT_EQ(engine.revision(), 1);
    // Completes the waiting sequence and prints a letter, again one step for the whole call.
    engine.feed("1mx");
    EXPECT_EQ(engine.revision(), 2);
    engine.feed("y\xed\x95"); // y interpreted, the syllable waits
    EXPECT_EQ(engine.revision(), 3);
    EXPECT_EQ(engine.pendingByteCount(), 2u);
    engine.resize(6, 12);
    // Resizing leaves the number alone even though the grid has changed its shape, so a consumer
    // cannot learn of a new size from the revision.
    EXPECT_EQ(engine.revision(), 3);
    engine.clearViewport();
    EXPECT_EQ(engine.revision(), 4);
    // One signal for each of the revisions 1 to 4.
    EXPECT_EQ(signals_, 4);
}

// Follows the state between the pieces, which SplitAnywhere cannot see because it looks only at
// the end. Text before an unfinished sequence must appear at once, and nothing of the sequence
// itself may show up in the grid.
TEST(VTEngine, SplitSequencesShowNothingUntilComplete)
{
    VTEngine engine(4, 10);
    engine.feed("a\x1b[3");
    EXPECT_EQ(gridText(engine)[0], "a");
    EXPECT_EQ(engine.pen().foreground, 7);
    // The 1 joins the waiting 3 to make SGR 31, so the foreground is 1; read by itself it would
    // have meant bold. The \xed at the end starts a three-byte character and has to wait.
    engine.feed("1mb\xed");
    EXPECT_EQ(gridText(engine)[0], "ab");
    EXPECT_EQ(engine.pen().foreground, 1);
    engine.feed("\x95");
    EXPECT_EQ(gridText(engine)[0], "ab");
    // Finishes the syllable and opens a character set designation in the same call, so one wait
    // ends and another begins.
    engine.feed("\x9c\x1b(");
    EXPECT_EQ(gridText(engine)[0], "ab\xed\x95\x9c");
    // Two letters and one character of two cells put the cursor on column 4; the two bytes still
    // waiting are ESC and the parenthesis.
    EXPECT_EQ(engine.cursorColumn(), 4);
    EXPECT_EQ(engine.pendingByteCount(), 2u);
    // The B ends the designation and is not printed; only the c reaches the grid.
    engine.feed("Bc");
    EXPECT_EQ(gridText(engine)[0], "ab\xed\x95\x9c"
                                   "c");
}

TEST(VTEngine, LineFeedAtBottomFeedsBoundedScrollback)
{
    VTEngine engine(3, 10);
    // The 5010 lines and the empty row after them make 5011 rows. Three stay on the screen and
    // 5008 leave it, L0 to L5007; the limit of 5000 then drops the oldest eight, so L8 is the
    // first one left.
    engine.feed(numberedLines(5010));
    ASSERT_EQ(engine.scrollback().size(), 5000u);
    EXPECT_EQ(rowText(engine.scrollback().front()), "L8");
    EXPECT_EQ(rowText(engine.scrollback().back()), "L5007");
    EXPECT_EQ(gridText(engine), (std::vector<std::string>{"L5008", "L5009", ""}));
}

// Compares stored rows cell by cell, because text alone could not show which blanks were dropped,
// which were coloured, or how long a row in the scrollback is.
TEST(VTEngine, ScrollbackRowsKeepEveryCellUpToTheirLastMarkAndNewRowsStartBlank)
{
    VTEngine engine(2, 10);
    // A blank between words, two red blanks after them; a row of red blanks; a full row.
    engine.feed("a b\x1b[41m  \x1b[0m\r\n\x1b[41m          \x1b[0m\r\n0123456789\r\n");
    // The lambda is called on the spot, which allows the cell to be filled in and still be const.
    const VTCell red = [] {
        VTCell cell;
        cell.background = 1;
        return cell;
    }();
    const auto cell = [](char32_t c) {
        VTCell v;
        v.character = c;
        return v;
    };
    ASSERT_EQ(engine.scrollback().size(), 2u);
    // Five cells of ten remain. The blank between a and b is kept, as are the two red ones, since
    // they differ from a default blank; the five default blanks after them are cut off.
    EXPECT_EQ(engine.scrollback()[0], (VTEngine::Row{cell(U'a'), cell(U' '), cell(U'b'), red, red}));
    // Coloured blanks count as contents, so this row keeps its full width although it has no
    // visible character.
    EXPECT_EQ(engine.scrollback()[1], VTEngine::Row(10, red));
    // The row that scrolled in at the bottom (the red one, recycled) shows nothing of what it held
    // before, and is as wide as the screen.
    EXPECT_EQ(rowText(engine.buffer().front()), "0123456789");
    EXPECT_EQ(engine.buffer().back(), VTEngine::Row(10, VTCell::blank()));
    // One more line feed moves the row of digits out, so the blank row that appears at the bottom
    // is now checked after a row full of text as well.
    engine.feed("\r\n");
    EXPECT_EQ(rowText(engine.scrollback().back()), "0123456789");
    EXPECT_EQ(engine.buffer().back(), VTEngine::Row(10, VTCell::blank()));
}

// One resize of a 24 x 80 screen. Rows count from zero and topRows lists only the first rows to
// compare, not the whole screen.
struct ResizeCase {
    const char* name;
    int cursorRow;
    int scrollbackBefore;
    int toRows;
    int toColumns;
    int cursorRowAfter;
    int scrollbackAfter;
    std::vector<std::string> topRows;
};

// Height is taken from and given to the top. Shrinking 24 rows to 20 moves R0 to R3 into the
// scrollback, and a cursor on row 23 goes to 19, while one on row 2 stops at 0. Growing to 28 with
// ten lines of history brings back H6 to H9, leaves six and moves the cursor from 23 to 27. With
// only two lines to bring back, the cursor goes to 25 and two blank rows are added at the bottom.
TEST(VTEngine, ResizeMovesRowsThroughScrollback)
{
    // A 24 x 80 main screen whose rows read "R0".."R23" above `scrollbackBefore` lines of history.
    const std::vector<ResizeCase> cases = {
        {"shrink with cursor at bottom", 23, 0, 20, 80, 19, 4, {"R4", "R5"}},
        {"shrink with cursor near top", 2, 0, 20, 80, 0, 4, {"R4", "R5"}},
        {"grow with ten lines of history", 23, 10, 28, 80, 27, 6, {"H6", "H7", "H8", "H9", "R0"}},
        {"grow with two lines of history", 23, 2, 28, 80, 25, 0, {"H0", "H1", "R0"}},
        {"narrow", 23, 0, 24, 40, 23, 0, {"R0"}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VTEngine engine(24, 80);
        std::string input;
        // The history is simply text written first: the 24 rows that follow push exactly these
        // lines off the screen.
        for (int k = 0; k < c.scrollbackBefore; ++k) {
            input += 'H';
            input += std::to_string(k);
            input += "\r\n";
        }
        for (int k = 0; k < 24; ++k) {
            input += 'R';
            input += std::to_string(k);
            // The last row gets no line feed, which would scroll once more and put R0 into the
            // scrollback.
            input += k < 23 ? "\r\n" : "";
        }
        engine.feed(input);
        // Checks the preparation itself, so that a wrong start is not taken for a resize failure.
        ASSERT_EQ(int(engine.scrollback().size()), c.scrollbackBefore);
        // Cursor positions in the sequence count from one, hence the added 1.
        engine.feed("\x1b[" + std::to_string(c.cursorRow + 1) + ";1H");
        engine.resize(c.toRows, c.toColumns);
        EXPECT_EQ(engine.rows(), c.toRows);
        EXPECT_EQ(engine.columns(), c.toColumns);
        EXPECT_EQ(engine.cursorRow(), c.cursorRowAfter);
        EXPECT_EQ(int(engine.scrollback().size()), c.scrollbackAfter);
        ASSERT_EQ(int(engine.buffer().size()), c.toRows);
        // Rows brought back from the scrollback may be stored shorter than the screen, so each row
        // has to be filled up to the new width.
        for (const auto& row : engine.buffer()) {
            EXPECT_EQ(int(row.size()), c.toColumns);
        }
        for (std::size_t k = 0; k < c.topRows.size(); ++k) {
            EXPECT_EQ(rowText(engine.buffer()[k]), c.topRows[k]) << "row " << k;
        }
        // Only the growing cases get here. Growing by four needs four lines of history for R23 to
        // remain the last row; with two, the bottom row is blank.
        if (c.toRows > 24) {
            EXPECT_EQ(rowText(engine.buffer().back()), c.scrollbackBefore >= 4 ? "R23" : "");
        }
    }
}

// Narrowing cuts rows off instead of wrapping them, and a size that is unchanged or impossible
// leaves everything as it was.
TEST(VTEngine, ResizeWithoutReflowAndNoOps)
{
    VTEngine engine(4, 80);
    engine.feed(std::string(70, 'x'));
    const qint64 revision = engine.revision();
    // The same size, then sizes with a dimension of zero or less: none may touch the grid or the
    // cursor.
    engine.resize(4, 80);
    engine.resize(0, 80);
    engine.resize(4, 0);
    engine.resize(-3, -3);
    EXPECT_EQ(engine.rows(), 4);
    EXPECT_EQ(engine.columns(), 80);
    EXPECT_EQ(engine.cursorColumn(), 70);
    // Of the 70 letters 40 are left, and the cursor on column 70 is clamped to 39, the last
    // column.
    engine.resize(4, 40);
    EXPECT_EQ(gridText(engine)[0], std::string(40, 'x'));
    EXPECT_EQ(engine.cursorColumn(), 39);
    // Widening again adds blanks; the 30 letters cut off before do not come back.
    engine.resize(4, 80);
    EXPECT_EQ(gridText(engine)[0], std::string(40, 'x'));
    EXPECT_EQ(engine.buffer()[0].size(), 80u);
    EXPECT_EQ(engine.revision(), revision);
}

TEST(VTEngine, ResizePendingWrapClampsIntoGrid)
{
    VTEngine engine(2, 10);
    engine.feed("abcdefghij");
    ASSERT_EQ(engine.cursorColumn(), 9);
    // The column alone cannot show this, as 9 is also a normal cursor position on ten columns.
    ASSERT_TRUE(engine.isWrapPending());
    // Only the height changes, and the pending wrap is dropped all the same. The next character
    // would now overwrite the j on column 9 instead of going to the next row.
    engine.resize(3, 10);
    EXPECT_EQ(engine.cursorColumn(), 9);
    EXPECT_FALSE(engine.isWrapPending());
}

// While the alternate screen is shown, the main screen waits with its saved cursor, and sizes may
// change several times in between. Coming back, it keeps its top rows, unlike a main screen shrunk
// while visible, which would push R0 to R3 into the scrollback.
TEST(VTEngine, AlternateScreenShrinkKeepsScrollbackAndRestoresTopRows)
{
    VTEngine engine(24, 80);
    std::string input;
    for (int k = 0; k < 24; ++k) {
        input += 'R';
        input += std::to_string(k);
        input += k < 23 ? "\r\n" : "";
    }
    // Entering with mode 1049 saves the cursor, which stands behind "R23" at row 23, column 3.
    engine.feed(input + "\x1b[?1049h");
    engine.feed("\x1b[24;1Hbottom");
    engine.resize(20, 80);
    // The rows taken from the alternate screen must not become history; the cursor moves from row
    // 23 to the new last row, 19.
    EXPECT_TRUE(engine.scrollback().empty());
    EXPECT_EQ(engine.cursorRow(), 19);
    engine.resize(22, 80); // growing on the alternate screen takes nothing from the scrollback
    EXPECT_EQ(engine.cursorRow(), 19);
    engine.resize(20, 80);
    engine.feed("\x1b[?1049l");
    EXPECT_FALSE(engine.isAlternateScreen());
    const auto grid = gridText(engine);
    ASSERT_EQ(grid.size(), 20u);
    EXPECT_EQ(grid[0], "R0");
    // R20 to R23 are cut from the bottom and are not in the scrollback either, as the last check
    // shows.
    EXPECT_EQ(grid[19], "R19");
    EXPECT_EQ(engine.cursorRow(), 19); // saved row 23 clamped
    EXPECT_EQ(engine.cursorColumn(), 3);
    EXPECT_TRUE(engine.scrollback().empty());
}

TEST(VTEngine, AlternateScreenRestoreAfterGrowingAddsBlankRows)
{
    VTEngine engine(4, 10);
    engine.feed("a\r\nb\r\nc\r\nd\x1b[?1049h");
    // Resizes while the main screen is out of sight; that screen has to be brought to 6 x 12 by
    // the time it returns, with two blank rows below and each row widened.
    engine.resize(6, 12);
    engine.feed("\x1b[?1049l");
    EXPECT_EQ(gridText(engine), (std::vector<std::string>{"a", "b", "c", "d", "", ""}));
    EXPECT_EQ(engine.buffer()[0].size(), 12u);
}

TEST(VTEngine, ClearViewportKeepsCursorLineAtTop)
{
    VTEngine engine(12, 20);
    // The 15 lines need 16 rows on a screen of 12, so L0 to L3 are in the scrollback and there is
    // history to clear. The prompt then overwrites L14 on row 10, and the red pen is set last so
    // that its survival can be checked.
    engine.feed(numberedLines(15) + "\x1b[11;1Hprompt$ ls\x1b[31m");
    ASSERT_EQ(engine.cursorRow(), 10);
    // Remembered because only the row of the cursor may change: the line moves from row 10 to row
    // 0, with the cursor at the same place in it.
    const int column = engine.cursorColumn();
    const qint64 revision = engine.revision();
    engine.clearViewport();
    std::vector<std::string> expected(12);
    expected[0] = "prompt$ ls";
    EXPECT_EQ(gridText(engine), expected);
    EXPECT_TRUE(engine.scrollback().empty());
    EXPECT_EQ(engine.cursorRow(), 0);
    EXPECT_EQ(engine.cursorColumn(), column);
    EXPECT_EQ(engine.pen().foreground, 1);
    // Clearing is a visible change that no feed announces, so it has to raise the revision itself.
    EXPECT_EQ(engine.revision(), revision + 1);

    // On the alternate screen the call must do nothing at all, and the revision must not move
    // either.
    engine.feed("\x1b[?1049hfull screen");
    const auto before = gridText(engine);
    const qint64 altRevision = engine.revision();
    engine.clearViewport();
    EXPECT_EQ(gridText(engine), before);
    EXPECT_EQ(engine.revision(), altRevision);
}

TEST(VTEngine, CurrentLineTextAndPlainText)
{
    VTEngine engine(4, 20);
    // The line ends in three blanks, and the cursor then moves back from column 15 to column 10,
    // onto the dash. The expected text still runs to the end of the line, so it covers the whole
    // row and not just the part before the cursor; leading blanks stay and trailing ones go.
    engine.feed("  \xed\x95\x9c\xea\xb8\x80 ls -l   \x1b[5D");
    EXPECT_EQ(engine.currentLineText().toStdString(), "  \xed\x95\x9c\xea\xb8\x80 ls -l");
    // plainText() does not trim: it leaves out only the second cells of the two Hangul syllables.
    EXPECT_EQ(VTEngine::plainText(engine.buffer()[0]).size(), 18); // 20 cells less two placeholders
    engine.feed("\r\n");
    // The cursor has moved to a blank row, whose text is empty rather than a run of twenty spaces.
    EXPECT_EQ(engine.currentLineText(), QString());
}

TEST(VTEngine, DisplayWidthRanges)
{
    // Most entries come in neighbours on either side of a border, such as 0x10FF with width 1 and
    // 0x1100 with width 2, so a range that is off by one fails. The combining accent U+0301 is
    // expected to take one cell, not zero.
    const std::vector<std::pair<char32_t, int>> cases = {
        {U'a', 1},     {0x10FF, 1},  {0x1100, 2},  {0x115F, 2},  {0x1160, 1},  {0x2E7F, 1},  {0x2E80, 2},
        {0x303E, 2},   {0x303F, 1},  {0x3040, 1},  {0x3041, 2},  {0x4DBF, 2},  {0x4DC0, 1},  {0x4E00, 2},
        {0x9FFF, 2},   {0xA000, 2},  {0xA4CF, 2},  {0xA4D0, 1},  {0xABFF, 1},  {0xAC00, 2},  {0xD7A3, 2},
        {0xD7A4, 1},   {0xF900, 2},  {0xFAFF, 2},  {0xFE2F, 1},  {0xFE30, 2},  {0xFE4F, 2},  {0xFE50, 1},
        {0xFF00, 2},   {0xFF60, 2},  {0xFF61, 1},  {0xFFE0, 2},  {0xFFE6, 2},  {0xFFE7, 1},  {0x1F2FF, 1},
        {0x1F300, 2},  {0x1FAFF, 2}, {0x1FB00, 1}, {0x1FFFF, 1}, {0x20000, 2}, {0x3FFFD, 2}, {0x3FFFE, 1},
        {0x10FFFF, 1}, {0xFFFD, 1},  {0x0301, 1},
    };
    for (const auto& [character, width] : cases) {
        // The code point is printed in hexadecimal on failure, in the same notation as the list
        // above.
        EXPECT_EQ(VTEngine::displayWidth(character), width) << std::hex << uint32_t(character);
    }
}

// Command 7 carries a file URL and commands 0 and 2 a title whose last part may be a path. Each of
// the three remembers its own last directory and stays silent when it is repeated. Fourteen
// commands are fed and seven of them report.
TEST(VTEngine, DirectoryReportsFromOperatingSystemCommands)
{
    VTEngine engine(4, 40);
    std::vector<std::string> reported;
    engine.onDirectoryChanged = [&](const QString& directory) {
        reported.push_back(directory.toStdString());
    };

    // The host is left out of the report and only the path "/home/me" is passed on.
    engine.feed("\x1b]7;file://host/home/me\x07");
    engine.feed("\x1b]7;file://host/home/me\x07"); // same source, same directory: silent
    // This title is ended by ESC and a backslash, the other terminator besides BEL; the text after
    // the colon is trimmed to "~/src".
    engine.feed("\x1b]2;me@host: ~/src\x1b\\");
    engine.feed("\x1b]0;me@host: ~/src\x07"); // another source reports again
    // Percent escapes are decoded before reporting, so %20 arrives as a space.
    engine.feed("\x1b]7;file:///tmp/with%20space\x07");
    engine.feed("\x1b]7;http://host/etc\x07"); // not a file URL
    engine.feed("\x1b]7;FILE:///etc\x07");     // scheme compared exactly
    engine.feed("\x1b]2;no colon here\x07");
    engine.feed("\x1b]2;vim: notes.txt\x07");  // last part not a path
    engine.feed("\x1b]2;a:b:\t/var/log \x07"); // after the last colon, trimmed
    engine.feed("\x1b]1;x: /icon\x07");        // other commands ignored
    engine.feed("\x1b]2\x07");                 // no separator
    // The last report of command 7 was "/tmp/with space", so this one counts as a change; only the
    // latest directory is compared, not all earlier ones.
    engine.feed("\x1b]7;file:///home/me\x07"); // back to an earlier directory of source 7
    // The ESC and the x stay in the title, so the last colon is the one before "/b" and "/a" is
    // not reported.
    engine.feed("\x1b]2;t: /a\x1bx: /b\x07");  // ESC not followed by backslash is text

    EXPECT_EQ(reported, (std::vector<std::string>{"/home/me", "~/src", "~/src", "/tmp/with space", "/var/log",
                                                  "/home/me", "/b"}));
    // None of the commands may leave a character on the screen, not even those that were ignored.
    EXPECT_EQ(gridText(engine)[0], "");
}

TEST(VTEngine, DirectoryCallbackSeesStateBeforeTheCommand)
{
    VTEngine engine(4, 40);
    std::string seen;
    // Reads the engine from inside feed(), so the text before the command has to be in the grid by
    // the time the callback runs.
    engine.onDirectoryChanged = [&](const QString&) { seen = engine.currentLineText().toStdString(); };
    // The literal is split because "\x07" would otherwise take the a and f of "after" as hex
    // digits.
    engine.feed("before\x1b]7;file:///x\x07"
                "after");
    EXPECT_EQ(seen, "before");
    EXPECT_EQ(gridText(engine)[0], "beforeafter");
}

// ESC c clears the grid, but two things outlive it: the last reported directory, so the second
// identical command is silent, and the cursor saved by ESC 7. That cursor stood behind "ab", so
// after ESC 8 the X lands on column 2 of an empty row.
TEST(VTEngine, ResetKeepsDirectoryMemoryAndDecCursor)
{
    VTEngine engine(4, 40);
    int calls = 0;
    engine.onDirectoryChanged = [&](const QString&) { ++calls; };
    engine.feed("\x1b]7;file:///srv\x07"
                "ab\x1b"
                "7\x1b"
                "c\x1b]7;file:///srv\x07\x1b"
                "8X");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(gridText(engine)[0], "  X");
}

struct HoldBackCase {
    const char* name;
    // Needs at least two characters, as the second one decides which filler the test uses.
    std::string opener;
};

// An unfinished sequence may hold back output, but only up to pendingLimit. Reaching the limit
// loses nothing; the feed that passes it discards all waiting bytes, and the engine then reads on
// as if the sequence had never begun.
TEST(VTEngine, UnterminatedSequenceHoldsOutputUntilTheLimit)
{
    const std::vector<HoldBackCase> cases = {
        {"operating-system command", "\x1b]0;title "},
        {"control sequence without final", "\x1b[1;2;3"},
    };
    for (const HoldBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        VTEngine engine(4, 40);
        engine.feed("shown" + c.opener);
        // The filler must not finish the sequence. Any letter does for a title, but a control
        // sequence would take the x as its final byte, so it gets semicolons, which only add
        // parameters.
        const std::string filler(16384, c.opener[1] == ']' ? 'x' : ';');
        // Counts the opener alone: "shown" in the same feed is printed at once and does not wait.
        std::size_t fed = c.opener.size();
        // Stops while one more filler would still pass the limit, so the feed after the loop is
        // the one that goes beyond it.
        while (fed + filler.size() <= VTEngine::pendingLimit) {
            engine.feed(filler);
            fed += filler.size();
            ASSERT_LE(engine.pendingByteCount(), VTEngine::pendingLimit);
        }
        // Every byte since the opener is still waiting and nothing was dropped early.
        EXPECT_EQ(engine.pendingByteCount(), fed);
        EXPECT_EQ(gridText(engine)[0], "shown");
        engine.feed(filler); // now beyond the limit: everything waiting is dropped
        EXPECT_EQ(engine.pendingByteCount(), 0u);
        EXPECT_EQ(gridText(engine)[0], "shown");
        // Plain text must print again straight away. If the title or the sequence were still open,
        // these letters would be swallowed or the l would end it.
        engine.feed(" later");
        EXPECT_EQ(gridText(engine)[0], "shown later");
    }
}

TEST(VTEngine, LongSequenceInTinyPiecesCompletes)
{
    // A long title arriving a few bytes at a time must still end correctly once terminated.
    VTEngine engine(4, 40);
    // Reports are collected as a list, so a title reported too early or more than once would show
    // as well.
    std::vector<std::string> reported;
    engine.onDirectoryChanged = [&](const QString& d) { reported.push_back(d.toStdString()); };
    // The text is 200,017 bytes long, with the path at its far end, so a title that was cut short
    // would report nothing. The 200,000 letters must stay below pendingLimit, or the title would
    // be dropped instead of completed.
    const std::string text = "\x1b]2;" + std::string(200000, 'y') + ": /deep\x1b\\done";
    // Steps of seven make 28,574 feeds. The last one has only six bytes, the terminator and
    // "done", so the title is completed and text printed in the same call.
    for (std::size_t k = 0; k < text.size(); k += 7) {
        engine.feed(std::string_view(text).substr(k, 7));
    }
    EXPECT_EQ(reported, std::vector<std::string>{"/deep"});
    EXPECT_EQ(gridText(engine)[0], "done");
    EXPECT_EQ(engine.pendingByteCount(), 0u);
}

} // namespace
