#pragma once

#include <QString>
#include <cstdint>

namespace tavik {

// The outcome of one remote command or transfer. A failing command is a result, not an error:
// callers judge success by exitStatus == 0 and take the message from stderr.
struct CommandResult {
    std::int32_t exitStatus = 0;
    QString stdout;
    QString stderr;

    bool operator==(const CommandResult&) const = default;
};

} // namespace tavik
