#pragma once

#include "Korvane/Server/SSHServerSettings.h"
#include "Runtime/Channel.h"
#include "Runtime/Future.h"

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>

namespace korvane {

class SFTPDelegate;
class DelegatePool;

// Turns an accepted "sftp" subsystem channel into an SFTP version 3 server over the delegate.
struct SFTPServerSubsystem {
    // Appends the data unwrapper and wrapper, the SFTP decoder and encoder, the request handler and
    // the error-closing handler. Call on the channel's loop.
    static runtime::Future<void>
    setupChannelHandlers(std::shared_ptr<runtime::Channel> channel, std::shared_ptr<SFTPDelegate> sftp,
                         std::shared_ptr<spdlog::logger> logger, std::optional<std::string> username,
                         std::shared_ptr<DelegatePool> pool, const SSHServerSettings& settings = {});
};

} // namespace korvane
