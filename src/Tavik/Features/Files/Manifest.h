#pragma once

#include "Tavik/Features/Files/ManifestEntry.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavik {

// A saved list of uploads for one site, sent again in one step.
struct Manifest {
    QUuid id = QUuid::createUuid();
    QUuid siteID;
    QString name;
    QList<ManifestEntry> entries;
    std::optional<QString> completionCommand;
    bool skipUnchanged = false;

    QList<ManifestEntry> enabledEntries() const
    {
        QList<ManifestEntry> enabled;
        for (const auto& entry : entries)
            if (entry.isEnabled)
                enabled.append(entry);
        return enabled;
    }

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

} // namespace tavik
