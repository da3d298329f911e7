/*
 * Reading and site making are two separate steps: read() loads the configuration and resolves each
 * name into an Entry or a skip sentence, and makeSites() later turns chosen entries into Site
 * values. Nothing is kept between them, so the caller carries the entries across. Neither step
 * stores a site; the lists go back to the caller.
 */
#include "Tavik/Features/Sites/SSHConfigImporter.h"

#include "Tavik/Transport/RealHome.h"

#include <QSet>

namespace tavik {

QString SSHConfigImporter::defaultConfigPath()
{
    return SSHClientConfig::defaultPath(RealHome::path());
}

SSHConfigImporter::Entry SSHConfigImporter::entryOf(const SSHClientConfig::Host& host)
{
    Entry entry;
    entry.alias = host.name;
    entry.hostName = host.hostName;
    // The named values are taken, not the resolved ones: with no Port in the file, host.port is 22
    // but entry.port stays unset.
    entry.user = host.userNamed;
    if (host.portNamed)
        entry.port = *host.portNamed;
    entry.identityFiles = host.identityFiles;
    entry.defaultKeys = host.defaultKeys;
    entry.proxyJump = host.proxyJump;
    entry.strictHostKeyChecking = host.strictHostKeyChecking;
    entry.hostKeyRule = host.hostKeyRule;
    entry.jumps = host.jumps;
    return entry;
}

SSHConfigImporter::Reading SSHConfigImporter::read(const QString& path,
                                                   const SSHClientConfig::Context& context)
{
    Reading reading;
    const SSHClientConfig config = SSHClientConfig::load(path, context);
    // A refused file returns before any name is resolved, so entries and skipped stay empty.
    if (!config.refusal().isEmpty()) {
        reading.refusal = config.refusal();
        return reading;
    }
    for (const QString& name : config.names()) {
        const auto resolved = config.resolve(name);
        if (resolved.host)
            reading.entries.append(entryOf(*resolved.host));
        else
            reading.skipped.append(resolved.refusal);
    }
    return reading;
}

QList<Site> SSHConfigImporter::makeSites(const QList<Entry>& entries, const QList<Site>& existing,
                                         const std::optional<QUuid>& parentID)
{
    // Normalizing both sides makes "é" match whether stored as one code point or two. The set
    // holds existing sites only, so entries are not compared with each other.
    QSet<QString> names;
    for (const Site& site : existing)
        names.insert(site.name.normalized(QString::NormalizationForm_C));
    QList<Site> sites;
    for (const Entry& entry : entries) {
        if (names.contains(entry.alias.normalized(QString::NormalizationForm_C)))
            continue;
        Site site;
        site.parentID = parentID;
        site.name = entry.alias;
        site.host = entry.hostName;
        site.settings.username = entry.user;
        site.settings.port = entry.port;
        // A site takes one key file, so later ones stay in the entry only.
        if (!entry.identityFiles.isEmpty())
            site.settings.identityFile = entry.identityFiles.first();
        // An empty text means "none" and leaves jumpHost unset.
        if (entry.proxyJump && !entry.proxyJump->isEmpty())
            site.settings.jumpHost = entry.proxyJump;
        site.importedFromSSHConfig = true;
        site.sshConfigAlias = entry.alias;
        sites.append(std::move(site));
    }
    return sites;
}

} // namespace tavik
