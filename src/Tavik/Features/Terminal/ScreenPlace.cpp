/*
 * Turns the cursor's position into a lasting document place and reads back the cells between two
 * such places. Both directions rest on the same sum, dropped lines plus scrollback plus screen
 * row, so a place stays valid while output scrolls.
 */
#include "Tavik/Features/Terminal/ScreenPlace.h"

#include "Tavik/Features/Terminal/VTEngine.h"

#include <algorithm>

namespace tavik {

namespace {

const VTEngine::Row* rowOfLine(const VTEngine& engine, qint64 line)
{
    const qint64 kept = line - engine.droppedLineCount();
    if (kept < 0)
        return nullptr;
    const auto scrolledOff = qint64(engine.scrollback().size());
    if (kept < scrolledOff)
        return &engine.scrollback()[std::size_t(kept)];
    const qint64 row = kept - scrolledOff;
    return row < engine.rows() ? &engine.buffer()[std::size_t(row)] : nullptr;
}

} // namespace

ScreenPlace ScreenPlace::ofCursor(const VTEngine& engine)
{
    // A pending wrap leaves the cursor on the last cell, so one is added: column 79 becomes 80, an
    // excluded end that still takes in that cell.
    return {engine.droppedLineCount() + qint64(engine.scrollback().size()) + engine.cursorRow(),
            engine.cursorColumn() + (engine.isWrapPending() ? 1 : 0), engine.isAlternateScreen()};
}

QString ScreenPlace::text(const VTEngine& engine, const ScreenPlace& from, const ScreenPlace& to)
{
    QString text;
    for (qint64 line = from.line; line <= to.line; ++line) {
        const VTEngine::Row* row = rowOfLine(engine, line);
        if (!row)
            continue;
        const std::size_t first = line == from.line ? std::size_t(std::max(0, from.column)) : 0;
        const std::size_t end =
            line == to.line ? std::min(row->size(), std::size_t(std::max(0, to.column))) : row->size();
        for (std::size_t c = first; c < end; ++c) {
            const char32_t character = (*row)[c].character;
            if (character != U'\0')
                text += QString::fromUcs4(&character, 1);
        }
    }
    return text;
}

} // namespace tavik
