/*
 * Fills each gap in an already combined layer with a default, working out the risk level first
 * because the colour, trash, backup and host-key settings depend on it. Username, identity file,
 * jump host and upload hook have no default and may stay absent.
 */
#include "Tavik/Core/ResolvedSettings.h"

namespace tavik {

ResolvedSettings::ResolvedSettings(const InheritableSettings& l)
{
    risk = l.risk.value_or(RiskLevel::development);
    const bool production = risk == RiskLevel::production;
    const bool guarded = risk != RiskLevel::development;
    rawColor = l.color.value_or(SiteColor::gray);
    color = production ? SiteColor::red : rawColor;
    icon = l.icon.value_or(SiteIcon::monitor);
    username = l.username;
    port = l.port.value_or(22);
    // An explicit method wins; otherwise an identity file alone is enough to select key file
    // authentication.
    auth = l.auth.value_or(l.identityFile ? AuthMethod::keyFile : AuthMethod::automatic);
    identityFile = l.identityFile;
    jumpHost = l.jumpHost;
    defaultRemotePath = l.defaultRemotePath.value_or(QStringLiteral("~"));
    uploadHook = l.uploadHook;
    encoding = l.encoding.value_or(RemoteTextEncoding::utf8);
    // Staging and production turn this on by default, but a layer's explicit false still wins.
    remoteTrash = l.remoteTrash.value_or(guarded);
    backupBeforeOverwrite = l.backupBeforeOverwrite.value_or(guarded);
    // Production never skips the host-key check, whatever a layer asks.
    skipsHostKeyCheck = production ? false : l.skipsHostKeyCheck.value_or(false);
    pins = l.pins.value_or(QStringList());
    sudoPaths = l.sudoPaths.value_or(QStringList());
    baudRate = l.baudRate.value_or(115200);
    dataBits = l.dataBits.value_or(8);
    stopBits = l.stopBits.value_or(1);
    parity = l.parity.value_or(SerialParity::none);
    flowControl = l.flowControl.value_or(SerialFlowControl::none);
}

} // namespace tavik
