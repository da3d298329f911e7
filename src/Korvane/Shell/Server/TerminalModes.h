#pragma once

#include "RendoSSH/SSHTerminalModes.h"

// From <termios.h>, whose macros would take the names of the modes.
struct termios;

namespace korvane {

// Sets on `settings` the modes a client sent with its "pty-req", as sshd sets them on a session's
// terminal: control characters, input, local, output and control flags, and the speeds. Modes the
// client did not send, and ones this system has no flag for, keep their value in `settings`.
void applyTerminalModes(const rendossh::SSHTerminalModes& modes, ::termios& settings);

} // namespace korvane
