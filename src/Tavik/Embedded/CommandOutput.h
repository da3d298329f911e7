#pragma once

#include <QByteArray>
#include <cstdint>

namespace tavik {

// One remote command's outcome as the server sent it: the exit status and the bytes of both
// streams, before any text encoding is applied.
struct CommandOutput {
    std::int32_t exitStatus = 0;
    QByteArray stdout;
    QByteArray stderr;

    bool operator==(const CommandOutput&) const = default;
};

} // namespace tavik
