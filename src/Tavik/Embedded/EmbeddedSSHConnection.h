#pragma once

#include "Runtime/Future.h"
#include "Tavik/Embedded/CommandEnding.h"
#include "Tavik/Transport/Listing/CommandAnswer.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <QString>
#include <memory>

namespace korvane {
class SFTPClient;
}

namespace tavik {

// One authenticated SSH connection (with the jump connection it runs through, if any), as the
// embedded transport uses it. Futures may complete on any loop.
class EmbeddedSSHConnection {
public:
    virtual ~EmbeddedSSHConnection() = default;

    // False once the connection has closed, whoever closed it.
    virtual bool isActive() const = 0;
    // Runs one command, given as the bytes the server reads, on a channel of its own; its output
    // goes to `answer` as it arrives, and an answer past its bound ends the command with a
    // TransportError. A command that ends without an exit status (a signal, a dropped channel) is a
    // failure: 128 + the signal's number, or 255.
    virtual runtime::Future<CommandEnding> execute(const QByteArray& command,
                                                   std::shared_ptr<CommandAnswer> answer) = 0;
    // A shell with a pseudo-terminal of the given type and size on a channel of its own.
    virtual runtime::Future<std::shared_ptr<TerminalChannel>> openShell(const QString& term, int columns,
                                                                        int rows) = 0;
    // A new SFTP session on a channel of its own; the caller closes it.
    virtual runtime::Future<std::shared_ptr<korvane::SFTPClient>> openSFTP() = 0;
    // Closes the connection and then the jump connection; errors are swallowed.
    virtual runtime::Future<void> close() = 0;
};

} // namespace tavik
