#pragma once

#include "Korvane/Server/SSHContext.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "RendoSSH/SSHTerminalModes.h"
#include "Runtime/Channel.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane {

// What a shell knows of its session: the user, the channel and the window sizes: the size of the
// terminal the client asked for before the shell started, when it did, then every change it reports.
struct SSHShellContext {
    struct WindowSize {
        int columns = 0;
        int rows = 0;
        friend bool operator==(const WindowSize&, const WindowSize&) = default;
    };
    // The terminal a "pty-req" asked for: its type (the client's TERM) and the modes of the
    // client's own terminal (its interrupt, erase and kill characters, echo, ...), for the shell to
    // set on its terminal as sshd does (applyTerminalModes does it for a termios).
    struct Terminal {
        std::string term;
        rendossh::SSHTerminalModes modes;
        WindowSize size;
        friend bool operator==(const Terminal&, const Terminal&) = default;
    };

    SSHContext session;
    std::shared_ptr<runtime::Channel> channel;
    AsyncThrowingStream<WindowSize> windowSize;
    // Absent when the client asked for no terminal.
    std::optional<Terminal> terminal;

    bool isClosed() const { return !channel->isActive(); }
    // Closes the channel in `mode` and waits (call off the channel's loop). Throws the close's error.
    void close(runtime::CloseMode mode = runtime::CloseMode::all) const { channel->close(mode).wait(); }
};

} // namespace korvane
