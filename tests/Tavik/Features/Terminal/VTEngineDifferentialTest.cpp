// Differential test against libvterm's screen layer. Random streams, each built around one class
// of control functions that "xterm-256color" offers (scroll regions, origin mode, line drawing,
// insert mode, tab stops, REP, autowrap off, the pending wrap, erasing in the background colour, ...),
// and the recorded output of real full-screen programs must end on the same screen (every cell's
// text, colours and attributes), cursor and scrollback as libvterm.
//
// Where libvterm and xterm part, the engine draws what xterm draws and the generator steers clear:
// a wide character ending in the last column (xterm leaves the cursor on that column) or written in
// insert mode (xterm makes room for both its cells, libvterm for one), REP that
// would wrap (xterm wraps it as printed text), ESC [ 3 J (xterm erases the saved lines), mode 47
// and several modes in one sequence (libvterm reads only 1047/1049 and the first). libvterm decodes
// ASCII that follows other text in one run without the line-drawing set, so text stays ASCII while
// that set is in GL. libvterm ignores the soft reset (CSI ! p); the engine's own tests hold xterm's.
// Outside origin mode libvterm moves CUU, CUD, CNL, CPL and VPR past a scroll region's margins,
// where xterm stops them at the margin they meet; those moves go only as far as the margin.
//
// Left and right margins (DECLRMM, DECSLRM): libvterm 0.1.4 holds scrolling, IL, DL, ICH, DCH and
// origin mode inside them as xterm does, but leaves them out of everything else, so while they are
// set the streams keep to where the two agree: text stops short of the margin it would wrap at
// (libvterm wraps at the edge, and to column 1, not to the left margin), no CR or NEL where xterm
// returns to the left margin, no cursor move or BS that the margins would stop, no HT or CBT, no
// CHA in origin mode (xterm counts it from the left margin, libvterm clamps it into the margins),
// no IND, LF or RI at the bottom or top margin beside the margins (xterm only scrolls from inside
// them), no insert mode (libvterm inserts up to the edge). Margins are set only in the valid form
// of two columns or more (libvterm takes one column, and on a bad DECSLRM drops the margins and
// homes the cursor, where xterm ignores it), DECLRMM is set together with full margins (libvterm
// brings back the margins set before DECLRMM was reset, and takes CSI s for DECSLRM even while
// DECLRMM is reset, where xterm saves the cursor) and CSI u is never sent (libvterm ignores it).
// Memory lock (ESC l, ESC m) is missing from libvterm and never sent either. The engine's own
// tests hold xterm's behaviour in all of these.
#include "VTermOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace tavik;

namespace {

using Oracle = tavik::test::VTermOracle;
using tavik::test::utf8;

// The classes of the generator; each stream draws mostly from one of them, on a base of text,
// line ends and cursor positioning.
enum class OpClass {
    text,
    pendingWrap,
    cursorMoves,
    erasing,
    rendition,
    alternateScreen,
    scrollRegion,
    originMode,
    lineDrawing,
    insertMode,
    tabStops,
    repeat,
    autowrapOff,
    lineControls,
    characterEditing,
    backgroundErase,
    leftRightMargins,
    reset,
};
constexpr int opClassCount = int(OpClass::reset) + 1;

const char* className(OpClass c)
{
    static const char* names[] = {
        "text",
        "pending wrap",
        "cursor moves",
        "erasing",
        "rendition",
        "alternate screen",
        "scroll region",
        "origin mode",
        "line drawing",
        "insert mode",
        "tab stops",
        "repeat",
        "autowrap off",
        "line controls",
        "ICH DCH ECH",
        "background colour erase",
        "left and right margins",
        "reset",
    };
    return names[int(c)];
}

// Produces one operation at a time, looking at the engine's cursor so that the streams stay where
// xterm and libvterm agree (see the head of the file).
//
// Every draw stands in a statement of its own: operands of + and the arguments of a call are
// evaluated in an order each compiler chooses, so two draws in one expression give GCC and clang
// different streams. pick() reduces the raw numbers itself, as the standard libraries' distributions
// may differ too.
class Generator {
public:
    Generator(unsigned seed, OpClass focus) : m_random(seed), m_focus(focus) {}

