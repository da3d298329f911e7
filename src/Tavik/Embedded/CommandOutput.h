#pragma once

#include "Tavik/Transport/ExitSignal.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace tavik {

// One remote command's outcome as the server sent it: the exit status and the bytes of both
// streams, before any text encoding is applied.
struct CommandOutput {
    std::int32_t exitStatus = 0;
    QByteArray stdout;
    QByteArray stderr;
    // As in CommandResult: whether the server reported an exit status, else the signal, if any.
    bool hasExitStatus = true;
    std::optional<ExitSignal> signal{};

    bool operator==(const CommandOutput&) const = default;
};

} // namespace tavik
