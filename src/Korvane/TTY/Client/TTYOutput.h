#pragma once

#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "Korvane/TTY/Client/ExecCommandOutput.h"

namespace korvane {

// An interactive session's output as it arrives.
struct TTYOutput {
    AsyncThrowingStream<ExecCommandOutput> sequence;

    runtime::Future<std::optional<ExecCommandOutput>> next() const { return sequence.next(); }
};

} // namespace korvane
