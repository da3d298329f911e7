#pragma once

#include "Tavik/Transport/HostKeyRule.h"

#include <QString>
#include <QStringList>

namespace tavik {

// One host a connection passes through on its way to the target, as the SSH client would reach it:
// its own address, user, keys and host-key rule, never the target's.
struct JumpHop {
    QString host;
    int port = 22;
    QString user;
    // Key files the hop's own configuration names, in order; none: the default keys.
    QStringList identityFiles;
    bool skipsHostKeyCheck = false;
    HostKeyRule hostKeyRule;
    // False when the configuration says "IdentityFile none" and names no file: no key file at all.
    bool defaultKeys = true;

    bool operator==(const JumpHop&) const = default;
};

} // namespace tavik
