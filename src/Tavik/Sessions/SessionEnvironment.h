#pragma once

#include "Tavik/Features/Sites/SSHClientConfig.h"
#include "Tavik/Transport/Serial/SerialDeviceInfo.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace tavik {

// What a session reads of the machine it runs on, and its timers; tests replace them.
struct SessionEnvironment {
    // The SSH client configuration consulted for a site's alias and its jump hosts.
    QString sshConfigPath;
    // The home whose "~" and SSH folder that configuration's paths name; empty: the real home.
    QString sshHome;
    // The local tree's root when the session is created.
    std::function<QString()> localRootPath;
    // The current account's login name: the user of last resort.
    QString loginName;
    // The serial devices present now; called away from the main thread.
    std::function<QList<SerialDeviceInfo>()> scanSerialDevices;
    // The console recorder's clock.
    std::function<QDateTime()> clock;
    // How often a connected serial console looks for an unplugged device.
    std::chrono::milliseconds unplugPollInterval{500};
    // How long expansions are not mirrored after a mirrored one.
    std::chrono::milliseconds mirrorHoldInterval{300};
    // While transfers run, how long after a folder they changed was listed again the next changes
    // to it wait, gathered; the last of them go when the queue runs empty.
    std::chrono::milliseconds relistHoldInterval{1000};

    // How a connection looks host names up where the configuration canonicalizes them; unset: the
    // system resolver.
    std::function<std::optional<QString>(const QString& name)> lookUpHost;

    // Whose configuration sshConfigPath is: the home above, the login name, this machine's name. It
    // looks no name up (as an import reads the file); a connection's context does.
    SSHClientConfig::Context sshContext() const;
    SSHClientConfig::Context connectionContext() const;

    // ~/.ssh/config under the real home, "tavik.localRootPath" from the user defaults (else the
    // real home), the account database's login name, the udev scan, the wall clock.
    static SessionEnvironment system();
};

} // namespace tavik
