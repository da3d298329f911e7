#pragma once

#include <QHashFunctions>

namespace tavik {

// One of the two areas of a session's workspace.
enum class WorkspaceArea { files, terminal };

inline size_t qHash(WorkspaceArea area, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(area), seed);
}

} // namespace tavik
