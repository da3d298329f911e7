#pragma once

#include <QHashFunctions>

namespace tavik {

// The tab shown in the right-hand pane of a session's workspace.
enum class RightPaneTab { remote, commands, scraps, memos };

inline size_t qHash(RightPaneTab tab, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(tab), seed);
}

} // namespace tavik
