#pragma once

#include <compare>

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

    friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

} // namespace tavik
