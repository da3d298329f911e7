#include "Tavik/Sessions/SessionConnectionSettings.h"

namespace tavik {

std::optional<QString> SessionConnectionSettings::alias(const Site& site)
{
    if (site.sshConfigAlias)
        return site.sshConfigAlias;
    if (site.importedFromSSHConfig)
        return site.name;
    return std::nullopt;
}

std::optional<SSHConfigImporter::Entry> SessionConnectionSettings::entry(const Site& site,
                                                                         const QString& configPath)
{
    const auto name = alias(site);
    if (!name)
        return std::nullopt;
    for (const auto& candidate : SSHConfigImporter::parse(configPath, 0)) {
        if (candidate.alias == *name)
            return candidate;
    }
    return std::nullopt;
}

EmbeddedTransportConfig SessionConnectionSettings::build(const Site& site, const ResolvedSettings& settings,
                                                         const std::optional<SSHConfigImporter::Entry>& entry,
                                                         const QString& loginName)
{
    EmbeddedTransportConfig config;
    config.siteID = site.id;
    config.host = entry ? entry->hostName : site.host;
    if (entry && entry->port) {
        // The file's port is not range-checked; one that does not fit stays invalid (0) rather
        // than wrapping round to some other port.
        const qint64 port = *entry->port;
        config.port = port >= 0 && port <= 65535 ? int(port) : 0;
    } else {
        config.port = int(settings.port);
    }
    if (entry && entry->user)
        config.user = *entry->user;
    else if (settings.username)
        config.user = *settings.username;
    else
        config.user = loginName;
    config.auth = settings.auth;
    config.identityFile = entry && entry->identityFile ? entry->identityFile : settings.identityFile;
    config.passwordSourceID = settings.passwordSourceID;
    // A production site always checks the host key, whatever the configuration file says.
    const bool entryDisablesCheck = entry && entry->strictHostKeyChecking == false;
    config.skipsHostKeyCheck =
        settings.risk != RiskLevel::production && (settings.skipsHostKeyCheck || entryDisablesCheck);
    config.jumpHost = entry && entry->proxyJump ? entry->proxyJump : settings.jumpHost;
    config.encoding = settings.encoding;
    return config;
}

} // namespace tavik