    std::string next(const VTEngine& engine)
    {
        if (marginsSet(engine)) {
            // While margins are set, a class goes on only where its operations keep to what the
            // two emulators agree on, and gives the margins up again soon.
            if (m_focus != OpClass::leftRightMargins && pick(8) == 0) {
                return "\x1b[?69l";
            }
            if (keepsToMargins(m_focus) && pick(2) == 0) {
                return from(m_focus, engine);
            }
            return marginOp(engine);
        }
        if (pick(3) == 0) {
            return base(engine);
        }
        OpClass c = m_focus;
        if (pick(4) == 0) {
            c = OpClass(pick(opClassCount));
        }
        return from(c, engine);
    }

private:
    std::string base(const VTEngine& engine)
    {
        switch (pick(5)) {
        case 0: {
            const int length = 1 + pick(engine.columns() + 4);
            return text(engine, length);
        }
        case 1:
            return "\r\n";
        case 2:
            return pick(2) ? "\n" : "\r";
        case 3: {
            const std::string row = number(engine.rows() + 3);
            const std::string column = number(engine.columns() + 3);
            const char* final = pick(2) ? "H" : "f";
            return csi(row + ";" + column) + final;
        }
        default: {
            const int row = 1 + pick(engine.rows());
            return "\x1b[" + std::to_string(row) + ";1H";
        }
        }
    }

