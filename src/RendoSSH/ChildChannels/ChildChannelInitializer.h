#pragma once

#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "Runtime/Future.h"

#include <functional>
#include <memory>

namespace runtime {
class Channel;
}

namespace rendossh {

// Sets up a new child channel's pipeline; the future completes when it is ready. The channel is an
// SSHChildChannel.
using ChildChannelInitializer =
    std::function<runtime::Future<void>(std::shared_ptr<runtime::Channel> channel, SSHChannelType type)>;

} // namespace rendossh
