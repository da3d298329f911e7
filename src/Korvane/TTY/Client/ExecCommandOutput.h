/*
 * Carries one piece of output tagged with the stream it came from, so that both streams can travel
 * in order through a single sequence. The two factories set the tag, and readers test it or take
 * the bytes through buffer().
 */
#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <variant>

namespace korvane {

// One chunk of a remote command's output.
struct ExecCommandOutput {
    struct Stdout {
        rendossh::ByteBuffer buffer;
    };
    struct Stderr {
        rendossh::ByteBuffer buffer;
    };

    static ExecCommandOutput stdout(rendossh::ByteBuffer buffer) { return {Stdout{std::move(buffer)}}; }
    static ExecCommandOutput stderr(rendossh::ByteBuffer buffer) { return {Stderr{std::move(buffer)}}; }

    bool isStdout() const { return std::holds_alternative<Stdout>(value); }
    bool isStderr() const { return std::holds_alternative<Stderr>(value); }
    // With two alternatives, whatever is not Stdout must be Stderr. The reference points into this
    // object and lives no longer than it.
    const rendossh::ByteBuffer& buffer() const
    {
        return isStdout() ? std::get<Stdout>(value).buffer : std::get<Stderr>(value).buffer;
    }

    std::variant<Stdout, Stderr> value;
};

} // namespace korvane
