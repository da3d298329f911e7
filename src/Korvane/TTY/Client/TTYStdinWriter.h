#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "Runtime/Channel.h"

#include <memory>

namespace korvane {

// Writes to an interactive session's channel and changes its terminal size.
class TTYStdinWriter {
public:
    explicit TTYStdinWriter(std::shared_ptr<runtime::Channel> channel) : channel(std::move(channel)) {}

    // Completes when the bytes are written and flushed.
    runtime::Future<void> write(rendossh::ByteBuffer bytes) const;
    // Completes when the window-change request has been passed to the channel. Negative values
    // are taken as 0; the request carries unsigned 32-bit numbers.
    runtime::Future<void> changeSize(std::int64_t cols, std::int64_t rows, std::int64_t pixelWidth,
                                     std::int64_t pixelHeight) const;

    std::shared_ptr<runtime::Channel> channel;
};

} // namespace korvane
