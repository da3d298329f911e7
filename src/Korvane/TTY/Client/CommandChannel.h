#pragma once

#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "Korvane/TTY/Client/CommandMode.h"
#include "Korvane/TTY/Client/ExecCommandHandler.h"
#include "Korvane/TTY/Client/ExecCommandOutput.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"

#include <spdlog/logger.h>

#include <chrono>
#include <memory>
#include <vector>

namespace korvane {

// A command's own session channel and the stream of its output, which ends when the channel
// closes: normally after exit status 0, with SSHClient::CommandFailed after any other status, a
// signal (128 + its number) or no status at all (255), or with the error that ended the channel.
struct CommandChannel {
    // How long the server has to open the channel.
    static constexpr std::chrono::nanoseconds defaultCreationTimeout = std::chrono::seconds(15);

    std::shared_ptr<runtime::Channel> channel;
    AsyncThrowingStream<ExecCommandOutput> output;
};

// Opens a session channel on the SSH connection `connection` (whose pipeline holds the
// RendoSSHHandler), sends the environment and the mode's requests, and returns once they have been
// passed on for sending.
runtime::Future<CommandChannel>
openCommandChannel(std::shared_ptr<runtime::Channel> connection, std::shared_ptr<spdlog::logger> logger,
                   std::vector<rendossh::SSHChannelRequestEvent::EnvironmentRequest> environment,
                   CommandMode mode,
                   std::chrono::nanoseconds creationTimeout = CommandChannel::defaultCreationTimeout);

// What a command's channel handler reports, applied to the command's stream: chunks are yielded, an
// exit status is kept until the channel ends, and in a shell with a command the command is typed
// in on the first success reply.
ExecCommandHandler::OnOutput
commandOutputFunction(AsyncThrowingStream<ExecCommandOutput>::Continuation stream,
                      std::shared_ptr<spdlog::logger> logger, CommandMode mode);

// Passes the event to the channel as an outbound user event; completes when the channel has taken
// it for sending.
runtime::Future<void> triggerOutboundEvent(const std::shared_ptr<runtime::Channel>& channel,
                                           runtime::AnyMessage event);

} // namespace korvane
