#pragma once

#include "RendoSSH/SSHMessage.h"
#include "Runtime/ChannelHandler.h"

#include <memory>
#include <optional>
#include <string>

namespace runtime {
class Channel;
}

namespace rendossh {

// How the channel multiplexer reaches the connection handler.
class SSHMultiplexerDelegate {
public:
    virtual ~SSHMultiplexerDelegate() = default;
    // The connection's channel; none once the handler has left its pipeline.
    virtual std::shared_ptr<runtime::Channel> parentChannel() const = 0;
    virtual std::optional<std::string> username() const = 0;
    virtual void writeFromChildChannel(const SSHMessage& message, runtime::OptionalPromise promise) = 0;
    // Flushes at once, or at the end of the read burst in progress.
    virtual void flushFromChildChannel() = 0;
};

} // namespace rendossh
