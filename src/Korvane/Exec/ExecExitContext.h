#pragma once

namespace korvane {

// What the exit hook of an output handler receives; nothing so far.
struct ExecExitContext {};

} // namespace korvane
