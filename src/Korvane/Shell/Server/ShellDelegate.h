#pragma once

#include "Korvane/Shell/Server/SSHShellContext.h"
#include "Korvane/Shell/Server/ShellClientEvent.h"
#include "Korvane/Shell/Server/ShellOutboundWriter.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"

namespace korvane {

// Serves interactive shells for a server's owner. startShell runs on a thread of its own for as
// long as the shell lives; returning or throwing ends the shell and closes its channel. The inbound
// and window-size streams end (normally) once the channel has gone away.
class ShellDelegate {
public:
    virtual ~ShellDelegate() = default;
    virtual void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter outbound,
                            SSHShellContext context) = 0;
};

} // namespace korvane
