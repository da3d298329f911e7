#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Features/Sites/SSHConfigImporter.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>

#include <optional>

namespace tavik {

// The connection settings of a new session: the site and its resolved settings, completed by the
// SSH client configuration's entry for the site's alias, whose host, port, user, key file and jump
// host win.
class SessionConnectionSettings {
public:
    // The site's alias, else its name when it came from the SSH client configuration, else none.
    static std::optional<QString> alias(const Site& site);

    // The first entry of the configuration file whose alias is exactly the site's alias; none
    // without an alias, without a match or when the file cannot be read.
    static std::optional<SSHConfigImporter::Entry> entry(const Site& site, const QString& configPath);

    static EmbeddedTransportConfig build(const Site& site, const ResolvedSettings& settings,
                                         const std::optional<SSHConfigImporter::Entry>& entry,
                                         const QString& loginName);
};

} // namespace tavik
