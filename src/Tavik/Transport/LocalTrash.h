#pragma once

#include <QString>

#include <optional>

namespace tavik {

// Moves a local file or folder, named by its local-pane path (see LocalPathBytes), into the user's
// trash; the system's sentence when it cannot. A name that is not UTF-8 goes in and is recorded with
// its own bytes, so restoring it brings back the same name.
std::optional<QString> moveLocalToTrash(const QString& path);

} // namespace tavik
