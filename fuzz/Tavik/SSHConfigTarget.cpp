// The SSH configuration importer on a file written by the user or by tools, with its Include lines
// resolved next to it (the file may include itself).
#include "FuzzTarget.h"
#include "ScratchFolder.h"
#include "Tavik/Features/Sites/SSHConfigImporter.h"

namespace tavik::fuzz {

void sshConfig(Input input)
{
    const QByteArray bytes(reinterpret_cast<const char*>(input.data()), static_cast<qsizetype>(input.size()));
    const QString path = scratchFile(QStringLiteral("config"), bytes);
    // The scratch folder stands for the home.
    SSHClientConfig::Context context;
    context.home = scratchFolder();
    context.localUser = QStringLiteral("user");
    context.localHostName = QStringLiteral("localhost");
    const auto reading = SSHConfigImporter::read(path, context);
    const auto& entries = reading.entries;
    require(reading.entries.isEmpty() || reading.refusal.isEmpty(), "a refused file imports nothing");
    for (const auto& entry : entries) {
        // Wildcard patterns are never hosts to import.
        require(!entry.alias.isEmpty() && !entry.alias.contains(u'*') && !entry.alias.contains(u'?'),
                "an imported entry is a literal host name");
        require(!entry.hostName.isEmpty(), "an imported entry has a host to connect to");
    }
    const auto sites = SSHConfigImporter::makeSites(entries, {}, std::nullopt);
    require(sites.size() <= entries.size(), "no more sites than entries");
}

} // namespace tavik::fuzz
