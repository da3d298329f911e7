#pragma once

#include <algorithm>
#include <compare>
#include <optional>

namespace tavik {

// A range the user marked in the terminal document (scrollback lines first, then the grid rows).
struct TerminalSelection {
    struct Position {
        int line = 0;
        // A cell boundary: column c lies before cell c and may equal the line's width.
        int column = 0;

        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    Position anchor;
    Position focus; // may lie before the anchor

    bool isEmpty() const { return anchor == focus; }

    // The same text after `lines` lines left the top of the document; none when any of it left.
    std::optional<TerminalSelection> movedUp(long long lines) const
    {
        if (lines <= 0)
            return *this;
        if (std::min(anchor.line, focus.line) < lines)
            return std::nullopt;
        TerminalSelection moved = *this;
        moved.anchor.line -= int(lines);
        moved.focus.line -= int(lines);
        return moved;
    }

    friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

} // namespace tavik
