#pragma once

#include "Tavik/Transport/ExitSignal.h"

#include <cstdint>
#include <optional>

namespace tavik {

// How one remote command ended, as the server told it; its output went to the command's answer.
struct CommandEnding {
    std::int32_t exitStatus = 0;
    // As in CommandResult: whether the server reported an exit status, else the signal, if any.
    bool hasExitStatus = true;
    std::optional<ExitSignal> signal{};

    bool operator==(const CommandEnding&) const = default;
};

} // namespace tavik
