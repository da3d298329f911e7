#pragma once

#include <QHashFunctions>

namespace tavik {

// The pane of a session's workspace that holds the keyboard focus.
enum class PaneID { localFiles, remoteFiles, terminal };

inline size_t qHash(PaneID pane, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(pane), seed);
}

} // namespace tavik
