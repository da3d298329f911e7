#pragma once

#include "Runtime/Channel.h"

#include <chrono>
#include <memory>

namespace korvane {

// Closes the channel in both directions and completes once it is closed. An SSH channel is closed
// only when the server answers our CHANNEL_CLOSE, and one it never confirmed cannot even be closed
// before it does: a server that keeps silent would hold it for ever. After `limit` the connection
// that carries the channel (its parent) is dropped instead, which ends the channel too. A channel
// without a parent (a TCP connection) closes at once.
runtime::Future<void> closeWithin(const std::shared_ptr<runtime::Channel>& channel,
                                  std::chrono::nanoseconds limit);

} // namespace korvane
