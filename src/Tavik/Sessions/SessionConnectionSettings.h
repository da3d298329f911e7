#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Features/Sites/SSHClientConfig.h"
#include "Tavik/Features/Sites/SSHConfigImporter.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>

#include <optional>

namespace tavik {

// The connection settings of a new session: the site and its resolved settings, completed by what
// the SSH client configuration says of the site's alias (its host, port, user, key files and jump
// hosts win), with every jump host resolved through that configuration as the SSH client resolves
// it.
class SessionConnectionSettings {
public:
    // The site's alias, else its name when it came from the SSH client configuration, else none.
    static std::optional<QString> alias(const Site& site);

    // What the configuration says of the site's alias: none without an alias or when the file does not
    // name it; a refusal when the file, or the alias, cannot be read as the SSH client reads it.
    struct Lookup {
        std::optional<SSHConfigImporter::Entry> entry;
        QString refusal;
    };
    static Lookup lookUp(const Site& site, const SSHClientConfig& file);

    // `file` resolves a jump host the site's own settings name; without it that text is left to the
    // transport.
    static EmbeddedTransportConfig build(const Site& site, const ResolvedSettings& settings,
                                         const std::optional<SSHConfigImporter::Entry>& entry,
                                         const QString& loginName, const SSHClientConfig* file = nullptr);

    // Reads the configuration when the site follows it (an alias, or a jump host) and builds.
    static EmbeddedTransportConfig make(const Site& site, const ResolvedSettings& settings,
                                        const SessionEnvironment& environment);
};

} // namespace tavik
