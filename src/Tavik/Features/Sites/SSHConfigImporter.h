#pragma once
#include "Tavik/Core/Site.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik {

// Reads the small part of the OpenSSH client configuration the catalogue understands (Host
// blocks, HostName, User, Port, IdentityFile, ProxyJump, StrictHostKeyChecking, comments,
// quotes and Include) into host entries, and turns entries into new sites. Never writes the
// configuration.
struct SSHConfigImporter {
    struct Entry {
        QString alias;
        QString hostName; // the alias when the block names none
        std::optional<QString> user;
        std::optional<qint64> port;
        std::optional<QString> identityFile; // a leading "~" expanded to the real home
        std::optional<QString> proxyJump;
        std::optional<bool> strictHostKeyChecking;
        bool operator==(const Entry&) const = default;
    };

    // Include levels below the top file that are still read.
    static constexpr int maxIncludeDepth = 7;
    // Files one parse reads at most, the top file included: a file that includes itself more than
    // once would otherwise be read a number of times exponential in the depth.
    static constexpr int maxFilesRead = 64;

    // <real home>/.ssh/config
    static QString defaultConfigPath();

    // Entries in the order their blocks are completed; whatever cannot be read yields nothing.
    // Include reads the files its first value names, wildcards expanded in sorted order, a
    // relative path taken in the folder of the top file (the SSH folder).
    static QList<Entry> parse(const QString& path, int depth = 0);

    // New sites for the entries whose alias names no existing site (canonically equivalent,
    // letter case significant). Names are not made free here.
    static QList<Site> makeSites(const QList<Entry>& entries, const QList<Site>& existing,
                                 const std::optional<QUuid>& parentID);
};

} // namespace tavik
