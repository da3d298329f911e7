#pragma once

#include "Tavik/Features/Terminal/TerminalSelection.h"

#include <QString>

#include <string>
#include <vector>

namespace tavik {

// Turns a selection into the text that is copied or kept as a scrap.
class SelectedText {
public:
    SelectedText() = delete;

    // `lines` are exactly the document lines from the selection's first line through its last, one
    // character per cell with U+0000 for the right half of a double-width character.
    static QString extract(const std::vector<std::u32string>& lines, const TerminalSelection& selection);
};

} // namespace tavik
