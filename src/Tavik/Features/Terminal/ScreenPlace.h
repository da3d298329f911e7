#pragma once

#include <QString>
#include <QtGlobal>

namespace tavik {

class VTEngine;

// A place on the terminal's document: a line counted from the top of everything the engine ever
// showed (scrolling does not move it) and a cell column; on the alternate screen lines mean nothing
// beyond that screen.
struct ScreenPlace {
    qint64 line = 0;
    int column = 0;
    bool alternate = false;

    // Where the cursor stands; after a character in the last column, past it.
    static ScreenPlace ofCursor(const VTEngine& engine);
    // The cells from `from` up to `to` (not included), rows joined as one line, as a line the
    // terminal wrapped was written. Lines no longer kept read as nothing.
    static QString text(const VTEngine& engine, const ScreenPlace& from, const ScreenPlace& to);

    friend bool operator==(const ScreenPlace&, const ScreenPlace&) = default;
};

} // namespace tavik
