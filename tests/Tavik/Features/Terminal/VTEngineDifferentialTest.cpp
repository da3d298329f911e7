// Differential test against libvterm's screen layer. Random streams, each built around one class
// of control functions that "xterm-256color" offers (scroll regions, origin mode, line drawing,
// insert mode, tab stops, REP, autowrap off, the pending wrap, ...), and the recorded output of real
// full-screen programs must end on the same screen, cursor and scrollback as libvterm.
//
// Where libvterm and xterm part, the engine draws what xterm draws and the generator steers clear:
// a wide character ending in the last column (xterm leaves the cursor on that column) or written in
// insert mode (xterm makes room for both its cells, libvterm for one), REP that
// would wrap (xterm wraps it as printed text), ESC [ 3 J (xterm erases the saved lines), mode 47
// and several modes in one sequence (libvterm reads only 1047/1049 and the first). libvterm decodes
// ASCII that follows other text in one run without the line-drawing set, so text stays ASCII while
// that set is in GL.
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <vterm.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tavik;

namespace {

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

std::string utf8(char32_t c)
{
    return QString::fromUcs4(&c, 1).toStdString();
}

// libvterm with its screen layer, the alternate screen on, and lines leaving the top collected.
class Oracle {
    static constexpr uint32_t continuationCell = 0xFFFFFFFF;

public:
    Oracle(int rows, int columns) : m_vt(vterm_new(rows, columns)), m_rows(rows), m_columns(columns)
    {
        vterm_set_utf8(m_vt.get(), 1);
        m_screen = vterm_obtain_screen(m_vt.get());
        m_callbacks.sb_pushline = &Oracle::pushLine;
        vterm_screen_set_callbacks(m_screen, &m_callbacks, this);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }

    void feed(const std::string& bytes) { vterm_input_write(m_vt.get(), bytes.data(), bytes.size()); }

    std::vector<std::string> grid() const
    {
        std::vector<std::string> rows;
        for (int r = 0; r < m_rows; ++r) {
            std::string text;
            for (int c = 0; c < m_columns;) {
                VTermScreenCell cell;
                vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cell);
                if (cell.chars[0] == continuationCell) {
                    // The right half of a wide character whose left half was overwritten: both
                    // emulators keep it, and both leave it out of the text.
                    ++c;
                    continue;
                }
                const char32_t ch = cell.chars[0] == 0 ? U' ' : char32_t(cell.chars[0]);
                text += utf8(ch);
                c += cell.width > 1 ? cell.width : 1;
            }
            rows.push_back(trimmed(text));
        }
        return rows;
    }

    std::pair<int, int> cursor() const
    {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt.get()), &pos);
        return {pos.row, pos.col};
    }

    const std::vector<std::string>& scrollback() const { return m_scrollback; }

private:
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }

    static int pushLine(int columns, const VTermScreenCell* cells, void* user)
    {
        std::string text;
        for (int c = 0; c < columns;) {
            if (cells[c].chars[0] == continuationCell) {
                ++c;
                continue;
            }
            text += utf8(cells[c].chars[0] == 0 ? U' ' : char32_t(cells[c].chars[0]));
            c += cells[c].width > 1 ? cells[c].width : 1;
        }
        static_cast<Oracle*>(user)->m_scrollback.push_back(trimmed(text));
        return 1;
    }

    std::unique_ptr<VTerm, VTermDeleter> m_vt;
    VTermScreen* m_screen = nullptr;
    VTermScreenCallbacks m_callbacks{};
    int m_rows;
    int m_columns;
    std::vector<std::string> m_scrollback;
};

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
    reset,
};
constexpr int opClassCount = int(OpClass::reset) + 1;

const char* className(OpClass c)
{
    static const char* names[] = {
        "text",          "pending wrap",  "cursor moves", "erasing",     "rendition", "alternate screen",
        "scroll region", "origin mode",   "line drawing", "insert mode", "tab stops", "repeat",
        "autowrap off",  "line controls", "ICH DCH ECH",  "reset",
    };
    return names[int(c)];
}

// Produces one operation at a time, looking at the engine's cursor so that the streams stay where
// xterm and libvterm agree (see the head of the file).
class Generator {
public:
    Generator(unsigned seed, OpClass focus) : m_random(seed), m_focus(focus) {}

    std::string next(const VTEngine& engine)
    {
        if (pick(3) == 0) {
            return base(engine);
        }
        return from(pick(4) == 0 ? OpClass(pick(opClassCount)) : m_focus, engine);
    }

private:
    std::string base(const VTEngine& engine)
    {
        switch (pick(5)) {
        case 0:
            return text(engine, 1 + pick(engine.columns() + 4));
        case 1:
            return "\r\n";
        case 2:
            return pick(2) ? "\n" : "\r";
        case 3:
            return csi(number(engine.rows() + 3) + ";" + number(engine.columns() + 3)) +
                   (pick(2) ? "H" : "f");
        default:
            return "\x1b[" + std::to_string(1 + pick(engine.rows())) + ";1H";
        }
    }

