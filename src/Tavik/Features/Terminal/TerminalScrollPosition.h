#pragma once

namespace tavik {

// Where the terminal document ends and where its visible part ends, measured along the scrolling
// direction from the document's top; the receiver picks its own tolerance for "at the end".
struct TerminalScrollPosition {
    double contentEnd = 0;
    double visibleEnd = 0;

    friend bool operator==(const TerminalScrollPosition&, const TerminalScrollPosition&) = default;
};

} // namespace tavik
