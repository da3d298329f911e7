#pragma once

#include "Korvane/Shell/Server/SSHShellContext.h"
#include "Korvane/Shell/Server/ShellClientEvent.h"
#include "Korvane/Shell/Server/ShellOutboundWriter.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"

namespace korvane {

// Serves interactive shells for a server's owner. startShell runs on a thread of its own for as
// long as the shell lives; returning or throwing ends the shell and closes its channel. Returning
// sends the client the exit the writer was told (exit status 0 when it was told none); throwing
// sends none. The inbound stream ends (normally) when the client ends its input, the window-size
// stream once the channel has gone away.
class ShellDelegate {
public:
    virtual ~ShellDelegate() = default;
    virtual void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter outbound,
                            SSHShellContext context) = 0;
};

} // namespace korvane
