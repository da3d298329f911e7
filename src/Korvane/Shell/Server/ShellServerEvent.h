#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <variant>

namespace korvane {

// What a shell sends its client: output bytes, sent as ordinary channel data, and how it ended,
// sent once it has returned and its output has gone out.
struct ShellServerEvent {
    struct Stdout {
        rendossh::ByteBuffer bytes;
        friend bool operator==(const Stdout&, const Stdout&) = default;
    };
    struct ExitStatus {
        std::uint32_t status = 0;
        friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
    };
    // The signal's name without "SIG" ("TERM", "KILL"), as RFC 4254 section 6.10 names it.
    struct ExitSignal {
        std::string signalName;
        bool coreDumped = false;
        std::string errorMessage;
        friend bool operator==(const ExitSignal&, const ExitSignal&) = default;
    };
    using Event = std::variant<Stdout, ExitStatus, ExitSignal>;
    Event event;
    static ShellServerEvent stdoutBytes(rendossh::ByteBuffer bytes) { return {Stdout{std::move(bytes)}}; }
    friend bool operator==(const ShellServerEvent&, const ShellServerEvent&) = default;
};

} // namespace korvane
