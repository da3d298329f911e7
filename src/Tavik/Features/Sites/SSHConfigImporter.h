#pragma once
#include "Tavik/Core/Site.h"
#include "Tavik/Features/Sites/SSHClientConfig.h"
#include "Tavik/Transport/JumpHop.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tavik {

// Turns the host names of the OpenSSH client configuration into new sites, each with what the SSH
// client would use for that name. Never writes the configuration.
struct SSHConfigImporter {
    // One host name as the configuration resolves it; the optional values are those the file names.
    struct Entry {
        QString alias;
        QString hostName;
        std::optional<QString> user;
        std::optional<qint64> port;
        QStringList identityFiles; // expanded, in order; none: the default keys unless defaultKeys is false
        bool defaultKeys = true;   // false for "IdentityFile none" alone
        std::optional<QString> proxyJump; // as written; empty for "none"
        std::optional<bool> strictHostKeyChecking;
        HostKeyRule hostKeyRule;
        std::vector<JumpHop> jumps; // the hops of proxyJump, first dialled first
        bool operator==(const Entry&) const = default;
    };

    // What one reading of the configuration gives.
    struct Reading {
        QList<Entry> entries;
        // One sentence per name the file names but that cannot be reached as the SSH client would.
        QStringList skipped;
        // Why the file as a whole is refused (the SSH client refuses it too); empty when read.
        QString refusal;
    };

    // <home>/.ssh/config
    static QString defaultConfigPath();

    static Entry entryOf(const SSHClientConfig::Host& host);
    // Every name the file names outright, resolved; a missing file reads as an empty one.
    static Reading read(const QString& path, const SSHClientConfig::Context& context);

    // New sites for the entries whose alias names no existing site (canonically equivalent,
    // letter case significant). Names are not made free here.
    static QList<Site> makeSites(const QList<Entry>& entries, const QList<Site>& existing,
                                 const std::optional<QUuid>& parentID);
};

} // namespace tavik
