#pragma once

#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <memory>

namespace tavik {

// A transport that can open an interactive shell.
class ShellCapableTransport : public virtual ServerTransport {
public:
    // Connects first when needed, then opens a shell with a pseudo-terminal of the given type
    // and size. Fails with TransportError::notConnected when there is no connection to open a
    // channel on. The channel's handlers are unset when it is returned.
    virtual QFuture<std::shared_ptr<TerminalChannel>> openShell(const QString& term, int columns,
                                                                int rows) = 0;
};

} // namespace tavik
