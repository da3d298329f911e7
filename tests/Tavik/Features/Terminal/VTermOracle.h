#pragma once
// libvterm's screen layer as an oracle for what the terminal engine draws: the text of each row, the
// colours and attributes of each cell, the cursor and the lines that left the top. Tests only; the
// application never links libvterm.

#include "EngineTestHelpers.h"

#include <vterm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

inline std::string utf8(char32_t c)
{
    return QString::fromUcs4(&c, 1).toStdString();
}

// The part of a cell's look that both emulators keep: palette colours (the default foreground
// reading as 7 and the default background as 0, as the engine keeps them), bold and inverse.
struct CellLook {
    int foreground = 7;
    int background = 0;
    bool bold = false;
    bool inverse = false;

    friend bool operator==(const CellLook&, const CellLook&) = default;
};

inline std::string describe(const CellLook& look)
{
    return "fg " + std::to_string(look.foreground) + " bg " + std::to_string(look.background) +
           (look.bold ? " bold" : "") + (look.inverse ? " inverse" : "");
}

inline std::vector<std::vector<CellLook>> gridLooks(const VTEngine& engine)
{
    std::vector<std::vector<CellLook>> rows;
    for (const auto& row : engine.buffer()) {
        std::vector<CellLook> looks;
        for (const VTCell& cell : row) {
            if (cell.isPlaceholder()) {
                // The right half of a wide character, or what is left of one: as in libvterm below.
                looks.push_back(looks.empty() ? CellLook{} : looks.back());
                continue;
            }
            looks.push_back({cell.foreground, cell.background, cell.bold(), cell.inverse()});
        }
        rows.push_back(std::move(looks));
    }
    return rows;
}

// The first cell whose colours or attributes differ.
inline std::string firstLookDifference(const std::vector<std::vector<CellLook>>& ours,
                                       const std::vector<std::vector<CellLook>>& theirs)
{
    for (std::size_t r = 0; r < std::min(ours.size(), theirs.size()); ++r) {
        for (std::size_t c = 0; c < std::min(ours[r].size(), theirs[r].size()); ++c) {
            if (ours[r][c] != theirs[r][c]) {
                return "row " + std::to_string(r) + " column " + std::to_string(c) + ": engine " +
                       describe(ours[r][c]) + ", libvterm " + describe(theirs[r][c]);
            }
        }
    }
    return {};
}

// libvterm with its screen layer, the alternate screen on, and lines leaving the top collected.
class VTermOracle {
    static constexpr uint32_t continuationCell = 0xFFFFFFFF;

    struct Deleter {
        void operator()(VTerm* vt) const { vterm_free(vt); }
    };

public:
    VTermOracle(int rows, int columns) : m_vt(vterm_new(rows, columns)), m_rows(rows), m_columns(columns)
    {
        vterm_set_utf8(m_vt.get(), 1);
        m_screen = vterm_obtain_screen(m_vt.get());
        m_callbacks.sb_pushline = &VTermOracle::pushLine;
        vterm_screen_set_callbacks(m_screen, &m_callbacks, this);
        // The alternate screen's cells start in the pen of the moment, so the pen is reset first.
        vterm_screen_reset(m_screen, 1);
        vterm_screen_enable_altscreen(m_screen, 1);
    }

    void feed(const std::string& bytes) { vterm_input_write(m_vt.get(), bytes.data(), bytes.size()); }

    // Each row's text with trailing blanks removed.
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

    // Each cell's look, every column of every row.
    std::vector<std::vector<CellLook>> looks() const
    {
        std::vector<std::vector<CellLook>> rows;
        for (int r = 0; r < m_rows; ++r) {
            std::vector<CellLook> row;
            for (int c = 0; c < m_columns; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cell);
                // This libvterm erases with the whole pen; xterm keeps only its colours, and the
                // engine draws what xterm draws.
                if (cell.chars[0] == continuationCell) {
                    // The right half of a wide character shows in that character's look (this
                    // libvterm keeps the look the cell had before); what is left of one when its left
                    // half was overwritten or deleted is kept differently by each emulator and shows
                    // no character: in the first column, with no left half to take a look from, it
                    // reads as a default blank on both sides.
                    row.push_back(row.empty() ? CellLook{} : row.back());
                    continue;
                }
                const bool erased = cell.chars[0] == 0;
                row.push_back({colour(cell.fg, 7), colour(cell.bg, 0), !erased && cell.attrs.bold != 0,
                               !erased && cell.attrs.reverse != 0});
            }
            rows.push_back(std::move(row));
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

    static int colour(const VTermColor& c, int fallback)
    {
        // A zeroed colour is this libvterm's pen restored by ESC 8 with nothing saved, where xterm
        // restores the default pen.
        const bool zeroed = VTERM_COLOR_IS_RGB(&c) && c.rgb.red == 0 && c.rgb.green == 0 && c.rgb.blue == 0;
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c) || zeroed) {
            return fallback;
        }
        return VTERM_COLOR_IS_INDEXED(&c) ? int(c.indexed.idx) : -1;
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
        static_cast<VTermOracle*>(user)->m_scrollback.push_back(trimmed(text));
        return 1;
    }

    std::unique_ptr<VTerm, Deleter> m_vt;
    VTermScreen* m_screen = nullptr;
    VTermScreenCallbacks m_callbacks{};
    int m_rows;
    int m_columns;
    std::vector<std::string> m_scrollback;
};

} // namespace tavik::test
