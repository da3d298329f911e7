#pragma once

namespace tavik {
class AppState;
class SiteStore;
} // namespace tavik

namespace peers {

// Typed keys on a quiet shell, through the same path as the floods: a key press on the terminal,
// the write through the SSH child channel, the server's echo back through the shell's handler and
// relay, the engine, the frame and the paint. Prints the latency from key press to the painted
// cell (median and worst) with the frame pacing the application uses, and with every output
// painted at once as the floor.
void printEchoLatency(tavik::AppState& state, tavik::SiteStore& store);

} // namespace peers