    std::string from(OpClass c, const VTEngine& engine)
    {
        const int rows = engine.rows();
        const int columns = engine.columns();
        switch (c) {
        case OpClass::text: {
            const int length = 1 + pick(2 * columns);
            return text(engine, length);
        }
        case OpClass::pendingWrap: {
            // Fill to the last column, then one of the functions that act on a pending wrap.
            static const char* after[] = {
                "\b",
                "\x1b[D",
                "\x1b[2D",
                "\t",
                "\x1b[K",
                "\x1b[1K",
                "\x1b[X",
                "\x1b[3X",
                "\x1b[@",
                "\x1b[P",
                "\n",
                "\x1b[A",
                "\x1b[B",
                "\x1b[C",
                "\r",
                "\x1b"
                "D",
                "\x1b"
                "E",
                "\x1bM",
                "\x1b[J",
                "\x1b[1J",
                "\x1b[m",
                "\x1b"
                "7",
                "\x1b"
                "8",
                "\x1b[I",
                "\x1b[Z",
                "\x1b[L",
                "\x1b[M",
                "\x1b[S",
                "\x0b",
                "\x1b[G",
            };
            std::string op = fillToLastColumn(engine);
            std::string then = after[pick(int(std::size(after)))];
            const int row = engine.isWrapPending() ? rowAfterLineFeed(engine) : engine.cursorRow();
            if ((then == "\x1b[A" && stopsAtMargin(engine, row, -1)) ||
                (then == "\x1b[B" && stopsAtMargin(engine, row, 1))) {
                then = "\x1b[C";
            }
            op += then;
            if (pick(2)) {
                const int length = 1 + pick(3);
                op += ascii(length);
            }
            return op;
        }
        case OpClass::cursorMoves: {
            static const char finals[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', '`', 'a', 'd', 'e'};
            std::string count = number(rows + columns);
            char final = finals[pick(int(std::size(finals)))];
            const int n = count.empty() || count == "0" ? 1 : std::stoi(count);
            const bool up = final == 'A' || final == 'F';
            const bool down = final == 'B' || final == 'E' || final == 'e';
            if ((up || down) && stopsAtMargin(engine, engine.cursorRow(), up ? -n : n)) {
                // Up to the margin only, or along the row where the cursor stands on it.
                const int room = up ? engine.cursorRow() - engine.scrollTop()
                                    : engine.scrollBottom() - 1 - engine.cursorRow();
                if (room > 0) {
                    count = std::to_string(room);
                } else {
                    final = 'G';
                }
            }
            return csi(count) + final;
        }
        case OpClass::erasing: {
            static const char* modes[] = {"", "0", "1", "2"};
            static const char* finals[] = {"J", "K", "X"};
            const int f = pick(3);
            // ED and EL also in their selective form, which erases alike where no cell is protected.
            std::string parameter = f < 2 && pick(4) == 0 ? "?" : "";
            if (f == 2) {
                parameter += number(columns + 2);
            } else {
                parameter += modes[pick(4)];
            }
            return csi(parameter) + finals[f];
        }
        case OpClass::rendition: {
            static const int codes[] = {0, 1, 7, 22, 27, 30, 31, 37, 39, 40, 44, 47, 49, 90, 97, 100, 107};
            std::string list;
            for (int k = pick(3); k >= 0; --k) {
                const int form = pick(8);
                if (form == 0) {
                    list += pick(2) ? "38;5;" : "48;5;";
                    list += std::to_string(pick(256));
                } else if (form == 1) {
                    // Sub-parameters: a palette colour of the text, the background or the
                    // underline, and an underline style, none of them codes of their own.
                    static const char* heads[] = {"38:5:", "48:5:", "58:5:", "4:"};
                    const int head = pick(4);
                    list += heads[head];
                    list += std::to_string(pick(head == 3 ? 6 : 256));
                } else {
                    list += std::to_string(codes[pick(int(std::size(codes)))]);
                }
                if (k > 0) {
                    list += ";";
                }
            }
            return csi(list) + "m";
        }
        case OpClass::alternateScreen: {
            static const char* ops[] = {"\x1b[?1049h",
                                        "\x1b[?1049l",
                                        "\x1b[?1047h",
                                        "\x1b[?1047l",
                                        "\x1b[?1048h",
                                        "\x1b[?1048l",
                                        "\x1b"
                                        "7",
                                        "\x1b"
                                        "8"};
            return ops[pick(int(std::size(ops)))];
        }
        case OpClass::scrollRegion:
        case OpClass::originMode:
            if (c == OpClass::originMode && pick(4) == 0) {
                m_origin = pick(2) != 0;
                return m_origin ? "\x1b[?6h" : "\x1b[?6l";
            }
            return regionOp(rows, columns);
        case OpClass::lineDrawing: {
            static const char* ops[] = {"\x1b(0", "\x1b(B", "\x1b)0", "\x1b)B", "\x0e", "\x0f", "\x1b(A"};
            const int k = pick(int(std::size(ops)) + 2);
            if (k >= int(std::size(ops))) {
                const int length = 1 + pick(columns);
                return text(engine, length);
            }
            const std::string op = ops[k];
            if (op[0] == '\x0e' || op[0] == '\x0f') {
                m_shifted = op[0] == '\x0e';
            } else if (op[1] == '(') {
                m_g0 = op[2];
            } else {
                m_g1 = op[2];
            }
            const int length = pick(5);
            return op + "lqqk#" + ascii(length);
        }
        case OpClass::insertMode: {
            if (pick(3) == 0) {
                m_insert = pick(2) == 0;
                return m_insert ? "\x1b[4h" : "\x1b[4l";
            }
            const int length = 1 + pick(6);
            return text(engine, length);
        }
        case OpClass::tabStops: {
            static const char* ops[] = {"\t", "\t\t", "\x1bH", "\x1b[g", "\x1b[0g", "\x1b[3g", "\x1b[Z"};
            const int k = pick(int(std::size(ops)) + 2);
            if (k == int(std::size(ops))) {
                const std::string count = number(8);
                const char* final = pick(2) ? "I" : "Z";
                return csi(count) + final;
            }
            if (k > int(std::size(ops))) {
                return csi(number(columns + 2)) + "G";
            }
            const char* then = pick(2) ? "x" : "";
            return std::string(ops[k]) + then;
        }
        case OpClass::repeat: {
            // One character, then REP that ends short of the last column (libvterm already sets
            // the pending wrap one column early); not in insert mode, where libvterm repeats
            // without inserting.
            if (engine.isWrapPending() || engine.cursorColumn() + 3 >= columns || m_insert) {
                return "\r";
            }
            const int n = pick(columns - engine.cursorColumn() - 2);
            std::string character;
            if (pick(3) == 0) {
                character = utf8(char32_t(0xC0 + pick(0x40)));
            } else {
                character = std::string(1, char(0x21 + pick(0x5E)));
            }
            return (drawingInGl() ? std::string("q") : character) +
                   csi(n == 0 ? std::string() : std::to_string(n)) + "b";
        }
        case OpClass::autowrapOff: {
            if (pick(3) == 0) {
                m_autowrap = !m_autowrap;
                return m_autowrap ? "\x1b[?7h" : "\x1b[?7l";
            }
            const int length = 1 + pick(columns + 4);
            return text(engine, length);
        }
        case OpClass::lineControls: {
            static const char* ops[] = {"\x1b"
                                        "E",
                                        "\x0b",
                                        "\x0c",
                                        "\x1b"
                                        "D",
                                        "\x1bM",
                                        "\r\n"};
            return ops[pick(int(std::size(ops)))];
        }
        case OpClass::characterEditing: {
            static const char finals[] = {'@', 'P', 'X'};
            const std::string count = number(columns + 2);
            const char final = finals[pick(3)];
            return csi(count) + final;
        }
        case OpClass::backgroundErase: {
            // A background (or inverse, which erasing leaves behind), then a function that erases
            // or brings in blank cells: they take the background, as in xterm.
            static const char* pens[] = {"\x1b[41m",    "\x1b[104m", "\x1b[48;5;208m", "\x1b[7m",
                                         "\x1b[33;42m", "\x1b[49m",  "\x1b[m"};
            static const char* erasers[] = {"\x1b[K",      "\x1b[1K",    "\x1b[2K", "\x1b[J",  "\x1b[1J",
                                            "\x1b[2J",     "\x1b[3X",    "\x1b[2@", "\x1b[2P", "\x1b[L",
                                            "\x1b[M",      "\x1b[S",     "\x1b[T",  "\n",      "\x1bM",
                                            "\x1b[?1049h", "\x1b[?1049l"};
            std::string op;
            if (pick(2)) {
                op = pens[pick(int(std::size(pens)))];
            }
            return op + erasers[pick(int(std::size(erasers)))];
        }
        case OpClass::leftRightMargins:
            if (m_focus != OpClass::leftRightMargins && !marginsSet(engine)) {
                // Mixed into another class's stream: margins at once.
                return "\x1b[?69h" + columnMargins(columns);
            }
            return marginOp(engine);
        case OpClass::reset:
            // libvterm's reset does not leave the alternate screen's buffer.
            if (engine.isAlternateScreen() || pick(3) != 0) {
                const int length = 1 + pick(columns);
                return text(engine, length);
            }
            forgetModes();
            return "\x1b"
                   "c";
        }
        return {};
    }

    // A scroll region, or a function that scrolls or moves within one.
    std::string regionOp(int rows, int columns)
    {
        const int kind = pick(7);
        switch (kind) {
        case 0:
        case 1:
            return regionBounds(rows);
        case 2:
        case 3: {
            // SU/SD or IL/DL.
            const std::string count = number(rows + 2);
            const bool first = pick(2) != 0;
            const char* final = kind == 2 ? (first ? "S" : "T") : (first ? "L" : "M");
            return csi(count) + final;
        }
        case 4:
            return pick(2) ? "\x1bM"
                           : "\x1b"
                             "D";
        case 5: {
            const int row = 1 + pick(rows);
            const int column = 1 + pick(columns);
            const int length = 1 + pick(4);
            return csi(std::to_string(row) + ";" + std::to_string(column)) + "H" + ascii(length);
        }
        default:
            return csi(number(rows + 2)) + "d";
        }
    }

    // DECSTBM: mostly proper regions, sometimes a degenerate or missing bound.
    std::string regionBounds(int rows)
    {
        if (pick(6) == 0) {
            // A bottom of 0 is the last row for xterm and no region for libvterm.
            const int bottom = pick(rows + 2);
            const std::string top = number(rows + 2);
            return csi(top + ";" + (bottom == 0 ? std::string() : std::to_string(bottom))) + "r";
        }
        if (pick(8) == 0) {
            return "\x1b[r";
        }
        const int top = 1 + pick(rows);
        const int bottom = top + pick(rows - top + 2);
        return csi(std::to_string(top) + ";" + std::to_string(bottom)) + "r";
    }

    // The classes whose every operation acts alike in xterm and libvterm within left and right
    // margins.
    static bool keepsToMargins(OpClass c)
    {
        return c == OpClass::erasing || c == OpClass::rendition || c == OpClass::characterEditing ||
               c == OpClass::alternateScreen;
    }

    // Whether a move of delta rows from row is stopped by a margin of the scroll region, as in
    // xterm; libvterm stops only at the screen's edges unless origin mode is on.
    bool stopsAtMargin(const VTEngine& engine, int row, int delta) const
    {
        if (m_origin) {
            return false;
        }
        const int top = engine.scrollTop();
        const int bottom = engine.scrollBottom() - 1;
        if (delta < 0) {
            return top > 0 && row >= top && row + delta < top;
        }
        return bottom < engine.rows() - 1 && row <= bottom && row + delta > bottom;
    }

    // The cursor's row after a line feed (the wrap that a pending wrap takes).
    static int rowAfterLineFeed(const VTEngine& engine)
    {
        const int row = engine.cursorRow();
        if (row == engine.scrollBottom() - 1 || row == engine.rows() - 1) {
            return row;
        }
        return row + 1;
    }

    static bool marginsSet(const VTEngine& engine)
    {
        return engine.leftMargin() > 0 || engine.rightMargin() < engine.columns();
    }

    // DECSLRM in its valid forms: two columns or more, bounds missing or beyond the edge.
    std::string columnMargins(int columns)
    {
        const int left = 1 + pick(columns - 1);
        const int right = left + 1 + pick(columns - left);
        switch (pick(5)) {
        case 0:
            return csi(std::to_string(left)) + "s";
        case 1:
            return csi(";" + std::to_string(right)) + "s";
        case 2: {
            const int beyond = pick(3);
            return csi(std::to_string(left) + ";" + std::to_string(right + beyond)) + "s";
        }
        default:
            return csi(std::to_string(left) + ";" + std::to_string(right)) + "s";
        }
    }

    // A cursor position anywhere, where an operation would leave the common ground.
    std::string anywhere(const VTEngine& engine)
    {
        const int row = 1 + pick(engine.rows());
        const int column = 1 + pick(engine.columns());
        return csi(std::to_string(row) + ";" + std::to_string(column)) + "H";
    }

    // Text that stops short of the column it would wrap at: the right margin from inside or
    // left of the margins, the edge beyond them.
    std::string marginText(const VTEngine& engine)
    {
        const int column = engine.cursorColumn();
        const int limit = column < engine.rightMargin() ? engine.rightMargin() - 1 : engine.columns() - 1;
        if (engine.isWrapPending() || column >= limit) {
            return anywhere(engine);
        }
        const int length = 1 + pick(limit - column);
        std::string out;
        for (int k = 0; k < length; ++k) {
            if (!drawingInGl() && pick(3) == 0) {
                out += utf8(char32_t(0xC0 + pick(0x40)));
            } else {
                out += char(0x21 + pick(0x5E));
            }
        }
        return out;
    }

    // The class of left and right margins: the margins themselves and what they hold, kept to
    // where xterm and libvterm agree (see the head of the file).
    std::string marginOp(const VTEngine& engine)
    {
        const int rows = engine.rows();
        const int columns = engine.columns();
        const int column = engine.cursorColumn();
        const int left = engine.leftMargin();
        const int right = engine.rightMargin();
        const bool inside = column >= left && column < right;
        if (m_insert) {
            m_insert = false;
            return "\x1b[4l";
        }
        switch (pick(14)) {
        case 0:
            if (!engine.isLeftRightMarginMode()) {
                return "\x1b[?69h\x1b[s";
            }
            if (pick(6) == 0) {
                return "\x1b[?69l";
            }
            return columnMargins(columns);
        case 1:
        case 2: {
            static const char finals[] = {'L', 'M', '@', 'P', 'S', 'T', 'X'};
            const std::string count = number(std::max(rows, columns) + 2);
            const char final = finals[pick(int(std::size(finals)))];
            return csi(count) + final;
        }
        case 3: {
            static const char* erasers[] = {"\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J"};
            return erasers[pick(int(std::size(erasers)))];
        }
        case 4: {
            const bool up = pick(3) == 0;
            if (up) {
                return !inside && engine.cursorRow() == engine.scrollTop() ? anywhere(engine) : "\x1bM";
            }
            if (!inside && engine.cursorRow() == engine.scrollBottom() - 1) {
                return anywhere(engine);
            }
            return pick(2) ? "\n"
                           : "\x1b"
                             "D";
        }
        case 5:
        case 6:
            return marginText(engine);
        case 7:
            return anywhere(engine);
        case 8:
            // CR where it goes to column 1 in both, else CHA 1.
            if (left == 0 || (!m_origin && column < left)) {
                return "\r";
            }
            return "\x1b[G";
        case 9: {
            // CUF, CUB and BS that no margin stops.
            const int kind = pick(3);
            if (kind == 0) {
                const int room = column < right ? right - 1 - column : columns;
                if (room <= 0) {
                    return anywhere(engine);
                }
                return csi(std::to_string(1 + pick(room))) + "C";
            }
            const int room = column >= left ? column - left : columns;
            if (room <= 0) {
                return anywhere(engine);
            }
            if (kind == 1) {
                return "\b";
            }
            return csi(std::to_string(1 + pick(room))) + "D";
        }
        case 10: {
            static const char* ops[] = {"\x1b[?6h", "\x1b[?6l", "\x1b[A", "\x1b[2B", "\x1b[d", "\x1b[3d"};
            const int k = pick(int(std::size(ops)) + 1);
            if (k == int(std::size(ops))) {
                return regionBounds(rows);
            }
            if (k < 2) {
                m_origin = k == 0;
            }
            if ((k == 2 && stopsAtMargin(engine, engine.cursorRow(), -1)) ||
                (k == 3 && stopsAtMargin(engine, engine.cursorRow(), 2))) {
                return anywhere(engine);
            }
            return ops[k];
        }
        case 11: {
            static const char* pens[] = {"\x1b[41m", "\x1b[104m", "\x1b[7m", "\x1b[33;42m", "\x1b[m"};
            return pens[pick(int(std::size(pens)))];
        }
        case 12: {
            static const OpClass mixed[] = {OpClass::erasing, OpClass::rendition, OpClass::characterEditing,
                                            OpClass::alternateScreen};
            return from(mixed[pick(int(std::size(mixed)))], engine);
        }
        default: {
            static const char* ops[] = {"\x1b[?1049h", "\x1b[?1049l",
                                        "\x1b"
                                        "7",
                                        "\x1b"
                                        "8"};
            return ops[pick(int(std::size(ops)))];
        }
        }
    }

    bool drawingInGl() const { return (m_shifted ? m_g1 : m_g0) != 'B'; }

    void forgetModes()
    {
        m_g0 = 'B';
        m_g1 = 'B';
        m_shifted = false;
        m_autowrap = true;
        m_insert = false;
        m_origin = false;
    }

    // Printable text of `length` characters; a wide character never ends in the last column.
    std::string text(const VTEngine& engine, int length)
    {
        const int columns = engine.columns();
        int column = engine.isWrapPending() ? columns : engine.cursorColumn();
        std::string out;
        for (int k = 0; k < length; ++k) {
            const int kind = drawingInGl() ? 9 : pick(10);
            if (kind == 0 && m_autowrap && !m_insert) {
                const int at = column + 2 > columns ? 0 : column;
                if (at + 2 < columns) {
                    out += utf8(char32_t(0xAC00 + pick(11172)));
                    column = at + 2;
                    continue;
                }
            }
            if (kind == 1) {
                out += utf8(char32_t(0xC0 + pick(0x40)));
            } else {
                out += char(0x21 + pick(0x5E));
            }
            column = column >= columns ? 1 : column + 1;
        }
        return out;
    }

    std::string fillToLastColumn(const VTEngine& engine)
    {
        const int columns = engine.columns();
        return ascii(engine.isWrapPending() ? columns : columns - engine.cursorColumn());
    }

    std::string ascii(int length)
    {
        std::string out;
        for (int k = 0; k < length; ++k) {
            out += char('a' + pick(26));
        }
        return out;
    }

    // 0 to n - 1. The modulo's bias (n is at most a few thousand) does not matter here.
    int pick(int n) { return int(m_random() % std::uint32_t(n)); }
    std::string number(int limit)
    {
        if (pick(5) == 0) {
            return {};
        }
        return std::to_string(pick(limit));
    }
    static std::string csi(const std::string& body) { return "\x1b[" + body; }

    std::mt19937 m_random;
    OpClass m_focus;
    char m_g0 = 'B';
    char m_g1 = 'B';
    bool m_shifted = false;
    bool m_autowrap = true;
    bool m_insert = false;
    bool m_origin = false;
};

// The first row that differs, so that a failure reads at a glance.
std::string firstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs)
{
    for (std::size_t r = 0; r < std::max(ours.size(), theirs.size()); ++r) {
        const std::string a = r < ours.size() ? ours[r] : "(none)";
        const std::string b = r < theirs.size() ? theirs[r] : "(none)";
        if (a != b) {
            return "row " + std::to_string(r) + ": engine \"" + a + "\", libvterm \"" + b + "\"";
        }
    }
    return {};
}

void expectSameScreen(const VTEngine& engine, const Oracle& oracle, const std::string& transcript)
{
    const std::string input = "input: " + ::testing::PrintToString(transcript);
    const auto grid = tavik::test::gridText(engine);
    ASSERT_TRUE(grid == oracle.grid()) << firstDifference(grid, oracle.grid()) << "\n" << input;
    const auto looks = tavik::test::gridLooks(engine);
    ASSERT_TRUE(looks == oracle.looks()) << tavik::test::firstLookDifference(looks, oracle.looks()) << "\n"
                                         << input;
    ASSERT_EQ(std::make_pair(engine.cursorRow(), engine.cursorColumn()), oracle.cursor()) << input;
    const auto scrollback = tavik::test::scrollbackText(engine);
    ASSERT_TRUE(scrollback == oracle.scrollback())
        << "scrollback " << firstDifference(scrollback, oracle.scrollback()) << "\n"
        << input;
}

TEST(VTEngineDifferential, SameScreenAsLibvtermForEveryClass)
{
    const std::pair<int, int> sizes[] = {{24, 80}, {5, 12}, {3, 7}, {10, 33}, {2, 10}};
    constexpr unsigned streams = 60;
    int compared = 0;
    for (int c = 0; c < opClassCount; ++c) {
        for (unsigned seed = 1; seed <= streams; ++seed) {
            const auto [rows, columns] = sizes[seed % std::size(sizes)];
            VTEngine engine(rows, columns);
            Oracle oracle(rows, columns);
            Generator generator(seed * 131 + unsigned(c), OpClass(c));
            std::string transcript;
            for (int step = 0; step < 150; ++step) {
                const std::string op = generator.next(engine);
                transcript += op;
                engine.feed(op);
                oracle.feed(op);
                if (step % 10 != 9) {
                    continue;
                }
                ++compared;
                SCOPED_TRACE(std::string("class ") + className(OpClass(c)) + ", seed " +
                             std::to_string(seed) + ", step " + std::to_string(step));
                expectSameScreen(engine, oracle, transcript);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
    EXPECT_EQ(compared, opClassCount * int(streams) * 15);
}

// Streams the random classes once met, kept as they were found to differ.
TEST(VTEngineDifferential, FoundCasesEndOnLibvtermsScreen)
{
    struct Case {
        const char* name;
        int rows;
        int columns;
        std::string bytes;
    };
    const Case cases[] = {
        // DCH that deletes the left half of a wide character in the first column leaves its right
        // half there, which each emulator keeps in another look.
        {"DCH deletes a coloured wide character's left half", 3, 7,
         "\x1b[38;5;250m\xEC\x84\x8A<W\x1b[1;1H\x1b[P"},
        {"DCH in the background colour deletes a wide character's left half", 3, 7,
         "\x1b[33;42m\xED\x89\x9AK<h\x1b[1;1H\x1b[1P"},
        // Left and right margins hold what scrolls and shifts.
        {"DCH and ICH inside left and right margins", 3, 10,
         "abcdefghij\r\nABCDEFGHIJ\x1b[?69h\x1b[3;7s\x1b[1;4H\x1b[2P\x1b[2;4H\x1b[@"},
        {"IL and SU inside left and right margins", 4, 10,
         "abcdefghij\r\nABCDEFGHIJ\r\nklmnopqrst\x1b[?69h\x1b[2;8s\x1b[2;5H\x1b[L\x1b[2S"},
        {"LF at the bottom inside left and right margins keeps nothing", 2, 10,
         "abcdefghij\r\nABCDEFGHIJ\x1b[?69h\x1b[4;6s\x1b[2;5H\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTEngine engine(c.rows, c.columns);
        Oracle oracle(c.rows, c.columns);
        engine.feed(c.bytes);
        oracle.feed(c.bytes);
        expectSameScreen(engine, oracle, c.bytes);
    }
}

// A colon separates sub-parameters (ESC [ 4:3 m, ESC [ 38:2::r:g:b m); libvterm reads them as xterm
// does in SGR, and in the other functions as parameters of their own. Each sequence comes after a
// pen of yellow on blue and before two characters. libvterm keeps a direct colour, the engine
// palette indices only: where libvterm shows a direct colour, the engine's cell keeps the pen's.
TEST(VTEngineDifferential, ColonSubParametersReadAsLibvtermReadsThem)
{
    // Underline styles (no colour of their own), direct colours with and without the colour space
    // and what follows them, palette colours of the text, the background and the underline,
    // sub-parameters of codes that take none, and a colon where a function takes none at all.
    const char* sequences[] = {"\x1b[4:3m",
                               "\x1b[4:1m",
                               "\x1b[4:0m",
                               "\x1b[4:2;41m",
                               "\x1b[4:5;7m",
                               "\x1b[4m\x1b[4:0m",
                               "\x1b[;4:3;41m",
                               "\x1b[38:2::0:255:0m",
                               "\x1b[38:2:0:255:0m",
                               "\x1b[38:2::0:255:0;41m",
                               "\x1b[48:2:10:20:30;1m",
                               "\x1b[38:2:1:7m",
                               "\x1b[58:2::1:2:3;1m",
                               "\x1b[38:5:196m",
                               "\x1b[48:5:21m",
                               "\x1b[38:5:196;1m",
                               "\x1b[58:5:196;7m",
                               "\x1b[38;5:196m",
                               "\x1b[38:5;196m",
                               "\x1b[38:5m",
                               "\x1b[38:5:;1m",
                               "\x1b[38::5:100;42m",
                               "\x1b[38:3:1;1m",
                               "\x1b[1:1m",
                               "\x1b[7:2;32m",
                               "\x1b[0:1;7m",
                               "\x1b[:3m",
                               "\x1b[1:1H",
                               "\x1b[5:3H",
                               "\x1b[3:4:5H",
                               "\x1b[2;3:4H",
                               "\x1b[4:H",
                               "\x1b[3:B",
                               "\x1b[3:2C",
                               "\x1b[2:5d",
                               "\x1b[3:1G"};
    for (const char* sequence : sequences) {
        SCOPED_TRACE(::testing::PrintToString(std::string(sequence)));
        const std::string bytes = std::string("\x1b[2;3H\x1b[33;44m") + sequence + "Xy";
        VTEngine engine(6, 20);
        Oracle oracle(6, 20);
        engine.feed(bytes);
        oracle.feed(bytes);
        auto theirs = oracle.looks();
        for (auto& row : theirs) {
            for (auto& look : row) {
                look.foreground = look.foreground < 0 ? 3 : look.foreground;
                look.background = look.background < 0 ? 4 : look.background;
            }
        }
        EXPECT_EQ(tavik::test::gridText(engine), oracle.grid());
        const auto ours = tavik::test::gridLooks(engine);
        EXPECT_TRUE(ours == theirs) << tavik::test::firstLookDifference(ours, theirs);
        EXPECT_EQ(std::make_pair(engine.cursorRow(), engine.cursorColumn()), oracle.cursor());
    }
}

// Real programs' output, recorded by tests/fixtures/terminal/record.py, fed in pieces as a channel
// delivers it.
TEST(VTEngineDifferential, RecordedProgramsEndOnLibvtermsScreen)
{
    const std::filesystem::path folder = std::filesystem::path(TAVIK_FIXTURES_DIR) / "terminal";
    const char* recordings[] = {
        "vim-laststatus-scroll", "vim-split", "curses-box", "curses-region", "dialog-menu",
        "whiptail-menu",         "less",      "top",        "tmux"};
    for (const char* name : recordings) {
        SCOPED_TRACE(name);
        std::ifstream file(folder / (std::string(name) + ".bytes"), std::ios::binary);
        ASSERT_TRUE(file) << "missing recording " << name;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 500u);
        VTEngine engine(24, 80);
        Oracle oracle(24, 80);
        for (std::size_t at = 0; at < bytes.size(); at += 173) {
            engine.feed(std::string_view(bytes).substr(at, 173));
        }
        oracle.feed(bytes);
        expectSameScreen(engine, oracle, name);
    }
}

} // namespace
