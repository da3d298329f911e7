#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <variant>

namespace korvane {

// What the client sends a shell: one message of channel data, with the boundaries it arrived in.
// The end of the client's input ends the inbound stream (normally).
struct ShellClientEvent {
    struct Stdin {
        rendossh::ByteBuffer bytes;
        friend bool operator==(const Stdin&, const Stdin&) = default;
    };
    std::variant<Stdin> value;
    static ShellClientEvent stdinBytes(rendossh::ByteBuffer bytes) { return {Stdin{std::move(bytes)}}; }
    friend bool operator==(const ShellClientEvent&, const ShellClientEvent&) = default;
};

} // namespace korvane
