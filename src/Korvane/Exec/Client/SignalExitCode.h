#pragma once

#include <string_view>

namespace korvane {

// The shell's exit code for a command killed by the named signal (RFC 4254 names, without "SIG"):
// 128 plus the signal's number, or 255 for a name we do not know.
int exitCodeForSignal(std::string_view signalName);

} // namespace korvane
