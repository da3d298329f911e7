#pragma once

#include "Tavik/Transport/ExitSignal.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavik {

// The outcome of one remote command or transfer. A failing command is a result, not an error:
// callers judge success by exitStatus == 0 and take the message from stderr.
struct CommandResult {
    std::int32_t exitStatus = 0;
    QString stdout;
    QString stderr;
    // False when the server reported no exit status; exitStatus then holds 128 + the number of
    // `signal`, or 255 when it reported no signal either.
    bool hasExitStatus = true;
    std::optional<ExitSignal> signal{};

    bool operator==(const CommandResult&) const = default;
};

} // namespace tavik
