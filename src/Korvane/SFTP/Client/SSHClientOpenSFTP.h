#pragma once

#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/RunThenClose.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Runtime/Future.h"

#include <chrono>
#include <memory>

namespace korvane {

// Opens an SFTP session on a new session channel of the client's connection: the channel, the
// "sftp" subsystem (answer wanted), then INIT and VERSION. The channel must be open within
// `timeout` (else SFTPError::missingResponse, and a channel confirmed later is closed); a refused
// subsystem fails at once with SFTPError::subsystemRefused; a server that never answers INIT is
// given up after `timeout` as well.
runtime::Future<std::shared_ptr<SFTPClient>>
openSFTP(const std::shared_ptr<SSHClient>& client, SFTPClient::Logger logger,
         std::chrono::nanoseconds timeout = SFTPClient::defaultReplyTimeout);

// An SFTP session around a body: opened as openSFTP does, closed after the body whatever it did
// (the body's failure is raised unless the close fails, as SFTPClient::withFile does for files).
template <class Body>
auto withSFTP(const std::shared_ptr<SSHClient>& client, SFTPClient::Logger logger, Body body)
    -> runtime::Future<typename std::invoke_result_t<Body, std::shared_ptr<SFTPClient>>::Value>
{
    using T = typename std::invoke_result_t<Body, std::shared_ptr<SFTPClient>>::Value;
    return runtime::spawn(
        client->eventLoop(),
        detail::runThenClose<T>(openSFTP(client, std::move(logger)), std::move(body),
                                [](const std::shared_ptr<SFTPClient>& s) { return s->close(); }));
}

} // namespace korvane