    std::string from(OpClass c, const VTEngine& engine)
    {
        const int rows = engine.rows();
        const int columns = engine.columns();
        switch (c) {
        case OpClass::text:
            return text(engine, 1 + pick(2 * columns));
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
            std::string op = fillToLastColumn(engine) + after[pick(int(std::size(after)))];
            if (pick(2)) {
                op += ascii(1 + pick(3));
            }
            return op;
        }
        case OpClass::cursorMoves: {
            static const char finals[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', '`', 'a', 'd', 'e'};
            return csi(number(rows + columns)) + finals[pick(int(std::size(finals)))];
        }
        case OpClass::erasing: {
            static const char* modes[] = {"", "0", "1", "2"};
            static const char* finals[] = {"J", "K", "X"};
            const int f = pick(3);
            return csi(f == 2 ? number(columns + 2) : std::string(modes[pick(4)])) + finals[f];
        }
        case OpClass::rendition: {
            static const int codes[] = {0, 1, 7, 22, 27, 30, 31, 37, 39, 40, 44, 47, 49, 90, 97, 100, 107};
            std::string list;
            for (int k = pick(3); k >= 0; --k) {
                list += std::to_string(codes[pick(int(std::size(codes)))]) + (k > 0 ? ";" : "");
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
                return pick(2) ? "\x1b[?6h" : "\x1b[?6l";
            }
            switch (pick(7)) {
            case 0:
            case 1: {
                // Mostly proper regions, sometimes a degenerate or missing bound.
                if (pick(6) == 0) {
                    // A bottom of 0 is the last row for xterm and no region for libvterm.
                    const int bottom = pick(rows + 2);
                    return csi(number(rows + 2) + ";" +
                               (bottom == 0 ? std::string() : std::to_string(bottom))) +
                           "r";
                }
                if (pick(8) == 0) {
                    return "\x1b[r";
                }
                const int top = 1 + pick(rows);
                const int bottom = top + pick(rows - top + 2);
                return csi(std::to_string(top) + ";" + std::to_string(bottom)) + "r";
            }
            case 2:
                return csi(number(rows + 2)) + (pick(2) ? "S" : "T");
            case 3:
                return csi(number(rows + 2)) + (pick(2) ? "L" : "M");
            case 4:
                return pick(2) ? "\x1bM"
                               : "\x1b"
                                 "D";
            case 5:
                return csi(std::to_string(1 + pick(rows)) + ";" + std::to_string(1 + pick(columns))) + "H" +
                       ascii(1 + pick(4));
            default:
                return csi(number(rows + 2)) + "d";
            }
        case OpClass::lineDrawing: {
            static const char* ops[] = {"\x1b(0", "\x1b(B", "\x1b)0", "\x1b)B", "\x0e", "\x0f", "\x1b(A"};
            const int k = pick(int(std::size(ops)) + 2);
            if (k >= int(std::size(ops))) {
                return text(engine, 1 + pick(columns));
            }
            const std::string op = ops[k];
            if (op[0] == '\x0e' || op[0] == '\x0f') {
                m_shifted = op[0] == '\x0e';
            } else if (op[1] == '(') {
                m_g0 = op[2];
            } else {
                m_g1 = op[2];
            }
            return op + "lqqk#" + ascii(pick(5));
        }
        case OpClass::insertMode:
            if (pick(3) == 0) {
                m_insert = pick(2) == 0;
                return m_insert ? "\x1b[4h" : "\x1b[4l";
            }
            return text(engine, 1 + pick(6));
        case OpClass::tabStops: {
            static const char* ops[] = {"\t", "\t\t", "\x1bH", "\x1b[g", "\x1b[0g", "\x1b[3g", "\x1b[Z"};
            const int k = pick(int(std::size(ops)) + 2);
            if (k == int(std::size(ops))) {
                return csi(number(8)) + (pick(2) ? "I" : "Z");
            }
            if (k > int(std::size(ops))) {
                return csi(number(columns + 2)) + "G";
            }
            return std::string(ops[k]) + (pick(2) ? "x" : "");
        }
        case OpClass::repeat: {
            // One character, then REP that ends short of the last column (libvterm already sets
            // the pending wrap one column early); not in insert mode, where libvterm repeats
            // without inserting.
            if (engine.isWrapPending() || engine.cursorColumn() + 3 >= columns || m_insert) {
                return "\r";
            }
            const int n = pick(columns - engine.cursorColumn() - 2);
            const std::string character =
                pick(3) == 0 ? utf8(char32_t(0xC0 + pick(0x40))) : std::string(1, char(0x21 + pick(0x5E)));
            return (drawingInGl() ? std::string("q") : character) +
                   csi(n == 0 ? std::string() : std::to_string(n)) + "b";
        }
        case OpClass::autowrapOff:
            if (pick(3) == 0) {
                m_autowrap = !m_autowrap;
                return m_autowrap ? "\x1b[?7h" : "\x1b[?7l";
            }
            return text(engine, 1 + pick(columns + 4));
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
            return csi(number(columns + 2)) + finals[pick(3)];
        }
        case OpClass::reset:
            // libvterm's reset does not leave the alternate screen's buffer.
            if (engine.isAlternateScreen() || pick(3) != 0) {
                return text(engine, 1 + pick(columns));
            }
            m_g0 = 'B';
            m_g1 = 'B';
            m_shifted = false;
            m_autowrap = true;
            m_insert = false;
            return "\x1b"
                   "c";
        }
        return {};
    }

    bool drawingInGl() const { return (m_shifted ? m_g1 : m_g0) != 'B'; }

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
            out += kind == 1 ? utf8(char32_t(0xC0 + pick(0x40))) : std::string(1, char(0x21 + pick(0x5E)));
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

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    std::string number(int limit) { return pick(5) == 0 ? std::string() : std::to_string(pick(limit)); }
    static std::string csi(const std::string& body) { return "\x1b[" + body; }

    std::mt19937 m_random;
    OpClass m_focus;
    char m_g0 = 'B';
    char m_g1 = 'B';
    bool m_shifted = false;
    bool m_autowrap = true;
    bool m_insert = false;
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
