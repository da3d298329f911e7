#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <variant>

namespace korvane {

// What a shell sends its client: output bytes, sent as ordinary channel data.
struct ShellServerEvent {
    struct Stdout {
        rendossh::ByteBuffer bytes;
        friend bool operator==(const Stdout&, const Stdout&) = default;
    };
    using Event = std::variant<Stdout>;
    Event event;
    static ShellServerEvent stdoutBytes(rendossh::ByteBuffer bytes) { return {Stdout{std::move(bytes)}}; }
    friend bool operator==(const ShellServerEvent&, const ShellServerEvent&) = default;
};

} // namespace korvane
