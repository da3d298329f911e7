#pragma once

#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

// The replies to one session channel's requests, in the order the requests came, whichever of the
// channel's handlers answers them: a client matches replies to its requests by their order alone
// (RFC 4254 section 5.4). A handler whose answer needs work first queues it here. Loop only.
class ChannelRequestOrder {
public:
    // Completes, always successfully, once every answer queued before has been sent or has failed.
    runtime::Future<void> previous(runtime::EventLoop& loop) const;
    // The next answer waits for `answered` as well.
    void append(runtime::Future<void> answered);
    // Sends `answer` (a ChannelSuccessEvent or ChannelFailureEvent) on `channel` once the answers
    // before it have gone, then runs `then` with the outcome of the send.
    void reply(const std::shared_ptr<runtime::Channel>& channel, runtime::AnyMessage answer,
               std::function<void(const runtime::Result<void>&)> then = nullptr);

private:
    std::optional<runtime::Future<void>> last_;
};

} // namespace korvane
