#pragma once

#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>
#include <exception>
#include <optional>

namespace tavik {

// The transport contract over the application's own SSH client: one connection per session,
// made on first use (through a jump host when the site names one).
class EmbeddedSSHTransport {
public:
    struct JumpTarget {
        QString user;
        QString host;
        int port = 22;
        bool operator==(const JumpTarget&) const = default;
    };

    // "[user@]host[:port]": the user is everything before the last "@" (else defaultUser); a
    // port is taken only when the text after the last ":" is a decimal number (else 22).
    static JumpTarget parseJump(const QString& text, const QString& defaultUser);
    // The jump host's settings: its own host, port and user, default keys only. It is another
    // machine, so the target's stored password is not offered to it; it asks instead.
    static EmbeddedTransportConfig jumpConfig(const EmbeddedTransportConfig& config);
    // A sentence for a network failure of the runtime (a channel error or a failure to reach
    // the host), or none for any other error.
    static std::optional<QString> connectionReason(std::exception_ptr error);
};

} // namespace tavik
