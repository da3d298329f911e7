#pragma once

namespace tavik {

// A keyboard focus move between a session's panes: the local files lie left of the remote files,
// both above the terminal.
enum class MoveDirection { up, down, left, right };

} // namespace tavik
