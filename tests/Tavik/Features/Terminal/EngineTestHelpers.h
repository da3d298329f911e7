/*
 * Turns the rows of a VTEngine's buffer and scrollback into vectors of UTF-8 strings through one
 * shared row conversion, so tests can compare a screen with plain string literals.
 */
#pragma once

#include "Tavik/Features/Terminal/VTEngine.h"

#include <string>
#include <vector>

namespace tavik::test {

// A grid row as UTF-8 with trailing blanks removed, so expectations stay readable.
inline std::string rowText(const VTEngine::Row& row)
{
    QString text = VTEngine::plainText(row);
    // Chops the space U+0020 alone; a tab or no-break space at the end stays.
    while (text.endsWith(u' ')) {
        text.chop(1);
    }
    return text.toStdString();
}

inline std::vector<std::string> gridText(const VTEngine& engine)
{
    std::vector<std::string> rows;
    for (const auto& row : engine.buffer()) {
        rows.push_back(rowText(row));
    }
    return rows;
}

inline std::vector<std::string> scrollbackText(const VTEngine& engine)
{
    std::vector<std::string> rows;
    for (const auto& row : engine.scrollback()) {
        rows.push_back(rowText(row));
    }
    return rows;
}

} // namespace tavik::test
