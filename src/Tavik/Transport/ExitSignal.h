#pragma once

#include <QString>

namespace tavik {

// The signal that ended a remote process, as the server reported it instead of an exit status.
struct ExitSignal {
    // An RFC 4254 name without "SIG" ("KILL"), or a server's own name ("XCPU@example.org").
    QString name;
    bool dumpedCore = false;

    // The name as the user knows it ("SIGKILL"); a server's own name only loses what cannot be
    // shown. Never empty.
    QString shownName() const;

    bool operator==(const ExitSignal&) const = default;
};

} // namespace tavik
