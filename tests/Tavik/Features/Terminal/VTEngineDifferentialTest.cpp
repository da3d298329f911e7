// Differential test against libvterm's screen layer on the subset both emulators implement the
// same way: printable text (ASCII, Latin-1 and Hangul), CR, LF, cursor moves, erasing, basic SGR
// and the 1049 alternate screen. The generator avoids what the two treat differently on purpose:
// erasing at the pending-wrap position, and the cursor that 1049 leaves on the alternate screen.
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <vterm.h>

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

// Produces one operation at a time, looking at the engine's cursor so that text never ends in the
// last column (where the two emulators keep the pending wrap differently).
class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    std::string next(const VTEngine& engine)
    {
        const int columns = engine.columns();
        const int rows = engine.rows();
        const int column = engine.cursorColumn();
        switch (pick(14)) {
        case 0:
        case 1: {
            std::string text;
            for (int room = columns - 1 - column; room > 0;) {
                const int kind = pick(10);
                if (kind == 0 && room >= 2) {
                    text += utf8(char32_t(0xAC00 + pick(11172)));
                    room -= 2;
                } else if (kind == 1) {
                    text += utf8(char32_t(0xC0 + pick(0x40)));
                    room -= 1;
                } else {
                    text += char(0x21 + pick(0x5E));
                    room -= 1;
                }
                if (pick(4) == 0) {
                    break;
                }
            }
            return text;
        }
        case 2: {
            // Runs past the right edge and wraps, ending safely inside the next row.
            if (columns < 3) {
                return "x";
            }
            const int length = (columns - column) + 1 + pick(columns - 2);
            std::string text;
            for (int k = 0; k < length; ++k) {
                text += char('a' + pick(26));
            }
            return text;
        }
        case 3:
            return "\r";
        case 4:
            return pick(2) ? "\n" : "\r\n";
        case 5: {
            static const char finals[] = {'A', 'B', 'C', 'D'};
            return csi(number(rows + columns)) + finals[pick(4)];
        }
        case 6:
            return csi(number(rows + 3) + ";" + number(columns + 3)) + (pick(2) ? "H" : "f");
        case 7:
            return csi(number(columns + 3)) + "G";
        case 8:
            return csi(number(rows + 3)) + "d";
        case 9: {
            static const char* modes[] = {"", "0", "1", "2"};
            return csi(modes[pick(4)]) + (pick(2) ? "J" : "K");
        }
        case 10: {
            static const int codes[] = {0, 1, 7, 22, 27, 30, 31, 37, 39, 40, 44, 47, 49, 90, 97, 100, 107};
            std::string list;
            for (int k = pick(3); k >= 0; --k) {
                list += std::to_string(codes[pick(int(std::size(codes)))]) + (k > 0 ? ";" : "");
            }
            return csi(list) + "m";
        }
        case 11:
            // Entering homes the cursor explicitly: the two differ on where 1049 leaves it.
            return engine.isAlternateScreen() ? "\x1b[?1049l" : "\x1b[?1049h\x1b[H";
        case 12:
            return "\x1b[" + std::to_string(1 + pick(rows)) + ";1H";
        default:
            return pick(2) ? "\r\n" : "\x1b[2J";
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    std::string number(int limit) { return pick(5) == 0 ? std::string() : std::to_string(pick(limit)); }
    static std::string csi(const std::string& body) { return "\x1b[" + body; }

    std::mt19937 m_random;
};

TEST(VTEngineDifferential, SameScreenTextAsLibvterm)
{
    const std::pair<int, int> sizes[] = {{24, 80}, {5, 12}, {3, 7}, {10, 33}, {2, 10}};
    int compared = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        const auto [rows, columns] = sizes[seed % std::size(sizes)];
        VTEngine engine(rows, columns);
        Oracle oracle(rows, columns);
        Generator generator(seed);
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
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            ASSERT_EQ(tavik::test::gridText(engine), oracle.grid())
                << "input: " << ::testing::PrintToString(transcript);
            ASSERT_EQ(std::make_pair(engine.cursorRow(), engine.cursorColumn()), oracle.cursor())
                << "input: " << ::testing::PrintToString(transcript);
            ASSERT_EQ(tavik::test::scrollbackText(engine), oracle.scrollback())
                << "input: " << ::testing::PrintToString(transcript);
        }
    }
    EXPECT_EQ(compared, 200 * 15);
}

} // namespace
