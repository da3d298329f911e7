#pragma once

#include "Korvane/Server/SSHContext.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "Runtime/Channel.h"

#include <memory>

namespace korvane {

// What a shell knows of its session: the user, the channel and the window sizes: the size of the
// terminal the client asked for before the shell started, when it did, then every change it reports.
struct SSHShellContext {
    struct WindowSize {
        int columns = 0;
        int rows = 0;
        friend bool operator==(const WindowSize&, const WindowSize&) = default;
    };

    SSHContext session;
    std::shared_ptr<runtime::Channel> channel;
    AsyncThrowingStream<WindowSize> windowSize;

    bool isClosed() const { return !channel->isActive(); }
    // Closes the channel in `mode` and waits (call off the channel's loop). Throws the close's error.
    void close(runtime::CloseMode mode = runtime::CloseMode::all) const { channel->close(mode).wait(); }
};

} // namespace korvane
