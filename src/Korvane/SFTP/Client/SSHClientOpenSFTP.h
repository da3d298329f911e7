#pragma once

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Runtime/Future.h"

#include <chrono>
#include <memory>

namespace korvane {

class SSHClient;

// Opens an SFTP session on a new session channel of the client's connection: the channel, the
// "sftp" subsystem (answer wanted), then INIT and VERSION. The channel must be open within
// `timeout` (else SFTPError::missingResponse, and a channel confirmed later is closed); a refused
// subsystem fails at once with SFTPError::subsystemRefused; a server that never answers INIT is
// given up after `timeout` as well.
runtime::Future<std::shared_ptr<SFTPClient>>
openSFTP(const std::shared_ptr<SSHClient>& client, SFTPClient::Logger logger,
         std::chrono::nanoseconds timeout = SFTPClient::defaultReplyTimeout);

} // namespace korvane
