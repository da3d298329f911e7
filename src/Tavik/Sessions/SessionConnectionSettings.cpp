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

SessionConnectionSettings::Lookup SessionConnectionSettings::lookUp(const Site& site,
                                                                    const SSHClientConfig& file)
{
    Lookup lookup;
    const auto name = alias(site);
    if (!name)
        return lookup;
    if (!file.refusal().isEmpty()) {
        lookup.refusal = file.refusal();
        return lookup;
    }
    // An alias the file no longer names leaves the site to its own values.
    if (!file.names().contains(*name))
        return lookup;
    const auto resolved = file.resolve(*name);
    if (resolved.host)
        lookup.entry = SSHConfigImporter::entryOf(*resolved.host);
    else
        lookup.refusal = resolved.refusal;
    return lookup;
}

EmbeddedTransportConfig SessionConnectionSettings::build(const Site& site, const ResolvedSettings& settings,
                                                         const std::optional<SSHConfigImporter::Entry>& entry,
                                                         const QString& loginName,
                                                         const SSHClientConfig* file)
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
    if (entry && !entry->identityFiles.isEmpty()) {
        config.identityFile = entry->identityFiles.first();
        config.moreIdentityFiles = entry->identityFiles.mid(1);
        // The SSH client offers the files its configuration names and not the default keys besides.
        config.defaultKeys = false;
    } else if (entry && !entry->defaultKeys) {
        // "IdentityFile none": no key file, not even the site's own or the default ones.
        config.defaultKeys = false;
    } else {
        config.identityFile = settings.identityFile;
    }
    config.passwordSourceID = settings.passwordSourceID;
    // A production site always checks the host key, whatever the configuration file says.
    const bool production = settings.risk == RiskLevel::production;
    const bool entryDisablesCheck = entry && entry->strictHostKeyChecking == false;
    config.skipsHostKeyCheck = !production && (settings.skipsHostKeyCheck || entryDisablesCheck);
    if (entry)
        config.hostKeyRule = entry->hostKeyRule;
    if (entry && entry->proxyJump) {
        config.jumpHost = entry->proxyJump;
        config.jumps = entry->jumps;
    } else {
        config.jumpHost = settings.jumpHost;
        // A jump host the site names is reached as `ssh -J` reaches it: through the configuration.
        if (file && settings.jumpHost && !settings.jumpHost->trimmed().isEmpty()) {
            auto hops = file->hopsOf(*settings.jumpHost);
            if (!hops.refusal.isEmpty())
                config.refusal = hops.refusal;
            config.jumps = std::move(hops.jumps);
        }
    }
    if (production)
        for (JumpHop& hop : config.jumps)
            hop.skipsHostKeyCheck = false;
    config.encoding = settings.encoding;
    return config;
}

EmbeddedTransportConfig SessionConnectionSettings::make(const Site& site, const ResolvedSettings& settings,
                                                        const SessionEnvironment& environment)
{
    const bool followsFile = alias(site) || (settings.jumpHost && !settings.jumpHost->trimmed().isEmpty());
    const SSHClientConfig file =
        followsFile ? SSHClientConfig::load(environment.sshConfigPath, environment.connectionContext())
                    : SSHClientConfig(environment.connectionContext());
    const Lookup lookup = lookUp(site, file);
    EmbeddedTransportConfig config = build(site, settings, lookup.entry, environment.loginName, &file);
    if (!lookup.refusal.isEmpty())
        config.refusal = lookup.refusal;
    else if (!file.refusal().isEmpty() && config.jumpHost && !config.jumpHost->trimmed().isEmpty())
        config.refusal = file.refusal();
    return config;
}

} // namespace tavik
